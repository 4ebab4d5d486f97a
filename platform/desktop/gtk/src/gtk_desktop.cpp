// The GTK desktop: its making and its end.
#include "quorel/platform/desktop/gtk_desktop.hpp"

#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

namespace {

// The connection's loss once the desktop is gone: the process ends, as Xlib's own handler would.
void on_x_connection_lost_late(Display*, void*) { std::_Exit(1); }

}  // namespace

GtkDesktop::GtkDesktop(GtkDesktopOptions options, bool gpu)
    : options_(std::move(options)), gpu_(gpu) {
  if (options_.runtime_folder.empty()) {
    options_.runtime_folder = std::string(g_get_user_runtime_dir()) + "/quorel";
  }
  GdkDisplay* display = gdk_display_get_default();
  x11_ = display != nullptr && GDK_IS_X11_DISPLAY(display);
  base::log::info(kLogTarget, "pages composited {}", gpu_ ? "through GL" : "without GL");
  if (x11_) {
    keybinder_init();
    watch_display(GDK_DISPLAY_XDISPLAY(display));
  }
  refresh_monitors();
  g_signal_connect_swapped(display, "monitor-added",
                           G_CALLBACK((+[](GtkDesktop* d) { d->refresh_monitors(); })), this);
  g_signal_connect_swapped(display, "monitor-removed",
                           G_CALLBACK((+[](GtkDesktop* d) { d->refresh_monitors(); })), this);
}

GtkDesktop::~GtkDesktop() {
  if (Display* x = g_watched_display.exchange(nullptr)) {
    XSetIOErrorExitHandler(x, &on_x_connection_lost_late, nullptr);
  }
  g_signal_handlers_disconnect_by_data(gdk_display_get_default(), this);
  for (auto& [id, w] : windows_) {
    // A window destroyed just before the loop ended keeps its record, not its objects.
    if (w->window != nullptr && !w->destroyed) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      g_signal_handlers_disconnect_by_data(w->view, w.get());
      g_signal_handlers_disconnect_by_data(w->manager, w.get());
      gtk_widget_destroy(GTK_WIDGET(w->window));
    }
    if (w->manager != nullptr) g_object_unref(w->manager);
  }
  for (auto& [id, t] : trays_) drop_tray(*t);
  if (session_bus_ != nullptr) {
    if (activate_filter_ != 0) g_dbus_connection_remove_filter(session_bus_, activate_filter_);
    g_object_unref(session_bus_);
  }
  // Key grabs go with a lost connection; keybinder would read the gone display's keymap.
  if (!display_lost_) {
    for (auto& [id, s] : shortcuts_) keybinder_unbind(s.accelerator.c_str(), &on_key);
  }
  if (context_ != nullptr) g_object_unref(context_);
  // The application keeps its name on the bus until the process ends (GIO warns when a
  // registered one goes earlier); only its callback into us goes.
  if (app_ != nullptr) g_action_map_remove_action(G_ACTION_MAP(app_), "second-start");
  if (notify_is_initted()) notify_uninit();
}

}  // namespace quorel::platform::desktop::gtk

namespace quorel::platform::desktop {

using gtk::GtkDesktop;
using gtk::kLogTarget;
using gtk::pixbuf_of;

int window_icon_size() {
  int width = 0, height = 0;
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DIALOG, &width, &height)) return 0;
  return std::max(width, height);
}

void set_default_window_icon(const Image& icon) {
  if (GdkPixbuf* pixbuf = pixbuf_of(icon)) {
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}

std::unique_ptr<Desktop> make_gtk_desktop(GtkDesktopOptions options) {
  if (!base::is_main_thread()) {
    base::log::error(kLogTarget, "the GTK desktop must start on the first thread");
    return nullptr;
  }
  // The web processes read these from the environment they inherit, set here while no other
  // thread reads it; a value already set stands.
  // With young collections only, JavaScriptCore put off a collection of the whole heap for the
  // length of a call, and the web process's memory outside that heap, which only such a
  // collection gave back, grew by about 4 MB a minute. Every collection takes the whole heap
  // instead: a page's heap is a few MB.
  g_setenv("JSC_useGenerationalGC", "0", FALSE);
  // Where GL is drawn by the CPU, a page that stays composited (the translucent one) is painted
  // by Skia's CPU painter as well: painting through that GL took twice the CPU. And Mesa's
  // rasteriser composites so small a page for less on two threads than on one a core (the
  // bubble's web process 37 % of a core against 55 % on 15 cores).
  const bool gpu = gl_runs_on_gpu(g_getenv("LIBGL_ALWAYS_SOFTWARE"), options.dri_folder);
  if (!gpu) {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    g_setenv("LP_NUM_THREADS", "2", FALSE);
  }
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkDesktop>(std::move(options), gpu);
}

}  // namespace quorel::platform::desktop
