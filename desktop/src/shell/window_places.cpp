#include "quorel/desktop/shell/window_places.hpp"

#include <utility>

#include "quorel/base/log.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/desktop/shell/geometry.hpp"

namespace quorel::desktop {

WindowPlaces::WindowPlaces(store::Path path, store::WindowPlaces on_disk, store::Files& files)
    : path_(std::move(path)), files_(files), on_disk_(std::move(on_disk)) {}

void WindowPlaces::persist(const std::function<store::WindowPlaces()>& read_current) {
  std::lock_guard lock(mutex_);
  store::WindowPlaces current = read_current();
  if (!places_changed(on_disk_, current)) return;
  if (auto saved = store::save_window_places(path_, current, files_); saved) {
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

}  // namespace quorel::desktop
