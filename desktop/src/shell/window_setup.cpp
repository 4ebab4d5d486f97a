/*
 * Fills the window-related hooks of SetupServices with calls to this program's tray, shortcut,
 * placement and main window functions. The lambdas do nothing until the setup or the shutdown
 * calls them, each with the application it is to act on.
 */
#include "quorel/desktop/shell/window_setup.hpp"

#include "quorel/audio/processes.hpp"
#include "quorel/desktop/shell/hooks.hpp"
#include "quorel/desktop/shell/toggle_shortcut/windows_keys.hpp"
#include "quorel/desktop/shell/tray.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/desktop/shell/window_places.hpp"

namespace quorel::desktop {

void add_window_services(SetupServices& services, audio::ContextRef audio) {
  services.install_tray = [](shell::AppHandle& app) { return install_tray(app); };
  services.register_toggle_shortcut = [](shell::AppHandle& app) { register_toggle_shortcut(app); };
  services.apply_window_places = [](shell::AppHandle& app, const store::Path& data_folder) {
    apply_window_places(app, data_folder);
  };
  services.open_main_window = [audio = std::move(audio)](shell::AppHandle& app) {
    // Managed before the window opens, since open_main_window declares the web view's process
    // right after creating it. The inner lambda keeps its own copy of the audio context reference
    // for later calls.
    app.manage(
        std::make_shared<OwnProcessDeclaration>(OwnProcessDeclaration{[audio](std::uint32_t id) {
          const audio::ProcessId ids[] = {static_cast<audio::ProcessId>(id)};
          audio::declare_own_processes(*audio, ids);
        }}));
    open_main_window(app);
  };
  services.shutdown_steps.persist_window_places = [](shell::AppHandle& app) {
    persist_window_places(app);
  };
}

}  // namespace quorel::desktop
