#pragma once
// windows.json as the shell uses it: loaded once before the main window opens, written back
// whenever the places differ from the ones last on disk. A failed save keeps the old ones, so the
// next call tries again.

#include <functional>
#include <mutex>

#include "quorel/shell/app.hpp"
#include "quorel/store/files.hpp"
#include "quorel/store/window_places.hpp"

namespace quorel::desktop {

class WindowPlaces {
 public:
  WindowPlaces(store::Path path, store::WindowPlaces on_disk,
               store::Files& files = store::posix_files());

  // Holds the mutex from `read_current` through the write, so two saves never overlap.
  void persist(const std::function<store::WindowPlaces()>& read_current);

  const store::Path& path() const { return path_; }
  store::WindowPlaces on_disk() const;

 private:
  store::Path path_;
  store::Files& files_;
  mutable std::mutex mutex_;
  store::WindowPlaces on_disk_;
};

// Loads windows.json into MainPlacement and BubblePosition and manages the WindowPlaces. Once,
// before the main window opens.
void apply_window_places(const shell::AppHandle& app, const store::Path& data_folder,
                         store::Files& files = store::posix_files());
// Saves MainPlacement and BubblePosition when they changed since the last save.
void persist_window_places(const shell::AppHandle& app);

// One of the seven settings sections the main page knows, exactly.
bool parse_settings_section(std::string_view name);
// Opens the main window at a settings section (in place of the bubble). Any thread.
void open_settings_section(const shell::AppHandle& app, std::string_view section);

}  // namespace quorel::desktop
