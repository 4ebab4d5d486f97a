/*
 * Puts the toggle shortcut's key combination into the platform's global shortcut facility and
 * turns its presses into outside_toggle. register_toggle_shortcut clones the engine snapshot,
 * builds the service around a WindowsKeys, registers the configured combination through it and
 * then hands the service to the application to manage. What the service keeps of the application
 * is weak, so the application can own the service without a cycle, and each use has to lock first
 * and cope with an application that is gone.
 */
#include "quorel/desktop/shell/toggle_shortcut/windows_keys.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/shell/outside_toggle.hpp"
#include "quorel/desktop/shell/state.hpp"

namespace quorel::desktop {

namespace pd = platform::desktop;

std::expected<void, CommandError> WindowsKeys::register_shortcut(const ParsedShortcut& shortcut) {
  const auto core = app_.lock();
  if (!core) return std::unexpected(kShortcutUnavailable);
  auto done = shell::AppHandle(core).register_shortcut(
      shortcut.keys, [](shell::AppHandle& app, const pd::Shortcut&, pd::KeyState state) {
        on_toggle_shortcut_pressed(app, state);
      });
  if (done) return {};
  // The facility tells a held combination by its kind; a system that only words it does so with
  // this message.
  if (done.error().kind == pd::ShortcutError::Kind::Taken ||
      done.error().message.starts_with(kHotKeyTaken)) {
    return std::unexpected(kShortcutTaken);
  }
  return std::unexpected(kShortcutUnavailable);
}

void WindowsKeys::release(const ParsedShortcut& shortcut) {
  const auto core = app_.lock();
  // A failed release ends in a log line only, since the caller gets no result to act on.
  if (!core || !shell::AppHandle(core).unregister_shortcut(shortcut.keys)) {
    base::log::warn("quorel_desktop::toggle_shortcut::windows_keys",
                    "global shortcut not released");
  }
}

void on_toggle_shortcut_pressed(const shell::AppHandle& app, pd::KeyState state) {
  // The facility reports other key states too; passing over them makes one press toggle once.
  if (state == pd::KeyState::Pressed) outside_toggle(app);
}

std::shared_ptr<ToggleShortcutService> make_toggle_shortcut_service(
    const shell::AppHandle& app, const core::EngineSnapshot& snapshot) {
  auto service = std::make_shared<ToggleShortcutService>(
      std::make_unique<WindowsKeys>(app), [weak = std::weak_ptr(app.core())] {
        const auto core = weak.lock();
        // Once the application is gone the answer is false, as if asked from another thread.
        return core && shell::AppHandle(core).on_loop_thread();
      });
  register_configured_shortcut(*service, snapshot);
  return service;
}

void register_toggle_shortcut(const shell::AppHandle& app) {
  const auto shell = app.state<Shell>();
  if (!shell) return;
  app.manage(make_toggle_shortcut_service(app, shell->snapshot->clone()));
}

}  // namespace quorel::desktop
