#pragma once
// The text form of a global shortcut, "Ctrl+Shift+T": modifiers and one key joined by "+",
// letters in any case. Shared by the desktops so that every one of them reads the same texts.

#include <expected>
#include <string>
#include <string_view>

#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::platform::desktop {

// Modifiers: "Shift"; "Ctrl", "Control"; "Alt", "Option"; "Super", "Meta", "Cmd", "Command".
// Keys: a letter (KeyA..KeyZ), a digit (Digit0..Digit9), F1..F24, "Space", "Enter", "Tab",
// "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", the arrows
// ("Up", "ArrowUp", ...), "Numpad0".."Numpad9", or a code name as `Shortcut::key` spells it.
std::expected<Shortcut, ShortcutError> parse_shortcut_text(std::string_view text);

// The canonical text of a shortcut ("Control+Shift+KeyT").
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace quorel::platform::desktop
