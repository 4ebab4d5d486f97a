/*
 * Carries the window places between windows.json and the application's state, and opens the
 * settings at a section. apply_window_places loads the file into MainPlacement and BubblePosition;
 * persist_window_places later gathers the same two states and gives them to WindowPlaces, which
 * writes only when they differ from what it believes is on disk. Until apply_window_places has
 * run, persisting does nothing.
 */
#include "quorel/desktop/shell/window_places.hpp"

#include <utility>

#include "quorel/base/log.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/geometry.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/window.hpp"

namespace quorel::desktop {

WindowPlaces::WindowPlaces(store::Path path, store::WindowPlaces on_disk, store::Files& files)
    : path_(std::move(path)), files_(files), on_disk_(std::move(on_disk)) {}

void WindowPlaces::persist(const std::function<store::WindowPlaces()>& read_current) {
  // The lock covers reading, comparing and writing, so a slower caller cannot put older places
  // over newer ones. read_current runs under it and should not call back into this object.
  std::lock_guard lock(mutex_);
  store::WindowPlaces current = read_current();
  if (!places_changed(on_disk_, current)) return;
  if (auto saved = store::save_window_places(path_, current, files_); saved) {
    // Updated only after a successful write; after a failure the difference remains and the next
    // persist tries again.
    on_disk_ = std::move(current);
  } else {
    base::log::warn("quorel_desktop::window_places", "window places not saved: {}",
                    core::error_code_name(saved.error()));
  }
}

store::WindowPlaces WindowPlaces::on_disk() const {
  std::lock_guard lock(mutex_);
  return on_disk_;
}

void apply_window_places(const shell::AppHandle& app, const store::Path& data_folder,
                         store::Files& files) {
  const store::Path path = store::windows_file_path(data_folder);
  store::WindowPlaces loaded = store::load_window_places(path, files);
  if (loaded.main) {
    if (auto placement = app.state<MainPlacement>()) {
      const store::MainPlace& m = *loaded.main;
      placement->placement.set(Placement{m.x, m.y, m.width, m.height, m.scale});
    }
  }
  if (loaded.bubble) {
    if (auto position = app.state<BubblePosition>()) {
      position->position.set(Point{loaded.bubble->x, loaded.bubble->y});
    }
  }
  // Managed last, once the states hold the loaded places, so an early persist cannot overwrite the
  // file with empty ones.
  app.manage(std::make_shared<WindowPlaces>(path, std::move(loaded), files));
}

void persist_window_places(const shell::AppHandle& app) {
  const auto places = app.state<WindowPlaces>();
  if (!places) return;
  places->persist([&app] {
    // A state that is missing or empty leaves its place out of the result.
    store::WindowPlaces now;
    if (auto placement = app.state<MainPlacement>()) {
      if (auto p = placement->placement.get()) {
        now.main = store::MainPlace{p->x, p->y, p->width, p->height, p->scale};
      }
    }
    if (auto position = app.state<BubblePosition>()) {
      if (auto p = position->position.get()) now.bubble = store::BubblePlace{p->x, p->y};
    }
    return now;
  });
}

bool parse_settings_section(std::string_view name) {
  for (std::string_view known : {"general", "tryVoice", "audio", "voice", "key", "usage", "menu"}) {
    if (name == known) return true;
  }
  return false;
}

void open_settings_section(const shell::AppHandle& app, std::string_view section) {
  // Stored before the window opens, because the event sent below carries only null: the page has
  // to get the section from the stored request, whether it was open already or is just loading.
  if (auto requests = app.state<SettingsRequests>()) requests->request(section);
  open_main_window(app);
  if (app.window(kMainLabel)) close_bubble_window(app);
  (void)app.emit_to(kMainLabel, "settings:section", "null");
}

}  // namespace quorel::desktop
