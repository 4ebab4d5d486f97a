#pragma once
// windows.json: where the main and the bubble window were. A bad file is not set aside: it gives
// no places and the next save replaces it. Holds no state and takes no lock; the desktop shell
// serialises its saves.

#include <cstdint>
#include <optional>

#include "quorel/base/json.hpp"
#include "quorel/core/services/store.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::store {

// The main window's outer-frame position, inner size and the scale of its monitor.
struct MainPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;

  friend bool operator==(const MainPlace&, const MainPlace&) = default;
};

struct BubblePlace {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const BubblePlace&, const BubblePlace&) = default;
};

// Both absent: no places.
struct WindowPlaces {
  std::optional<MainPlace> main;
  std::optional<BubblePlace> bubble;

  bool empty() const { return !main && !bubble; }
  friend bool operator==(const WindowPlaces&, const WindowPlaces&) = default;
};

Path windows_file_path(const Path& data_folder);

base::json::OrderedJson window_places_document(const WindowPlaces& places);
// No places for anything but a well-formed version-1 document.
WindowPlaces read_window_places(std::string_view bytes);

// Never fails: a missing, unreadable or bad file gives no places and is left as it is.
WindowPlaces load_window_places(const Path& path, Files& files = posix_files());
// settings_unavailable when the file could not be written (the previous one stays whole).
core::StoreOutcome save_window_places(const Path& path, const WindowPlaces& places,
                                      Files& files = posix_files());

}  // namespace quorel::store
