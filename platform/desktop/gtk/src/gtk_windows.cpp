// The GTK desktop's windows and their signals.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

namespace {

// The page reaches the handler under this name. The signal connected in create_window carries the
// same name after "::", so the two must change together.
constexpr const char* kHandlerName = "quorel";

}  // namespace

// Sets up the GTK window, then the script bridge, then the web view that needs the bridge, then
// the signals, and only then loads the page. The record enters windows_ at the end; the handlers
// already hold its address, which the move of the unique_ptr leaves unchanged.
Result<WindowId> GtkDesktop::create_window(const WindowOptions& o) {
  // A destroyed window can stay in the map until its posted clean-up runs. It doesn't count here,
  // so its label is free again at once.
  for (const auto& [id, w] : windows_) {
    if (w->label == o.label && !w->destroyed)
      return std::unexpected(error("a window labelled " + o.label + " exists"));
  }
  if (!ensure_context()) return std::unexpected(error("no web context"));
  auto w = std::make_unique<Win>();
  w->owner = this;
  w->id = next_window_++;
  w->label = o.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, o.title.c_str());
  // Sizes at creation go to GTK as they are, in its logical pixels, while set_size takes device
  // pixels and divides them by the scale.
  gtk_window_set_default_size(w->window, static_cast<int>(o.size.width),
                              static_cast<int>(o.size.height));
  if (o.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(o.min_size->width);
    hints.min_height = static_cast<int>(o.min_size->height);
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window, !o.frameless);
  gtk_window_set_resizable(w->window, o.resizable);
  // GTK sizes a window the user cannot resize by what it asks for, and a web view asks for
  // nothing: without this such a window stood at least 200 px high, whatever its size.
  if (!o.resizable) {
    gtk_widget_set_size_request(window, static_cast<int>(o.size.width),
                                static_cast<int>(o.size.height));
  }
  gtk_window_set_keep_above(w->window, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(w->window, o.skip_taskbar);
  w->maximizable = o.maximizable;
  // The visual has to be chosen before the window is realized. A screen without an RGBA visual
  // returns null, and the window then keeps its default one.
  if (o.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != nullptr) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  if (o.icon) {
    // An image that can't be turned into a pixbuf is passed over, and the window opens without an
    // icon of its own. The window keeps its own reference, so ours is dropped.
    if (GdkPixbuf* icon = pixbuf_of(*o.icon)) {
      gtk_window_set_icon(w->window, icon);
      g_object_unref(icon);
    }
  }
  if (o.position) {
    // The position is in device pixels and GTK moves in logical ones, so it is divided by the
    // scale found at that spot: 3840, 200 at scale 2 moves to 1920, 100.
    const int scale = scale_at(*o.position);
    gtk_window_move(w->window, o.position->x / scale, o.position->y / scale);
  }

  // This reference belongs to the record and is given back in the clean-up that on_destroy posts;
  // the view holds another.
  w->manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(w->manager, kHandlerName,
                                                                         nullptr);
  const std::string script(page_bridge_script());
  // Runs at document start, so the bridge is there before the page's own scripts, and only in the
  // top frame, so embedded frames don't get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->manager, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(w->manager, "script-message-with-reply-received::quorel",
                   G_CALLBACK(&on_script_message), w.get());

  // These properties can be set only while the view is being constructed, hence g_object_new with
  // all of them at once.
  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->manager,
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  if (options_.automation) {
    // Swapped, so gtk_widget_destroy gets the window and not the view. A close from automation
    // thus destroys the window at once, with no CloseRequested before it.
    g_signal_connect_swapped(w->view, "close", G_CALLBACK(gtk_widget_destroy), window);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Without a usable gpu_ the page is drawn in software, unless the page is to be translucent,
  // which keeps WebKit's own policy.
  if (!gpu_ && !o.translucent_page) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The view paints its own background over the window, so it must be cleared as well as the
  // window's visual being set.
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));

  // Lets a test find our handlers among WebKit's own.
  g_object_set_data(G_OBJECT(w->view), "quorel-window", w.get());
  // All these handlers get the record as their data, and on_destroy finds them by that pointer to
  // disconnect them. They are connected before the load, so the first navigation already passes
  // through on_decide_policy.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(&on_create), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated),
                   w.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(&on_configure), w.get());
  g_signal_connect(window, "notify::is-active", G_CALLBACK(&on_active), w.get());
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&on_scale), w.get());
  g_signal_connect(window, "realize", G_CALLBACK(&on_realize), w.get());

  // A page "index.html" becomes kOrigin followed by "/index.html".
  const std::string address = std::string(kOrigin) + "/" + o.page;
  webkit_web_view_load_uri(w->view, address.c_str());
  // The view is marked visible even in a hidden window, so show() has to show nothing but the
  // window itself.
  gtk_widget_show(GTK_WIDGET(w->view));
  if (o.visible) gtk_widget_show(window);

  // Read before the move, which leaves w empty.
  const WindowId id = w->id;
  windows_.emplace(id, std::move(w));
  return id;
}

// Whether the window takes the focus when it is mapped must be set before it is shown. Both
// branches set it, since the value from an earlier call would otherwise remain.
Result<> GtkDesktop::show(WindowId id, bool focus) {
  return with_window(id, [&](Win& w) {
    if (focus) {
      gtk_window_set_focus_on_map(w.window, TRUE);
      gtk_widget_show(GTK_WIDGET(w.window));
      gtk_window_present_with_time(w.window, gtk_get_current_event_time());
    } else {
      gtk_window_set_focus_on_map(w.window, FALSE);
      gtk_widget_show(GTK_WIDGET(w.window));
    }
    deliver_held(w);  // what the hidden page missed, before it draws
  });
}

Result<> GtkDesktop::hide(WindowId id) {
  return with_window(id, [](Win& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

Result<> GtkDesktop::set_focus(WindowId id) {
  return with_window(
      id, [](Win& w) { gtk_window_present_with_time(w.window, gtk_get_current_event_time()); });
}

Result<> GtkDesktop::minimize(WindowId id) {
  return with_window(id, [](Win& w) { gtk_window_iconify(w.window); });
}

Result<> GtkDesktop::unminimize(WindowId id) {
  return with_window(id, [](Win& w) {
    gtk_window_deiconify(w.window);
    gtk_window_present_with_time(w.window, gtk_get_current_event_time());
  });
}

// Closes nothing: it queues the same request as a click on the window's close button, and the
// client answers it with destroy() or leaves the window open.
Result<> GtkDesktop::close(WindowId id) {
  return with_window(id, [this](Win& w) {
    const WindowId wid = w.id;
    queue([wid](LoopClient& c) { c.on_window_event(wid, window_event::CloseRequested{}); });
  });
}

// GTK emits "destroy" during this call, so on_destroy has marked the record by the time it
// returns; from then on find() no longer returns the window, though the record is erased later.
Result<> GtkDesktop::destroy(WindowId id) {
  return with_window(id, [](Win& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
}

Result<Position> GtkDesktop::outer_position(WindowId id) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  return frame_position(*w);
}

Result<Size> GtkDesktop::inner_size(WindowId id) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  return client_size(*w);
}

// Counts the window manager's frame in. An unrealized window has no GdkWindow and so no frame yet,
// and its client size stands in. GDK's figures are logical: 800 wide at scale 2 gives 1600.
Result<Size> GtkDesktop::outer_size(WindowId id) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (gdk == nullptr) return client_size(*w);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  return Size{static_cast<std::uint32_t>(frame.width * s),
              static_cast<std::uint32_t>(frame.height * s)};
}

Result<double> GtkDesktop::scale_factor(WindowId id) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
}

Result<bool> GtkDesktop::is_minimized(WindowId id) {
  return state_has(id, GDK_WINDOW_STATE_ICONIFIED);
}

Result<bool> GtkDesktop::is_maximized(WindowId id) {
  return state_has(id, GDK_WINDOW_STATE_MAXIMIZED);
}

// True if any one of the tiling bits is set: some window managers report only the edges, others
// the general bit.
Result<bool> GtkDesktop::is_arranged(WindowId id) {
  return state_has(
      id, static_cast<GdkWindowState>(
              GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_RIGHT_TILED |
              GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED));
}

// Reads the widget's own flag, which show and hide change; a minimized window still counts as
// visible.
Result<bool> GtkDesktop::is_visible(WindowId id) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

// A window that isn't realized, or for which GDK names no monitor, gives an empty optional; only
// an unknown id is an error.
Result<std::optional<Monitor>> GtkDesktop::window_monitor(WindowId id) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (gdk == nullptr) return std::optional<Monitor>{};
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (m == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitor_of(m, 0));
}

// The division drops the remainder: x 101 at scale 2 moves to 50, which is device pixel 100.
Result<> GtkDesktop::set_position(WindowId id, Position p) {
  return with_window(id, [&](Win& w) {
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    gtk_window_move(w.window, p.x / s, p.y / s);
  });
}

Result<> GtkDesktop::set_size(WindowId id, Size size) {
  return with_window(id, [&](Win& w) {
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    // GTK needs at least 1 in each direction: a width of 1 at scale 2 divides to 0 and is raised
    // to 1.
    const int width = std::max(1, static_cast<int>(size.width) / s);
    const int height = std::max(1, static_cast<int>(size.height) / s);
    // A window the user can't resize follows its size request, so the one set in create_window has
    // to be replaced or the resize would have no effect.
    if (!gtk_window_get_resizable(w.window)) {
      gtk_widget_set_size_request(GTK_WIDGET(w.window), width, height);
    }
    gtk_window_resize(w.window, width, height);
  });
}

Result<> GtkDesktop::set_always_on_top(WindowId id, bool on_top) {
  return with_window(id, [&](Win& w) { gtk_window_set_keep_above(w.window, on_top); });
}

// Hands the move to the window manager, as if the left button (1) had been pressed at the
// pointer's present place. The coordinates are relative to the root window, as GTK expects.
Result<> GtkDesktop::start_dragging(WindowId id) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(error("no pointer to drag with"));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w->window, 1, x, y, gtk_get_current_event_time());
  return {};
}

Result<> GtkDesktop::with_webview(WindowId id, const std::function<void(WebViewInfo)>& body) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  // The web view's processes are children of ours: our id stands for them.
  WebViewInfo info{static_cast<std::uint32_t>(getpid()), w->view, std::nullopt};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  // Only a realized window on X11 has an XID; otherwise native_window stays empty, as on Wayland.
  // The body runs before this method returns, and the view it gets is still owned by the window.
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) info.native_window = GDK_WINDOW_XID(gdk);
  body(info);
  return {};
}

// A destroyed window counts as missing even while its record is still in the map, so no method
// works on a widget that GTK has torn down.
GtkDesktop::Win* GtkDesktop::find(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || it->second->destroyed) return nullptr;
  return it->second.get();
}

Error GtkDesktop::no_window(WindowId id) { return error("no window " + std::to_string(id)); }

// True if any of the given bits is set. Before the window is realized there is no state to read,
// and the answer is false instead of an error.
Result<bool> GtkDesktop::state_has(WindowId id, GdkWindowState bits) {
  Win* w = find(id);
  if (w == nullptr) return std::unexpected(no_window(id));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (gdk == nullptr) return false;
  return (gdk_window_get_state(gdk) & bits) != 0;
}

// The frame's top left corner in device pixels. Without a GdkWindow it falls back to the position
// GTK has noted for the window.
Position GtkDesktop::frame_position(Win& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  if (gdk == nullptr) {
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    return Position{x * s, y * s};
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return Position{frame.x * s, frame.y * s};
}

// The size without the window manager's frame, in device pixels: 400 by 300 at scale 2 gives 800
// by 600.
Size GtkDesktop::client_size(Win& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  return Size{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
}

// Returning TRUE keeps GTK's default handler from destroying the window. The window stays until
// the client calls destroy().
gboolean GtkDesktop::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const WindowId id = w->id;
  w->owner->queue([id](LoopClient& c) { c.on_window_event(id, window_event::CloseRequested{}); });
  return TRUE;  // the shell decides
}

// Marks the record, cuts every tie that leads back to it, reports Destroyed, and leaves the
// erasing to a posted task.
void GtkDesktop::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // GTK can emit "destroy" more than once for the same widget; the client must hear of it once and
  // the manager be released once.
  if (w->destroyed) return;
  w->destroyed = true;
  // A delivery still waiting in the main loop would run with a record that is about to go.
  if (w->held_delivery != 0) g_source_remove(w->held_delivery);
  w->held_delivery = 0;
  // The view and the manager can outlive the window if someone else holds a reference, so no
  // handler may keep the pointer to this record.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->manager, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  GtkDesktop* self = w->owner;
  const WindowId id = w->id;
  self->queue([id](LoopClient& c) { c.on_window_event(id, window_event::Destroyed{}); });
  // The record goes once the signal emission that led here is over.
  self->post([self, id] {
    // Looks the record up by id again instead of holding the pointer, so it does nothing if the
    // entry has already gone.
    auto it = self->windows_.find(id);
    if (it == self->windows_.end()) return;
    if (it->second->manager != nullptr) g_object_unref(it->second->manager);
    self->windows_.erase(it);
  });
}

// GTK sends this for moves and resizes alike, and also when neither changed. Comparing with the
// last values reported turns it into Moved, Resized, both or nothing. FALSE lets GTK go on with
// its own handling of the event.
gboolean GtkDesktop::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const Position p = frame_position(*w);
  const Size s = client_size(*w);
  const WindowId id = w->id;
  if (w->last_position != p) {
    w->last_position = p;
    w->owner->queue([id, p](LoopClient& c) { c.on_window_event(id, window_event::Moved{p}); });
  }
  if (w->last_size != s) {
    w->last_size = s;
    w->owner->queue([id, s](LoopClient& c) { c.on_window_event(id, window_event::Resized{s}); });
  }
  return FALSE;
}

void GtkDesktop::on_active(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const bool focused = gtk_window_is_active(w->window);
  const WindowId id = w->id;
  w->owner->queue(
      [id, focused](LoopClient& c) { c.on_window_event(id, window_event::Focused{focused}); });
}

// Sends the size along, because the same logical size is now another number of device pixels: 800
// wide becomes 1600 when the scale goes from 1 to 2.
void GtkDesktop::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  const Size s = client_size(*w);
  const WindowId id = w->id;
  w->owner->queue([id, scale, s](LoopClient& c) {
    c.on_window_event(id, window_event::ScaleFactorChanged{scale, s});
  });
}

// The functions offered to the window manager are set on the GdkWindow, which doesn't exist before
// the window is realized, so create_window can't do this directly.
void GtkDesktop::on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Win*>(data);
  if (!w->maximizable) {
    // With GDK_FUNC_ALL, the listed functions are the ones taken away.
    gdk_window_set_functions(gtk_widget_get_window(widget),
                             static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
  }
}

}  // namespace quorel::platform::desktop::gtk
