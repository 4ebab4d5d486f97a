/*
 * Puts the running program together at start. setup_app takes a set of replaceable service hooks,
 * which machine_setup_services fills with the real ones, and works through them in a fixed order:
 * background services, engine, Shell, updates, event bridge, and last the tray, shortcut and
 * windows. Objects that later code looks up are handed to the app with manage before the steps
 * that need them. A failed required step ends the set-up and returns its error as text.
 */
#include "quorel/desktop/shell/setup.hpp"

#include <cstring>
#include <mutex>

#include "quorel/base/log.hpp"
#include "quorel/desktop/app/app_run.hpp"
#include "quorel/desktop/app/context.hpp"
#include "quorel/desktop/bridge/events.hpp"
#include "quorel/desktop/services_setup.hpp"
#include "quorel/desktop/shell/window_setup.hpp"
#include "quorel/desktop/updates/start.hpp"
#include "quorel/gemini/config.hpp"
#include "quorel/store/catalog_files.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::desktop {

namespace {

constexpr std::string_view kAppTarget = "quorel_desktop::app";

ThreadSpawner default_spawner() {
  return [](std::string name, std::function<void()> body) {
    return base::spawn(std::move(name), base::kStack2MiB, std::move(body));
  };
}

}  // namespace

std::string spawn_error_text(const base::SpawnError& error) {
  return std::strerror(error.error_number);
}

namespace {
// Guards the icon source, which set_machine_icons replaces and machine_setup_services reads. The
// source is picked up when the services are built, so it has to be set before that; a later change
// does not reach services already made.
std::mutex g_machine_icons_mutex;
std::shared_ptr<platform::icons::Icons> g_machine_icons;

std::shared_ptr<platform::icons::Icons> machine_icons() {
  std::lock_guard lock(g_machine_icons_mutex);
  if (g_machine_icons) return g_machine_icons;
  return std::make_shared<platform::icons::UnavailableIcons>();
}
}  // namespace

SetupServices machine_setup_services() {
  SetupServices s;
  s.spawn = default_spawner();
  s.start_updates = [](shell::AppHandle& app, std::shared_ptr<Shell> shell,
                       std::function<void(shell::AppHandle&)> before_install) {
    updates::UpdateStartOptions options;
    options.current_version = std::string(kVersion);
    options.temp_folder = user_temp_folder(store::system_environment());
    return updates::start_update_service(app, std::move(shell), std::move(before_install),
                                         std::move(options));
  };
  s.bridge = [](shell::AppHandle& app, base::Receiver<core::EngineEvent> events,
                std::shared_ptr<LevelsSubscribers> levels) {
    // The sink takes a copy of levels before the body takes the original by move; swapping the two
    // would give the sink an empty pointer.
    auto sink = std::make_shared<AppUiSink>(app, levels, shell_follow_ups());
    return bridge_body(std::move(events), std::move(sink), std::move(levels),
                       base::system_clock());
  };
  add_window_services(s, machine_audio_context());
  add_desktop_services(s);
  s.icons = machine_icons();
  return s;
}

void set_machine_icons(std::shared_ptr<platform::icons::Icons> icons) {
  std::lock_guard lock(g_machine_icons_mutex);
  g_machine_icons = std::move(icons);
}

std::expected<void, std::string> setup_app(shell::AppHandle& app,
                                           std::optional<store::Path> data_folder,
                                           SetupServices services) {
  // spawn is called below without a check, so it needs a default here. The other hooks are tested
  // before use and may be left empty.
  if (!services.spawn) services.spawn = default_spawner();
  base::log::info(kAppTarget, "Quorel 0.2.1 starting");
  // Without a data folder there is nowhere to read settings from, so the start stops before any
  // thread or managed object exists.
  if (!data_folder) {
    return std::unexpected(
        std::string(core::error_code_name(core::ErrorCode::SettingsUnavailable)));
  }
  const store::Path& data = *data_folder;
  store::remove_obsolete_files(data);
  // Registered ahead of the update service, whose callback calls shutdown and looks these steps
  // up.
  app.manage(std::make_shared<ShutdownSteps>(services.shutdown_steps));

  // The catalog service and its one download.
  std::function<void()> languages_body = [] {};
  if (services.languages)
    languages_body = services.languages(app, store::languages_file_path(data));
  if (auto t = services.spawn("quorel-languages", std::move(languages_body))) {
    // Detached, so shutdown does not wait for this thread. With no languages service the body is
    // empty and the thread ends at once.
    t->detach();
  } else {
    return std::unexpected(spawn_error_text(t.error()));
  }

  // The model service and its refresh loop.
  std::shared_ptr<gemini::ModelSlot> model_slot;
  std::function<void()> model_body = [] {};
  if (services.model) {
    std::tie(model_slot, model_body) = services.model(store::model_file_path(data));
  }
  // Covers both a missing model service and one that returned no slot; the engine start below gets
  // a usable slot either way.
  if (!model_slot) {
    model_slot = std::make_shared<gemini::ModelSlot>(gemini::gemini_config_defaults().live_model);
  }
  if (auto t = services.spawn("quorel-model", std::move(model_body))) {
    t->detach();
  } else {
    return std::unexpected(spawn_error_text(t.error()));
  }

  // A start_engine hook replaces the whole engine start. Without it the usual start runs, with the
  // supplied engine services if there are any and the machine's own otherwise.
  auto started = services.start_engine ? services.start_engine(data, model_slot)
                                       : start_engine(data, model_slot,
                                                      services.engine ? std::move(*services.engine)
                                                                      : machine_engine_services());
  if (!started) return std::unexpected(std::string(core::error_code_name(started.error())));
  EngineStart engine = std::move(*started);

  auto shell = std::make_shared<Shell>(engine.commands, engine.snapshot);
  // Managed before the updates, bridge and tray start, because code reached from them looks Shell
  // up through the app.
  app.manage(shell);
  if (engine.key_verifier) app.manage(engine.key_verifier);
  if (services.icons) app.manage(std::move(services.icons));

  if (services.start_updates) {
    if (auto r = services.start_updates(app, shell, [](shell::AppHandle& a) { shutdown(a); }); !r) {
      // Releasing the engine handle stops the engine thread; the rest goes with the start.
      engine = EngineStart{};
      return std::unexpected(r.error());
    }
  }

  if (services.register_voices) services.register_voices(app, engine);

  std::function<void()> bridge_body;
  if (services.bridge) {
    bridge_body = services.bridge(app, std::move(engine.events), shell->levels);
  } else {
    // Without a bridge hook the events are still received and dropped, until recv reports the end.
    // std::function needs a copyable callable, and the shared pointer provides one around the
    // receiver.
    bridge_body =
        [events = std::make_shared<base::Receiver<core::EngineEvent>>(std::move(engine.events))] {
          while (events->recv()) {
          }
        };
  }
  // Unlike the two threads above, this one is not detached: its handle goes into RunningEngine so
  // that shutdown can join it.
  auto bridge = services.spawn("quorel-bridge", std::move(bridge_body));
  if (!bridge) {
    engine = EngineStart{};
    return std::unexpected(spawn_error_text(bridge.error()));
  }

  // From here the engine, its runtime and the bridge thread belong to this record, and shutdown
  // ends them by taking it.
  app.manage(
      std::make_shared<RunningEngine>(RunningEngine::Record{.runtime = std::move(engine.runtime),
                                                            .bridge = std::move(*bridge),
                                                            .engine = std::move(engine.engine)}));

  if (services.install_tray) {
    // A missing tray fails the start, whereas the shortcut and window steps below return nothing
    // that could stop it.
    if (auto r = services.install_tray(app); !r) return std::unexpected(r.error());
  }
  if (services.register_toggle_shortcut) services.register_toggle_shortcut(app);
  // Saved places are applied before the main window is opened.
  if (services.apply_window_places) services.apply_window_places(app, data);
  if (services.open_main_window) services.open_main_window(app);
  return {};
}

}  // namespace quorel::desktop
