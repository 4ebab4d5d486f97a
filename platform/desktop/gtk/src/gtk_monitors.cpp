// The GTK desktop's monitors.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

// Keeps a cached list of monitors in physical pixels, guarded by monitor_mutex_. Queries on the
// loop thread refresh it from GDK first; other threads get the list as last refreshed. scale_at
// reads the cache without refreshing it.
std::vector<Monitor> GtkDesktop::monitors() {
  if (on_loop_thread()) refresh_monitors();
  std::lock_guard lock(monitor_mutex_);
  return monitors_;
}

std::optional<Monitor> GtkDesktop::primary_monitor() {
  if (on_loop_thread()) refresh_monitors();
  std::lock_guard lock(monitor_mutex_);
  // With no monitors primary_ is 0 and the list is empty, so the answer is nullopt.
  if (primary_ < monitors_.size()) return monitors_[primary_];
  return std::nullopt;
}

Monitor GtkDesktop::monitor_of(GdkMonitor* m, int index) {
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  out.name = model != nullptr && *model != '\0' ? model : "monitor-" + std::to_string(index);
  const int s = gdk_monitor_get_scale_factor(m);
  GdkRectangle r, work;
  gdk_monitor_get_geometry(m, &r);
  gdk_monitor_get_workarea(m, &work);
  auto physical = [s](const GdkRectangle& g) {
    // GDK reports logical units: 1920x1080 at scale 2 becomes 3840x2160.
    return Rect{Position{g.x * s, g.y * s}, Size{static_cast<std::uint32_t>(g.width * s),
                                                 static_cast<std::uint32_t>(g.height * s)}};
  };
  out.rect = physical(r);
  out.work_area = physical(work);
  out.scale = s;
  return out;
}

void GtkDesktop::refresh_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> list;
  std::size_t primary = 0;
  GdkMonitor* p = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m == p) primary = static_cast<std::size_t>(i);
    list.push_back(monitor_of(m, i));
  }
  // Locked only for the swap, after GDK has been asked.
  std::lock_guard lock(monitor_mutex_);
  monitors_ = std::move(list);
  primary_ = primary;
}

int GtkDesktop::scale_at(Position physical) {
  std::lock_guard lock(monitor_mutex_);
  for (const Monitor& m : monitors_) {
    // Right and bottom edges are exclusive: with monitors at 0 and 1920, each 1920 wide, x = 1920
    // belongs to the second. A point on no monitor gets scale 1.
    if (physical.x >= m.rect.position.x && physical.y >= m.rect.position.y &&
        physical.x < m.rect.position.x + static_cast<std::int64_t>(m.rect.size.width) &&
        physical.y < m.rect.position.y + static_cast<std::int64_t>(m.rect.size.height)) {
      return std::max(1, static_cast<int>(m.scale));
    }
  }
  return 1;
}

}  // namespace quorel::platform::desktop::gtk
