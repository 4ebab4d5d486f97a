// The GTK desktop. Everything GTK, GDK and WebKit is touched on the loop thread (the first one);
// other threads post closures to the default main context. Callbacks to the shell are queued and
// delivered from an idle source, never from inside a call the shell made.
#include "quorel/platform/desktop/gtk_desktop.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "page_bridge.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/platform/desktop/shortcut_text.hpp"

namespace quorel::platform::desktop {

namespace {

constexpr std::string_view kLogTarget = "quorel_platform::desktop::gtk";
constexpr std::string_view kScheme = "quorel";
constexpr std::string_view kOrigin = "quorel://app";
constexpr const char* kHandlerName = "quorel";

Error error(std::string message) { return Error{std::move(message)}; }

std::string take_gerror(GError* e) {
  std::string text = e != nullptr ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return text;
}

// The X connection GDK works on, whose loss the desktop reports; null when none is watched.
std::atomic<Display*> g_watched_display{nullptr};
XIOErrorHandler g_former_io_handler = nullptr;

// GDK's own handler ends the process at once. On the watched connection this one returns, so that
// Xlib calls the connection's exit handler, which lets the connection die quietly.
int on_x_io_error(Display* display) {
  if (display == g_watched_display.load()) return 0;
  return g_former_io_handler != nullptr ? g_former_io_handler(display) : 0;
}

// The connection's loss once the desktop is gone: the process ends, as Xlib's own handler would.
void on_x_connection_lost_late(Display*, void*) { std::_Exit(1); }

// The closure runs on the loop thread, later; dropped unrun when the loop never runs again.
void post_to_loop(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool under_our_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u = uri;
  if (!u.starts_with(kOrigin)) return false;
  u.remove_prefix(kOrigin.size());
  return u.empty() || u[0] == '/' || u[0] == '?' || u[0] == '#';
}

GdkPixbuf* pixbuf_of(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// A page call on its way to the loop. Its arguments may hold a key: they are wiped when the call
// is dropped unhandled (the loop gone) and whatever the hand-over left behind.
struct HeldCall {
  explicit HeldCall(PageCall c) : call(std::move(c)) {}
  ~HeldCall() { explicit_bzero(call.args_json.data(), call.args_json.capacity()); }
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  PageCall call;
};

// The answer to one page call. The reply object is only touched on the loop thread; a call the
// shell drops (its answer released unanswered) is rejected there.
struct ReplyState {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};

  static void finish(WebKitScriptMessageReply* reply, JSCContext* context, bool ok,
                     const std::string& json) {
    if (ok) {
      JSCValue* value = jsc_value_new_string(context, json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, json.c_str());
    }
  }

  ~ReplyState() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    const bool done = answered.load();
    post_to_loop([r, c, done] {
      if (!done) finish(r, c, false, "\"the call was dropped\"");
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

DialogAnswer answer_of(int response) {
  if (response == 1) return DialogAnswer::First;
  if (response == 2) return DialogAnswer::Second;
  return DialogAnswer::Closed;
}

// Answers a dialog on a thread of its own, as the interface promises.
void answer_on_own_thread(DialogAnswerHandler handler, DialogAnswer answer) {
  auto thread = base::spawn("quorel-dialog", base::kStack2MiB,
                            [handler = std::move(handler), answer] { handler(answer); });
  if (thread) {
    thread->detach();
  } else {
    base::log::error(kLogTarget, "dialog: no thread for the answer");
  }
}

// ---- the tray's left clicks ----------------------------------------------------------------
// The indicator library shows its menu on a left click of its fallback status icon and exports no
// Activate on the bus. Our own subclass takes the status icon's left button; Activate is taken off
// the bus by a filter of the desktop (below).

constexpr const char* kTrayKey = "quorel-tray";  // on the indicator: the desktop's Tray
using TrayClick = void (*)(AppIndicator* indicator, const TrayEvent& event);
TrayClick g_tray_click = nullptr;  // set once, by the desktop, before any indicator
GtkStatusIcon* (*g_library_fallback)(AppIndicator*) = nullptr;

// The left button only: a press would open the menu (the status icon's "activate"); the right
// one still does.
gboolean on_status_icon_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->button != 1) return FALSE;
  const Position at{static_cast<std::int32_t>(event->x_root),
                    static_cast<std::int32_t>(event->y_root)};
  auto* indicator = static_cast<AppIndicator*>(data);
  if (event->type == GDK_BUTTON_RELEASE) {
    g_tray_click(indicator, tray_event::Click{MouseButton::Left, ButtonState::Up, at});
  } else if (event->type == GDK_2BUTTON_PRESS) {
    g_tray_click(indicator, tray_event::DoubleClick{MouseButton::Left, at});
  } else if (event->type == GDK_BUTTON_PRESS) {
    g_tray_click(indicator, tray_event::Click{MouseButton::Left, ButtonState::Down, at});
  }
  return TRUE;
}

GtkStatusIcon* fallback_with_left_clicks(AppIndicator* indicator) {
  GtkStatusIcon* icon = g_library_fallback(indicator);
  if (icon != nullptr) {
    for (const char* signal : {"button-press-event", "button-release-event"}) {
      g_signal_connect_object(icon, signal, G_CALLBACK(on_status_icon_button), indicator,
                              GConnectFlags{});
    }
  }
  return icon;
}

GType tray_indicator_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(AppIndicatorClass);
    info.class_init = [](gpointer klass, gpointer) {
      auto* c = static_cast<AppIndicatorClass*>(klass);
      g_library_fallback = c->fallback;
      c->fallback = &fallback_with_left_clicks;
    };
    info.instance_size = sizeof(AppIndicator);
    return g_type_register_static(APP_INDICATOR_TYPE, "QuorelTrayIndicator", &info, GTypeFlags{});
  }();
  return type;
}

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(GtkDesktopOptions options) : options_(std::move(options)) {
    if (options_.runtime_folder.empty()) {
      options_.runtime_folder = std::string(g_get_user_runtime_dir()) + "/quorel";
    }
    GdkDisplay* display = gdk_display_get_default();
    x11_ = display != nullptr && GDK_IS_X11_DISPLAY(display);
    gpu_ = gl_runs_on_gpu(g_getenv("LIBGL_ALWAYS_SOFTWARE"), options_.dri_folder);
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

  ~GtkDesktop() override {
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
      g_dbus_connection_remove_filter(session_bus_, activate_filter_);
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

  // ---- the loop ------------------------------------------------------------------------

  void run(LoopClient& client) override {
    client_ = &client;
    loop_ = g_main_loop_new(nullptr, FALSE);
    running_ = true;
    post([this] {
      wake_pending_ = false;
      if (client_ != nullptr) client_->on_wake();
      schedule_dispatch();
    });
    g_main_loop_run(loop_);
    running_ = false;
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    client_ = nullptr;
  }

  void wake() override {
    if (wake_pending_.exchange(true)) return;
    post([this] {
      wake_pending_ = false;
      if (client_ != nullptr) client_->on_wake();
    });
  }

  void quit() override {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  // ---- monitors --------------------------------------------------------------------------

  std::vector<Monitor> monitors() override {
    if (on_loop_thread()) refresh_monitors();
    std::lock_guard lock(monitor_mutex_);
    return monitors_;
  }

  std::optional<Monitor> primary_monitor() override {
    if (on_loop_thread()) refresh_monitors();
    std::lock_guard lock(monitor_mutex_);
    if (primary_ < monitors_.size()) return monitors_[primary_];
    return std::nullopt;
  }

  // ---- windows ---------------------------------------------------------------------------

  Result<WindowId> create_window(const WindowOptions& o) override {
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
    gtk_window_set_keep_above(w->window, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->window, o.skip_taskbar);
    w->maximizable = o.maximizable;
    if (o.transparent) {
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
      if (visual != nullptr) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    if (o.icon) {
      if (GdkPixbuf* icon = pixbuf_of(*o.icon)) {
        gtk_window_set_icon(w->window, icon);
        g_object_unref(icon);
      }
    }
    if (o.position) {
      const int scale = scale_at(*o.position);
      gtk_window_move(w->window, o.position->x / scale, o.position->y / scale);
    }

    w->manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w->manager, kHandlerName,
                                                                           nullptr);
    const std::string script(page_bridge_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->manager, user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(w->manager, "script-message-with-reply-received::quorel",
                     G_CALLBACK(&on_script_message), w.get());

    w->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->manager,
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    if (options_.automation) {
      g_signal_connect_swapped(w->view, "close", G_CALLBACK(gtk_widget_destroy), window);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (!gpu_ && !o.translucent_page) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (o.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));

    // Lets a test find our handlers among WebKit's own.
    g_object_set_data(G_OBJECT(w->view), "quorel-window", w.get());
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

    const std::string address = std::string(kOrigin) + "/" + o.page;
    webkit_web_view_load_uri(w->view, address.c_str());
    gtk_widget_show(GTK_WIDGET(w->view));
    if (o.visible) gtk_widget_show(window);

    const WindowId id = w->id;
    windows_.emplace(id, std::move(w));
    return id;
  }

  Result<> show(WindowId id, bool focus) override {
    return with_window(id, [&](Win& w) {
      if (focus) {
        gtk_window_set_focus_on_map(w.window, TRUE);
        gtk_widget_show(GTK_WIDGET(w.window));
        gtk_window_present_with_time(w.window, gtk_get_current_event_time());
      } else {
        gtk_window_set_focus_on_map(w.window, FALSE);
        gtk_widget_show(GTK_WIDGET(w.window));
      }
    });
  }
  Result<> hide(WindowId id) override {
    return with_window(id, [](Win& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
  }
  Result<> set_focus(WindowId id) override {
    return with_window(
        id, [](Win& w) { gtk_window_present_with_time(w.window, gtk_get_current_event_time()); });
  }
  Result<> minimize(WindowId id) override {
    return with_window(id, [](Win& w) { gtk_window_iconify(w.window); });
  }
  Result<> unminimize(WindowId id) override {
    return with_window(id, [](Win& w) {
      gtk_window_deiconify(w.window);
      gtk_window_present_with_time(w.window, gtk_get_current_event_time());
    });
  }
  Result<> close(WindowId id) override {
    return with_window(id, [this](Win& w) {
      const WindowId wid = w.id;
      queue([wid](LoopClient& c) { c.on_window_event(wid, window_event::CloseRequested{}); });
    });
  }
  Result<> destroy(WindowId id) override {
    return with_window(id, [](Win& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
  }

  Result<Position> outer_position(WindowId id) override {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    return frame_position(*w);
  }
  Result<Size> inner_size(WindowId id) override {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    return client_size(*w);
  }
  Result<Size> outer_size(WindowId id) override {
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
  Result<double> scale_factor(WindowId id) override {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
  }
  Result<bool> is_minimized(WindowId id) override {
    return state_has(id, GDK_WINDOW_STATE_ICONIFIED);
  }
  Result<bool> is_maximized(WindowId id) override {
    return state_has(id, GDK_WINDOW_STATE_MAXIMIZED);
  }
  Result<bool> is_arranged(WindowId id) override {
    return state_has(
        id, static_cast<GdkWindowState>(
                GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_RIGHT_TILED |
                GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED));
  }
  Result<bool> is_visible(WindowId id) override {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window)));
  }
  Result<std::optional<Monitor>> window_monitor(WindowId id) override {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (gdk == nullptr) return std::optional<Monitor>{};
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    if (m == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitor_of(m, 0));
  }
  Result<> set_position(WindowId id, Position p) override {
    return with_window(id, [&](Win& w) {
      const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      gtk_window_move(w.window, p.x / s, p.y / s);
    });
  }
  Result<> set_size(WindowId id, Size size) override {
    return with_window(id, [&](Win& w) {
      const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      gtk_window_resize(w.window, std::max(1, static_cast<int>(size.width) / s),
                        std::max(1, static_cast<int>(size.height) / s));
    });
  }
  Result<> set_always_on_top(WindowId id, bool on_top) override {
    return with_window(id, [&](Win& w) { gtk_window_set_keep_above(w.window, on_top); });
  }
  Result<> start_dragging(WindowId id) override {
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
  Result<> with_webview(WindowId id, const std::function<void(WebViewInfo)>& body) override {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    // The web view's processes are children of ours: our id stands for them.
    WebViewInfo info{static_cast<std::uint32_t>(getpid()), w->view, std::nullopt};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) info.native_window = GDK_WINDOW_XID(gdk);
    body(info);
    return {};
  }

  // ---- pages -----------------------------------------------------------------------------

  Result<> emit_to_page(WindowId id, std::string_view event, std::string_view payload) override {
    return run_in_page(id, "window.__quorel&&window.__quorel.__emit(" + js_string_literal(event) +
                               "," + js_string_literal(payload) + ")");
  }
  Result<> send_to_channel(WindowId id, std::uint64_t channel, std::string_view message) override {
    return run_in_page(id, "window.__quorel&&window.__quorel.__deliver(" + std::to_string(channel) +
                               "," + js_string_literal(message) + ")");
  }
  void set_asset_responder(AssetResponder responder) override {
    std::lock_guard lock(responder_mutex_);
    responder_ = std::make_shared<AssetResponder>(std::move(responder));
  }

  // ---- tray ------------------------------------------------------------------------------

  Result<TrayId> create_tray(const TrayOptions& o) override {
    auto t = std::make_unique<Tray>();
    t->owner = this;
    t->id = next_tray_++;
    t->name = o.id.empty() ? "quorel" : o.id;
    std::error_code ec;
    std::filesystem::create_directories(options_.runtime_folder, ec);
    g_tray_click = &on_tray_click;
    t->indicator = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", t->name.c_str(),
                                              "category", "ApplicationStatus", "icon-name", "",
                                              nullptr));
    g_object_set_data(G_OBJECT(t->indicator), kTrayKey, t.get());
    add_icon_search_path(options_.runtime_folder);
    app_indicator_set_icon_theme_path(t->indicator, options_.runtime_folder.c_str());
    app_indicator_set_title(t->indicator, o.tooltip.c_str());
    if (o.icon) {
      if (auto r = write_tray_icon(*t, *o.icon); !r) {
        drop_tray(*t);
        return std::unexpected(r.error());
      }
    }
    build_menu(*t, o.menu);
    route_activate(*t);
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
    const TrayId id = t->id;
    trays_.emplace(id, std::move(t));
    return id;
  }
  Result<> set_tray_tooltip(TrayId id, std::string_view tooltip) override {
    Tray* t = find_tray(id);
    if (t == nullptr) return std::unexpected(error("no such tray"));
    app_indicator_set_title(t->indicator, std::string(tooltip).c_str());
    return {};
  }
  Result<> set_tray_icon(TrayId id, const Image& icon) override {
    Tray* t = find_tray(id);
    if (t == nullptr) return std::unexpected(error("no such tray"));
    return write_tray_icon(*t, icon);
  }
  Result<> set_tray_menu(TrayId id, const std::vector<MenuItem>& menu) override {
    Tray* t = find_tray(id);
    if (t == nullptr) return std::unexpected(error("no such tray"));
    build_menu(*t, menu);
    return {};
  }
  Result<> set_menu_item_text(TrayId id, std::string_view item, std::string_view text) override {
    Tray* t = find_tray(id);
    if (t == nullptr) return std::unexpected(error("no such tray"));
    auto it = t->items.find(std::string(item));
    if (it == t->items.end()) return std::unexpected(error("no menu item " + std::string(item)));
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(text).c_str());
    return {};
  }
  Result<> remove_tray(TrayId id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::unexpected(error("no such tray"));
    drop_tray(*it->second);
    trays_.erase(it);
    return {};
  }

  // ---- dialogs ---------------------------------------------------------------------------

  Result<> show_message_dialog(const MessageDialog& d, DialogAnswerHandler answer) override {
    GtkWindow* parent = nullptr;
    if (d.owner) {
      if (Win* w = find(*d.owner)) parent = w->window;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(d.icon),
                               GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.first_button.c_str(), 1);
    if (!d.second_button.empty())
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.second_button.c_str(), 2);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    auto* handler = new DialogAnswerHandler(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK((+[](GtkDialog* self, int response, gpointer data) {
          auto* h = static_cast<DialogAnswerHandler*>(data);
          if (*h) answer_on_own_thread(std::move(*h), answer_of(response));
          *h = nullptr;
          gtk_widget_destroy(GTK_WIDGET(self));
        })),
        handler,
        [](gpointer data, GClosure*) {
          auto* h = static_cast<DialogAnswerHandler*>(data);
          // Destroyed with its owner before any answer: that is a close.
          if (*h) answer_on_own_thread(std::move(*h), DialogAnswer::Closed);
          delete h;
        },
        GConnectFlags{});
    gtk_widget_show(dialog);
    return {};
  }

  Result<std::optional<std::filesystem::path>> save_dialog(const SaveDialog& d) override {
    if (on_loop_thread())
      return std::unexpected(error("the save dialog blocks: not on the loop thread"));
    if (!running_) return std::unexpected(error("the loop is not running"));
    auto done = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto result = done->get_future();
    post([this, d, done] {
      GtkWindow* parent = nullptr;
      if (d.owner) {
        if (Win* w = find(*d.owner)) parent = w->window;
      }
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          d.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (d.folder) gtk_file_chooser_set_current_folder(fc, d.folder->c_str());
      if (!d.file_name.empty()) gtk_file_chooser_set_current_name(fc, d.file_name.c_str());
      for (const FileFilter& f : d.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions)
          gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
      auto* holder = new std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>(done);
      g_signal_connect_data(
          chooser, "response", G_CALLBACK((+[](GtkNativeDialog* self, int response, gpointer data) {
            auto& p =
                *static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(
                    data);
            std::optional<std::filesystem::path> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))) {
                chosen = std::filesystem::path(name);
                g_free(name);
              }
            }
            if (p) p->set_value(std::move(chosen));
            p.reset();
            g_object_unref(self);
          })),
          holder,
          [](gpointer data, GClosure*) {
            auto* p =
                static_cast<std::shared_ptr<std::promise<std::optional<std::filesystem::path>>>*>(
                    data);
            if (*p) (*p)->set_value(std::nullopt);
            delete p;
          },
          GConnectFlags{});
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    return result.get();
  }

  void error_box(std::string_view title, std::string_view message) override {
    auto show = [t = std::string(title), m = std::string(message)] {
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                 GTK_BUTTONS_OK, "%s", m.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), t.c_str());
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
    };
    if (on_loop_thread()) {
      show();
      return;
    }
    if (!running_) {
      base::log::error(kLogTarget, "error box without a loop: {}: {}", title, message);
      return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post_to_loop([show, done] {
      show();
      done->set_value();
    });
    finished.wait();
  }

  Result<> notify(const Notification& n) override {
    if (!notify_is_initted() && !notify_init("Quorel"))
      return std::unexpected(error("no notification service"));
    NotifyNotification* note = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
    GError* e = nullptr;
    const gboolean shown = notify_notification_show(note, &e);
    g_object_unref(note);
    if (!shown) return std::unexpected(error("notification: " + take_gerror(e)));
    return {};
  }

  // ---- shortcuts -------------------------------------------------------------------------

  std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text) override {
    return parse_shortcut_text(text);
  }

  std::expected<ShortcutId, ShortcutError> register_shortcut(const Shortcut& s) override {
    if (!x11_)
      return std::unexpected(
          ShortcutError{ShortcutError::Kind::Unavailable, "global shortcuts need an X11 display"});
    const std::string accelerator = gtk_accelerator(s);
    if (accelerator.empty()) {
      return std::unexpected(
          ShortcutError{ShortcutError::Kind::Invalid, "no key for " + shortcut_text(s)});
    }
    const ShortcutId id = next_shortcut_++;
    auto* binding = new KeyBinding{this, id};
    if (!keybinder_bind_full(accelerator.c_str(), &on_key, binding,
                             [](gpointer data) { delete static_cast<KeyBinding*>(data); })) {
      delete binding;
      return std::unexpected(
          ShortcutError{ShortcutError::Kind::Taken, accelerator + " is held by another program"});
    }
    shortcuts_.emplace(id, Registered{accelerator, binding});
    return id;
  }

  Result<> unregister_shortcut(ShortcutId id) override {
    auto it = shortcuts_.find(id);
    if (it == shortcuts_.end()) return std::unexpected(error("no such shortcut"));
    keybinder_unbind(it->second.accelerator.c_str(), &on_key);
    shortcuts_.erase(it);
    return {};
  }

  // ---- opener ----------------------------------------------------------------------------

  Result<> open_url(std::string_view url) override {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &e)) {
      return std::unexpected(error("open: " + take_gerror(e)));
    }
    return {};
  }
  Result<> open_path(const std::filesystem::path& path) override {
    GError* e = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
    if (uri == nullptr) return std::unexpected(error("open: " + take_gerror(e)));
    const std::string u = uri;
    g_free(uri);
    return open_url(u);
  }
  Result<> reveal_path(const std::filesystem::path& path) override {
    GError* e = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
    if (uri == nullptr) return std::unexpected(error("reveal: " + take_gerror(e)));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
      const char* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
      if (reply != nullptr) {
        g_variant_unref(reply);
        shown = true;
      } else {
        base::log::debug(kLogTarget, "reveal: no file manager answered: {}", take_gerror(e));
        e = nullptr;
      }
      g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return {};
    return open_path(path.parent_path());
  }

  // ---- single instance -------------------------------------------------------------------

  Result<bool> acquire_single_instance(std::string_view identifier,
                                       const SecondInstance& start) override {
    const std::string id(identifier);
    if (!g_application_id_is_valid(id.c_str()))
      return std::unexpected(error("not an application id: " + id));
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (bus == nullptr) {
      base::log::warn(kLogTarget, "single instance: no session bus ({}); starting without a guard",
                      take_gerror(e));
      return true;
    }
    g_object_unref(bus);
    if (app_ == nullptr) {
      app_ = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
      GSimpleAction* action = g_simple_action_new("second-start", G_VARIANT_TYPE("(ass)"));
      g_signal_connect(action, "activate", G_CALLBACK(&on_second_start), this);
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
      g_object_unref(action);
    }
    if (!g_application_register(G_APPLICATION(app_), nullptr, &e)) {
      base::log::warn(kLogTarget, "single instance: {}; starting without a guard", take_gerror(e));
      return true;
    }
    if (!g_application_get_is_remote(G_APPLICATION(app_))) return true;

    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const std::string& a : start.args) g_variant_builder_add(&args, "s", a.c_str());
    g_action_group_activate_action(G_ACTION_GROUP(app_), "second-start",
                                   g_variant_new("(ass)", &args, start.working_directory.c_str()));
    if (GDBusConnection* c = g_application_get_dbus_connection(G_APPLICATION(app_))) {
      g_dbus_connection_flush_sync(c, nullptr, nullptr);
    }
    return false;
  }

  // ---- the process -----------------------------------------------------------------------

  std::vector<std::string> preferred_ui_languages() override {
    std::vector<std::string> out;
    for (const char* const* n = g_get_language_names(); *n != nullptr; ++n) {
      std::string name = *n;
      if (name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos) continue;
      std::replace(name.begin(), name.end(), '_', '-');
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
  }
  std::optional<std::filesystem::path> documents_folder() override {
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
      return std::filesystem::path(d);
    std::filesystem::path fallback = std::filesystem::path(g_get_home_dir()) / "Documents";
    std::error_code ec;
    if (std::filesystem::is_directory(fallback, ec)) return fallback;
    return std::nullopt;
  }
  std::optional<std::filesystem::path> executable_path() override {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  }
  PackageKind package_kind() override { return PackageKind::Unknown; }
  Result<> restart_process(const std::vector<std::string>& args) override {
    auto exe = executable_path();
    if (!exe) return std::unexpected(error("restart: no executable path"));
    // A waiting shell starts the program once this process is gone, so the new one does not
    // meet this one's single-instance guard.
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "tail --pid=\"$1\" -s 0.1 -f /dev/null; shift; exec \"$@\"",
                                     "sh",
                                     std::to_string(getpid()),
                                     exe->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GError* e = nullptr;
    if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &e)) {
      return std::unexpected(error("restart: " + take_gerror(e)));
    }
    return {};
  }

 private:
  struct Win {
    GtkDesktop* owner = nullptr;
    WindowId id = 0;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* manager = nullptr;
    bool maximizable = true;
    bool destroyed = false;
    std::optional<Position> last_position;
    std::optional<Size> last_size;
  };
  struct Tray {
    GtkDesktop* owner = nullptr;
    TrayId id = 0;
    std::string name;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::map<std::string, GtkWidget*> items;
    std::string icon_file;
    unsigned icon_counter = 0;
  };
  struct KeyBinding {
    GtkDesktop* owner;
    ShortcutId id;
  };
  struct Registered {
    std::string accelerator;
    KeyBinding* binding;
  };

  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

  // A job for this desktop: dropped when the desktop is gone before the loop gets to it (the
  // default main context outlives us).
  // The session's end closes the X connection under the program (the server goes, or the client
  // is killed): the shell hears of it on the loop, and quits in order, instead of GDK ending the
  // process where it stands. Every later X call fails quietly.
  void watch_display(Display* x) {
    g_watched_display.store(x);
    g_former_io_handler = XSetIOErrorHandler(&on_x_io_error);
    XSetIOErrorExitHandler(
        x,
        [](Display*, void* self) {
          auto* d = static_cast<GtkDesktop*>(self);
          if (d->display_lost_.exchange(true)) return;
          base::log::warn(kLogTarget, "display: the connection to the X server is gone");
          d->post([d] {
            if (d->client_ != nullptr) d->client_->on_display_closed();
          });
        },
        this);
  }

  void post(std::function<void()> job) {
    post_to_loop([alive = std::weak_ptr<int>(alive_), job = std::move(job)] {
      if (alive.lock()) job();
    });
  }

  void queue(std::function<void(LoopClient&)> event) {
    {
      std::lock_guard lock(queue_mutex_);
      events_.push_back(std::move(event));
    }
    schedule_dispatch();
  }

  void schedule_dispatch() {
    if (client_ == nullptr || dispatch_pending_) return;
    {
      std::lock_guard lock(queue_mutex_);
      if (events_.empty()) return;
    }
    dispatch_pending_ = true;
    post([this] {
      dispatch_pending_ = false;
      for (;;) {
        std::function<void(LoopClient&)> next;
        {
          std::lock_guard lock(queue_mutex_);
          if (events_.empty() || client_ == nullptr) break;
          next = std::move(events_.front());
          events_.pop_front();
        }
        next(*client_);
      }
    });
  }

  Win* find(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second->destroyed) return nullptr;
    return it->second.get();
  }
  static Error no_window(WindowId id) { return error("no window " + std::to_string(id)); }

  template <class F>
  Result<> with_window(WindowId id, F&& body) {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    body(*w);
    return {};
  }

  Result<bool> state_has(WindowId id, GdkWindowState bits) {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (gdk == nullptr) return false;
    return (gdk_window_get_state(gdk) & bits) != 0;
  }

  static Position frame_position(Win& w) {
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
  static Size client_size(Win& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    return Size{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
  }

  Result<> run_in_page(WindowId id, const std::string& script) {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    // Nothing of ours reaches a page we did not serve.
    if (!under_our_origin(webkit_web_view_get_uri(w->view))) {
      base::log::debug(kLogTarget, "page: nothing sent to {}: not our page", w->label);
      return {};
    }
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* e = nullptr;
          if (JSCValue* v =
                  webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &e)) {
            g_object_unref(v);
          } else {
            base::log::debug(kLogTarget, "page: a script failed: {}", take_gerror(e));
          }
        },
        nullptr);
    return {};
  }

  // ---- web context and the scheme --------------------------------------------------------

  bool ensure_context() {
    if (context_ != nullptr) return true;
    // Ephemeral: nothing of the pages (cache, storage, cookies) lands on disk.
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(),
                                           &on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kScheme).c_str());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&on_automation_started), this);
    }
    return true;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quorel");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_view), data);
  }

  // The session drives the main window (the first one when there is none of that name).
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    WebKitWebView* found = nullptr;
    for (auto& [id, w] : self->windows_) {
      if (w->destroyed || w->view == nullptr) continue;
      if (w->label == "main") return w->view;
      if (found == nullptr) found = w->view;
    }
    return found;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    std::shared_ptr<AssetResponder> responder;
    {
      std::lock_guard lock(self->responder_mutex_);
      responder = self->responder_;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path;
    if (under_our_origin(uri)) path = std::string(uri).substr(kOrigin.size());
    if (responder == nullptr || !*responder) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no pages are served");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    AssetResponse answer = (*responder)(AssetRequest{path});
    if (answer.status >= 400 && answer.body.empty()) {
      GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not served (%u)", uri,
                              static_cast<unsigned>(answer.status));
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    const gssize length = static_cast<gssize>(answer.body.size());
    auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(response, value.c_str());
      }
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // ---- page calls ------------------------------------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Win*>(data);
    auto state = std::make_shared<ReplyState>();
    state->reply = webkit_script_message_reply_ref(reply);
    state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

    PageCall call;
    bool well_formed = jsc_value_is_array(value);
    if (well_formed) {
      JSCValue* name = jsc_value_object_get_property_at_index(value, 0);
      JSCValue* args = jsc_value_object_get_property_at_index(value, 1);
      well_formed = jsc_value_is_string(name) && jsc_value_is_string(args);
      if (well_formed) {
        char* n = jsc_value_to_string(name);
        char* a = jsc_value_to_string(args);
        call.command = n;
        call.args_json = a;  // the one copy, which travels on by moves
        g_free(n);
        // The arguments may hold a key: wiped before they are freed.
        explicit_bzero(a, std::strlen(a));
        g_free(a);
      }
      g_object_unref(name);
      g_object_unref(args);
    }
    if (!well_formed) {
      state->answered = true;
      ReplyState::finish(state->reply, state->context, false, "\"malformed call\"");
      return TRUE;
    }
    call.origin =
        under_our_origin(webkit_web_view_get_uri(w->view)) ? Origin::Local : Origin::Remote;
    call.webview_label = w->label;
    PageAnswer answer = [state](bool ok, std::string json) {
      if (state->answered.exchange(true)) return;
      post_to_loop([state, ok, json = std::move(json)] {
        ReplyState::finish(state->reply, state->context, ok, json);
      });
    };
    const WindowId id = w->id;
    auto held = std::make_shared<HeldCall>(std::move(call));
    w->owner->queue(
        [id, held = std::move(held), answer = std::move(answer)](LoopClient& c) mutable {
          c.on_page_call(id, std::move(held->call), std::move(answer));
        });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      base::log::debug(kLogTarget, "page: {} may not open windows", w->label);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      if (!under_our_origin(uri)) {
        base::log::debug(kLogTarget, "page: {} may not leave our pages for {}", w->label,
                         uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* w = static_cast<Win*>(data);
    base::log::error(kLogTarget, "page: the web process of {} ended ({})", w->label,
                     static_cast<int>(reason));
  }

  // ---- window signals --------------------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    const WindowId id = w->id;
    w->owner->queue([id](LoopClient& c) { c.on_window_event(id, window_event::CloseRequested{}); });
    return TRUE;  // the shell decides
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->destroyed) return;
    w->destroyed = true;
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->manager, w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    GtkDesktop* self = w->owner;
    const WindowId id = w->id;
    self->queue([id](LoopClient& c) { c.on_window_event(id, window_event::Destroyed{}); });
    // The record goes once the signal emission that led here is over.
    self->post([self, id] {
      auto it = self->windows_.find(id);
      if (it == self->windows_.end()) return;
      if (it->second->manager != nullptr) g_object_unref(it->second->manager);
      self->windows_.erase(it);
    });
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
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

  static void on_active(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    const bool focused = gtk_window_is_active(w->window);
    const WindowId id = w->id;
    w->owner->queue(
        [id, focused](LoopClient& c) { c.on_window_event(id, window_event::Focused{focused}); });
  }

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
    const Size s = client_size(*w);
    const WindowId id = w->id;
    w->owner->queue([id, scale, s](LoopClient& c) {
      c.on_window_event(id, window_event::ScaleFactorChanged{scale, s});
    });
  }

  static void on_realize(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (!w->maximizable) {
      // With GDK_FUNC_ALL, the listed functions are the ones taken away.
      gdk_window_set_functions(gtk_widget_get_window(widget),
                               static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    }
  }

  // ---- tray ------------------------------------------------------------------------------

  Tray* find_tray(TrayId id) {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
  }

  static void on_tray_click(AppIndicator* indicator, const TrayEvent& event) {
    auto* t = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
    if (t == nullptr) return;
    t->owner->queue([tray = t->id, event](LoopClient& c) { c.on_tray_event(tray, event); });
  }

  // Where the filter sends an item's Activate: read on the bus's own thread.
  struct ActivateRoute {
    std::mutex mutex;
    std::map<std::string, TrayId, std::less<>> paths;  // the items' object paths
    std::weak_ptr<int> alive;
    GtkDesktop* owner = nullptr;  // only once `alive` holds, on the loop thread
  };

  // The item's path is its menu's without the last element.
  void route_activate(Tray& t) {
    if (!activate_) {
      GError* e = nullptr;
      session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
      if (session_bus_ == nullptr) {
        base::log::warn(kLogTarget, "tray: no session bus ({}); a left click opens nothing",
                        take_gerror(e));
        return;
      }
      activate_ = std::make_shared<ActivateRoute>();
      activate_->alive = alive_;
      activate_->owner = this;
      activate_filter_ = g_dbus_connection_add_filter(
          session_bus_, &filter_activate, new std::shared_ptr<ActivateRoute>(activate_),
          [](gpointer data) { delete static_cast<std::shared_ptr<ActivateRoute>*>(data); });
    }
    GObject* server = nullptr;
    g_object_get(t.indicator, "dbus-menu-server", &server, nullptr);
    if (server == nullptr) return;
    gchar* menu_path = nullptr;
    g_object_get(server, "dbus-object", &menu_path, nullptr);
    g_object_unref(server);
    if (menu_path == nullptr) return;
    std::string path = menu_path;
    g_free(menu_path);
    path.erase(std::min(path.size(), path.rfind('/')));
    std::lock_guard lock(activate_->mutex);
    activate_->paths[path] = t.id;
  }

  // On the bus's thread: answers an Activate of one of our items and hands it to the loop as
  // the left button released; every other message passes.
  static GDBusMessage* filter_activate(GDBusConnection* bus, GDBusMessage* message,
                                       gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0) {
      return message;
    }
    GVariant* body = g_dbus_message_get_body(message);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ii)"))) return message;
    const auto& route = *static_cast<std::shared_ptr<ActivateRoute>*>(data);
    TrayId tray = 0;
    {
      std::lock_guard lock(route->mutex);
      const char* path = g_dbus_message_get_path(message);
      const auto it = route->paths.find(std::string_view(path == nullptr ? "" : path));
      if (it == route->paths.end()) return message;
      tray = it->second;
    }
    gint32 x = 0, y = 0;
    g_variant_get(body, "(ii)", &x, &y);
    if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
    }
    g_object_unref(message);
    post_to_loop([route, tray, x, y] {
      if (!route->alive.lock()) return;
      route->owner->queue([tray, x, y](LoopClient& c) {
        c.on_tray_event(tray, tray_event::Click{MouseButton::Left, ButtonState::Up, {x, y}});
      });
    });
    return nullptr;
  }

  // With no StatusNotifierWatcher on the bus the indicator falls back to a status icon, whose
  // update looks for the icon folder in the default theme's search path and reads past the end of
  // that list when the folder is not there: so it is always there before the indicator looks.
  static void add_icon_search_path(const std::string& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = folder == path[i];
    g_strfreev(path);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
  }

  Result<> write_tray_icon(Tray& t, const Image& icon) {
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    if (pixbuf == nullptr) return std::unexpected(error("tray: not an image"));
    const std::string stem = "quorel-tray-" + std::to_string(getpid()) + "-" +
                             std::to_string(t.id) + "-" + std::to_string(++t.icon_counter);
    const std::string file = options_.runtime_folder + "/" + stem + ".png";
    GError* e = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &e, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return std::unexpected(error("tray: " + take_gerror(e)));
    // A new name each time: hosts cache icons by name.
    app_indicator_set_icon_full(t.indicator, stem.c_str(), t.name.c_str());
    if (!t.icon_file.empty()) std::remove(t.icon_file.c_str());
    t.icon_file = file;
    return {};
  }

  void build_menu(Tray& t, const std::vector<MenuItem>& items) {
    // Our own reference: the indicator drops its own when it gets another menu or goes.
    GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    t.items.clear();
    for (const MenuItem& item : items) {
      if (item.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      auto* picked = new std::pair<Tray*, std::string>(&t, item.id);
      g_signal_connect_data(
          entry, "activate", G_CALLBACK((+[](GtkMenuItem*, gpointer data) {
            auto* p = static_cast<std::pair<Tray*, std::string>*>(data);
            const TrayId tray = p->first->id;
            p->first->owner->queue([tray, item = p->second](LoopClient& c) {
              c.on_tray_event(tray, tray_event::MenuPicked{item});
            });
          })),
          picked,
          [](gpointer data, GClosure*) {
            delete static_cast<std::pair<Tray*, std::string>*>(data);
          },
          GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      t.items.emplace(item.id, entry);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(t.indicator, GTK_MENU(menu));
    release_menu(t);
    t.menu = menu;
  }

  static void release_menu(Tray& t) {
    if (t.menu == nullptr) return;
    gtk_widget_destroy(t.menu);
    g_object_unref(t.menu);
    t.menu = nullptr;
  }

  void drop_tray(Tray& t) {
    if (t.indicator != nullptr) {
      g_object_set_data(G_OBJECT(t.indicator), kTrayKey, nullptr);
      if (activate_) {
        std::lock_guard lock(activate_->mutex);
        std::erase_if(activate_->paths, [&t](const auto& p) { return p.second == t.id; });
      }
      app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(t.indicator);
      t.indicator = nullptr;
    }
    release_menu(t);
    if (!t.icon_file.empty()) std::remove(t.icon_file.c_str());
  }

  // ---- shortcuts, second starts ----------------------------------------------------------

  static void on_key(const char*, void* data) {
    auto* b = static_cast<KeyBinding*>(data);
    const ShortcutId id = b->id;
    b->owner->queue([id](LoopClient& c) { c.on_shortcut(id, KeyState::Pressed); });
  }

  static void on_second_start(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    SecondInstance start;
    GVariantIter* args = nullptr;
    const char* folder = nullptr;
    g_variant_get(parameter, "(as&s)", &args, &folder);
    const char* arg = nullptr;
    while (g_variant_iter_next(args, "&s", &arg)) start.args.emplace_back(arg);
    g_variant_iter_free(args);
    start.working_directory = folder;
    self->queue([start = std::move(start)](LoopClient& c) mutable {
      c.on_second_instance(std::move(start));
    });
  }

  static GtkMessageType message_type(DialogIcon icon) {
    switch (icon) {
      case DialogIcon::Warning:
        return GTK_MESSAGE_WARNING;
      case DialogIcon::Error:
        return GTK_MESSAGE_ERROR;
      case DialogIcon::Info:
        break;
    }
    return GTK_MESSAGE_INFO;
  }

  // ---- monitors --------------------------------------------------------------------------

  static Monitor monitor_of(GdkMonitor* m, int index) {
    Monitor out;
    const char* model = gdk_monitor_get_model(m);
    out.name = model != nullptr && *model != '\0' ? model : "monitor-" + std::to_string(index);
    const int s = gdk_monitor_get_scale_factor(m);
    GdkRectangle r, work;
    gdk_monitor_get_geometry(m, &r);
    gdk_monitor_get_workarea(m, &work);
    auto physical = [s](const GdkRectangle& g) {
      return Rect{Position{g.x * s, g.y * s}, Size{static_cast<std::uint32_t>(g.width * s),
                                                   static_cast<std::uint32_t>(g.height * s)}};
    };
    out.rect = physical(r);
    out.work_area = physical(work);
    out.scale = s;
    return out;
  }

  void refresh_monitors() {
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
    std::lock_guard lock(monitor_mutex_);
    monitors_ = std::move(list);
    primary_ = primary;
  }

  int scale_at(Position physical) {
    std::lock_guard lock(monitor_mutex_);
    for (const Monitor& m : monitors_) {
      if (physical.x >= m.rect.position.x && physical.y >= m.rect.position.y &&
          physical.x < m.rect.position.x + static_cast<std::int64_t>(m.rect.size.width) &&
          physical.y < m.rect.position.y + static_cast<std::int64_t>(m.rect.size.height)) {
        return std::max(1, static_cast<int>(m.scale));
      }
    }
    return 1;
  }

  GtkDesktopOptions options_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  const std::thread::id loop_thread_ = std::this_thread::get_id();
  bool x11_ = false;
  std::atomic<bool> display_lost_{false};
  bool gpu_ = false;  // GL on a GPU: the pages may be composited through it
  LoopClient* client_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> wake_pending_{true};  // the first on_wake comes when `run` starts
  bool dispatch_pending_ = false;
  std::mutex queue_mutex_;
  std::deque<std::function<void(LoopClient&)>> events_;

  std::mutex monitor_mutex_;
  std::vector<Monitor> monitors_;
  std::size_t primary_ = 0;

  std::mutex responder_mutex_;
  std::shared_ptr<AssetResponder> responder_;
  WebKitWebContext* context_ = nullptr;
  std::map<WindowId, std::unique_ptr<Win>> windows_;
  WindowId next_window_ = 1;
  std::map<TrayId, std::unique_ptr<Tray>> trays_;
  TrayId next_tray_ = 1;
  GDBusConnection* session_bus_ = nullptr;
  std::shared_ptr<ActivateRoute> activate_;
  guint activate_filter_ = 0;
  std::map<ShortcutId, Registered> shortcuts_;
  ShortcutId next_shortcut_ = 1;
  GtkApplication* app_ = nullptr;
};

}  // namespace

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
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkDesktop>(std::move(options));
}

}  // namespace quorel::platform::desktop
