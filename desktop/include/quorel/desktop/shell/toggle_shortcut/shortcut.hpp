#pragma once
// The toggle shortcut's text, as the settings store it and the page sends it: tokens joined by
// "+", each trimmed and compared in upper case; modifiers first, exactly one key last.

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorel/desktop/commands/command_error.hpp"
#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::desktop {

// A combination as the global-shortcut facility takes it, with our identifier of it.
struct ParsedShortcut {
  platform::desktop::Shortcut keys;
  std::uint32_t id = 0;
  friend bool operator==(const ParsedShortcut&, const ParsedShortcut&) = default;
};

// Why the wanted combination is not active, or why a change was refused.
inline constexpr CommandError kShortcutInvalid{CommandError::Kind::ShortcutInvalid};
inline constexpr CommandError kShortcutTaken{CommandError::Kind::ShortcutTaken};
inline constexpr CommandError kShortcutUnavailable{CommandError::Kind::ShortcutUnavailable};

// Modifiers: ALT, OPTION; CTRL, CONTROL, CMDORCTRL, CMDORCONTROL, COMMANDORCTRL,
// COMMANDORCONTROL; SHIFT; SUPER, CMD, COMMAND. Keys: A-Z, 0-9, F1-F24 and the names listed in
// shortcut.cpp. None for anything else.
std::optional<ParsedShortcut> parse_shortcut(std::string_view text);

// Our own rule on top of the parse: a modifier other than Shift, or a function key.
bool shortcut_accepted(const ParsedShortcut& shortcut);

}  // namespace quorel::desktop
