#pragma once
// The set-up hook: brings up everything that needs the application handle, once, on the loop
// thread while the shell builds the application. Any failure fails the build with its text.
//
// The services, the engine start, the tray, the shortcut and the windows enter through
// `SetupServices`: `machine_setup_services` fills every slot for the program, and a test fills
// only those it looks at. An empty slot is skipped, or takes the stand-in its comment names.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorel/desktop/engine_start.hpp"
#include "quorel/desktop/shell/quit.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/platform/icons.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

using ThreadSpawner = std::function<std::expected<base::JoinHandle, base::SpawnError>(
    std::string name, std::function<void()> body)>;

// Names a thread-creation error as the system words it.
std::string spawn_error_text(const base::SpawnError& error);

struct SetupServices {
  // Starts every thread of the hook; tests make one of them fail.
  ThreadSpawner spawn;
  // The engine start; empty: `start_engine` over `engine` (the machine's services when none).
  std::function<std::expected<EngineStart, core::ErrorCode>(const store::Path& data_folder,
                                                            std::shared_ptr<gemini::ModelSlot>)>
      start_engine;
  std::optional<EngineServices> engine;

  // Builds and registers the language catalog service from its cache file; the body of
  // "quorel-languages". Empty: a thread with nothing to do.
  std::function<std::function<void()>(shell::AppHandle&, const store::Path& languages_file)>
      languages;
  // Builds the translation model service from its cache file: its model slot and the body of
  // "quorel-model". Empty: the service client's default model and a thread with nothing to do.
  std::function<std::pair<std::shared_ptr<gemini::ModelSlot>, std::function<void()>>(
      const store::Path& model_file)>
      model;
  // Starts the update service with the shell and the routine to run before an install.
  std::function<std::expected<void, std::string>(shell::AppHandle&, std::shared_ptr<Shell>,
                                                 std::function<void(shell::AppHandle&)>)>
      start_updates;
  // Registers the voice services the engine start built.
  std::function<void(shell::AppHandle&, EngineStart&)> register_voices;
  // The body of "quorel-bridge": forwards engine events to the windows until the channel closes.
  // Empty: drains the events.
  std::function<std::function<void()>(shell::AppHandle&, base::Receiver<core::EngineEvent>,
                                      std::shared_ptr<LevelsSubscribers>)>
      bridge;
  std::function<std::expected<void, std::string>(shell::AppHandle&)> install_tray;
  // A shortcut that cannot be registered does not fail the hook.
  std::function<void(shell::AppHandle&)> register_toggle_shortcut;
  std::function<void(shell::AppHandle&, const store::Path& data_folder)> apply_window_places;
  // Its own failures are logged there and do not fail the hook.
  std::function<void(shell::AppHandle&)> open_main_window;
  // Where application icons come from; registered for the icon command. Empty: no icons.
  std::shared_ptr<platform::icons::Icons> icons;
  // What `shutdown` runs beside the engine's release; registered by the hook.
  ShutdownSteps shutdown_steps;
};

// The program's services: real threads, the machine's engine services and every other part.
SetupServices machine_setup_services();
// The icon source `machine_setup_services` hands out, when the desktop the program runs on has
// one (before the application runs); otherwise none of the machine's icons.
void set_machine_icons(std::shared_ptr<platform::icons::Icons> icons);

std::expected<void, std::string> setup_app(shell::AppHandle& app,
                                           std::optional<store::Path> data_folder,
                                           SetupServices services);

}  // namespace quorel::desktop
