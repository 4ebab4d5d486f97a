#pragma once
// The global toggle shortcut: which combination the settings want, which one the system holds
// for us now, and why the wanted one is not active. One lock covers all three and is held across
// the calls into the system, so a registration, a release and a change never interleave.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "quorel/base/channel.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/toggle_shortcut/shortcut.hpp"

namespace quorel::desktop {

// Longest text the page may set, in Unicode scalar values.
inline constexpr std::size_t kMaxShortcutScalars = 64;

// Does the registering with the system. Both calls may wait for the event loop.
class ShortcutKeys {
 public:
  virtual ~ShortcutKeys() = default;
  // shortcut_taken or shortcut_unavailable on failure.
  virtual std::expected<void, CommandError> register_shortcut(const ParsedShortcut& shortcut) = 0;
  virtual void release(const ParsedShortcut& shortcut) = 0;
};

class ToggleShortcutService {
 public:
  // `forbidden_here` answers true on a thread that must not take the lock (the running event
  // loop's, which the facility calls would wait for); checked in debug builds.
  explicit ToggleShortcutService(std::unique_ptr<ShortcutKeys> keys,
                                 std::function<bool()> forbidden_here = {});

  // Registers the wanted combination when it is not registered; a failure replaces the problem.
  void register_wanted();
  // Releases what is registered; the wanted combination and the problem stay.
  void release_registered();

  std::optional<CommandError> problem() const;
  std::optional<ParsedShortcut> wanted() const;
  std::optional<ParsedShortcut> registered() const;

 private:
  friend void register_configured_shortcut(ToggleShortcutService&, const core::EngineSnapshot&);
  friend std::expected<void, CommandError> apply_toggle_shortcut(ToggleShortcutService&, Shell&,
                                                                 std::optional<std::string_view>);

  std::unique_lock<std::mutex> lock() const;

  std::unique_ptr<ShortcutKeys> keys_;
  std::function<bool()> forbidden_here_;
  mutable std::mutex mutex_;
  std::optional<ParsedShortcut> wanted_;
  std::optional<ParsedShortcut> registered_;
  std::optional<CommandError> problem_;
};

// Start-up: the stored text, parsed as it stands. Warns "global shortcut not active: {}".
void register_configured_shortcut(ToggleShortcutService& service,
                                  const core::EngineSnapshot& snapshot);

// The page's change: a text (trimmed, at most 64 scalar values) or none to clear. The new
// combination is registered before the old one is released, and stored only once it holds.
std::expected<void, CommandError> apply_toggle_shortcut(ToggleShortcutService& service,
                                                        Shell& shell,
                                                        std::optional<std::string_view> text);

}  // namespace quorel::desktop
