#pragma once
// The toggle shortcut's keys over the shell's global-shortcut facility. Registering and
// releasing happen on the event-loop thread; from any other thread the caller waits for it.

#include "quorel/desktop/shell/toggle_shortcut/service.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// A facility message that starts with this means another program holds the combination.
inline constexpr std::string_view kHotKeyTaken = "HotKey already registered";

// Holds the application weakly: the service lives in the application's own registry.
class WindowsKeys final : public ShortcutKeys {
 public:
  explicit WindowsKeys(const shell::AppHandle& app) : app_(app.core()) {}
  std::expected<void, CommandError> register_shortcut(const ParsedShortcut& shortcut) override;
  void release(const ParsedShortcut& shortcut) override;

 private:
  std::weak_ptr<shell::Core> app_;
};

// A press toggles translation; a release does nothing.
void on_toggle_shortcut_pressed(const shell::AppHandle& app, platform::desktop::KeyState state);

// The service as the set-up hook builds it: keys over `app`, the lock refused on the loop thread
// once the loop runs, and the stored combination registered.
std::shared_ptr<ToggleShortcutService> make_toggle_shortcut_service(
    const shell::AppHandle& app, const core::EngineSnapshot& snapshot);

// The set-up's step: the service over the stored text, managed. A combination that cannot be
// registered leaves its problem for the page and fails nothing.
void register_toggle_shortcut(const shell::AppHandle& app);

}  // namespace quorel::desktop
