#pragma once
// The GTK desktop, one class over its sections' files. Everything GTK, GDK and WebKit is
// touched on the loop thread (the first one); other threads post closures to the default main
// context. Callbacks to the shell are queued and delivered from an idle source, never from
// inside a call the shell made.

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

namespace quorel::platform::desktop::gtk {

constexpr std::string_view kLogTarget = "quorel_platform::desktop::gtk";

constexpr std::string_view kOrigin = "quorel://app";

inline Error error(std::string message) { return Error{std::move(message)}; }

inline std::string take_gerror(GError* e) {
  std::string text = e != nullptr ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return text;
}

// The X connection GDK works on, whose loss the desktop reports; null when none is watched.
inline std::atomic<Display*> g_watched_display{nullptr};

inline XIOErrorHandler g_former_io_handler = nullptr;

// The closure runs on the loop thread, later; dropped unrun when the loop never runs again.
inline void post_to_loop(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

inline GdkPixbuf* pixbuf_of(const Image& image) {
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

using TrayClick = void (*)(AppIndicator* indicator, const TrayEvent& event);

inline TrayClick g_tray_click = nullptr;  // set once, by the desktop, before any indicator

inline GtkStatusIcon* (*g_library_fallback)(AppIndicator*) = nullptr;

// The left button only: a press would open the menu (the status icon's "activate"); the right
// one still does.
inline gboolean on_status_icon_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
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

inline GtkStatusIcon* fallback_with_left_clicks(AppIndicator* indicator) {
  GtkStatusIcon* icon = g_library_fallback(indicator);
  if (icon != nullptr) {
    for (const char* signal : {"button-press-event", "button-release-event"}) {
      g_signal_connect_object(icon, signal, G_CALLBACK(on_status_icon_button), indicator,
                              GConnectFlags{});
    }
  }
  return icon;
}

class GtkDesktop final : public Desktop {
 public:
  // `gpu`: GL runs on a GPU (`gl_runs_on_gpu`).
  GtkDesktop(GtkDesktopOptions options, bool gpu);

  ~GtkDesktop() override;

  // ---- the loop ------------------------------------------------------------------------

  void run(LoopClient& client) override;

  void wake() override;

  void quit() override;

  // ---- monitors --------------------------------------------------------------------------

  std::vector<Monitor> monitors() override;

  std::optional<Monitor> primary_monitor() override;

  // ---- windows ---------------------------------------------------------------------------

  Result<WindowId> create_window(const WindowOptions& o) override;

  Result<> show(WindowId id, bool focus) override;
  Result<> hide(WindowId id) override;
  Result<> set_focus(WindowId id) override;
  Result<> minimize(WindowId id) override;
  Result<> unminimize(WindowId id) override;
  Result<> close(WindowId id) override;
  Result<> destroy(WindowId id) override;

  Result<Position> outer_position(WindowId id) override;
  Result<Size> inner_size(WindowId id) override;
  Result<Size> outer_size(WindowId id) override;
  Result<double> scale_factor(WindowId id) override;
  Result<bool> is_minimized(WindowId id) override;
  Result<bool> is_maximized(WindowId id) override;
  Result<bool> is_arranged(WindowId id) override;
  Result<bool> is_visible(WindowId id) override;
  Result<std::optional<Monitor>> window_monitor(WindowId id) override;
  Result<> set_position(WindowId id, Position p) override;
  Result<> set_size(WindowId id, Size size) override;
  Result<> set_always_on_top(WindowId id, bool on_top) override;
  Result<> start_dragging(WindowId id) override;
  Result<> with_webview(WindowId id, const std::function<void(WebViewInfo)>& body) override;

  // ---- pages -----------------------------------------------------------------------------

  Result<> emit_to_page(WindowId id, std::string_view event, std::string_view payload) override;
  Result<> send_to_channel(WindowId id, std::uint64_t channel, std::string_view message) override;
  void set_asset_responder(AssetResponder responder) override;

  // ---- tray ------------------------------------------------------------------------------

  Result<TrayId> create_tray(const TrayOptions& o) override;
  Result<> set_tray_tooltip(TrayId id, std::string_view tooltip) override;
  Result<> set_tray_icon(TrayId id, const Image& icon) override;
  Result<> set_tray_menu(TrayId id, const std::vector<MenuItem>& menu) override;
  Result<> set_menu_item_text(TrayId id, std::string_view item, std::string_view text) override;
  Result<> remove_tray(TrayId id) override;

  // ---- dialogs ---------------------------------------------------------------------------

  Result<> show_message_dialog(const MessageDialog& d, DialogAnswerHandler answer) override;

  Result<std::optional<std::filesystem::path>> save_dialog(const SaveDialog& d) override;

  void error_box(std::string_view title, std::string_view message) override;

  Result<> notify(const Notification& n) override;

  // ---- shortcuts -------------------------------------------------------------------------

  std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text) override;

  std::expected<ShortcutId, ShortcutError> register_shortcut(const Shortcut& s) override;

  Result<> unregister_shortcut(ShortcutId id) override;

  // ---- opener ----------------------------------------------------------------------------

  Result<> open_url(std::string_view url) override;
  Result<> open_path(const std::filesystem::path& path) override;
  Result<> reveal_path(const std::filesystem::path& path) override;

  // ---- single instance -------------------------------------------------------------------

  Result<bool> acquire_single_instance(std::string_view identifier,
                                       const SecondInstance& start) override;

  // ---- the process -----------------------------------------------------------------------

  std::vector<std::string> preferred_ui_languages() override;
  std::optional<std::filesystem::path> documents_folder() override;
  std::optional<std::filesystem::path> executable_path() override;
  PackageKind package_kind() override;
  Result<> restart_process(const std::vector<std::string>& args) override;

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
    std::string held_scripts;  // for the page while it is hidden
    guint held_delivery = 0;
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

  bool on_loop_thread() const;

  // A job for this desktop: dropped when the desktop is gone before the loop gets to it (the
  // default main context outlives us).
  // The session's end closes the X connection under the program (the server goes, or the client
  // is killed): the shell hears of it on the loop, and quits in order, instead of GDK ending the
  // process where it stands. Every later X call fails quietly.
  void watch_display(Display* x);

  void post(std::function<void()> job);

  void queue(std::function<void(LoopClient&)> event);

  void schedule_dispatch();

  Win* find(WindowId id);
  static Error no_window(WindowId id);

  template <class F>
  Result<> with_window(WindowId id, F&& body) {
    Win* w = find(id);
    if (w == nullptr) return std::unexpected(no_window(id));
    body(*w);
    return {};
  }

  Result<bool> state_has(WindowId id, GdkWindowState bits);

  static Position frame_position(Win& w);
  static Size client_size(Win& w);

  Result<> run_in_page(WindowId id, const std::string& script);
  static void evaluate(Win& w, const std::string& script);
  static void deliver_held(Win& w);
  static gboolean on_held_delivery(gpointer data);

  // ---- web context and the scheme --------------------------------------------------------

  bool ensure_context();

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);

  // The session drives the main window (the first one when there is none of that name).
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

  // ---- page calls ------------------------------------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data);

  // ---- window signals --------------------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);

  static void on_destroy(GtkWidget*, gpointer data);

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);

  static void on_active(GObject*, GParamSpec*, gpointer data);

  static void on_scale(GObject*, GParamSpec*, gpointer data);

  static void on_realize(GtkWidget* widget, gpointer data);

  // ---- tray ------------------------------------------------------------------------------

  Tray* find_tray(TrayId id);

  static void on_tray_click(AppIndicator* indicator, const TrayEvent& event);

  // Where the filter sends an item's Activate: read on the bus's own thread.
  struct ActivateRoute {
    std::mutex mutex;
    std::map<std::string, TrayId, std::less<>> paths;  // the items' object paths
    std::weak_ptr<int> alive;
    GtkDesktop* owner = nullptr;  // only once `alive` holds, on the loop thread
  };

  // The item's path is its menu's without the last element.
  void route_activate(Tray& t);
  void take_session_bus();

  // On the bus's thread: answers an Activate of one of our items and hands it to the loop as
  // the left button released; every other message passes.
  static GDBusMessage* filter_activate(GDBusConnection* bus, GDBusMessage* message,
                                       gboolean incoming, gpointer data);

  // With no StatusNotifierWatcher on the bus the indicator falls back to a status icon, whose
  // update looks for the icon folder in the default theme's search path and reads past the end of
  // that list when the folder is not there: so it is always there before the indicator looks.
  static void add_icon_search_path(const std::string& folder);

  Result<> write_tray_icon(Tray& t, const Image& icon);

  void build_menu(Tray& t, const std::vector<MenuItem>& items);

  static void release_menu(Tray& t);

  void drop_tray(Tray& t);

  // ---- shortcuts, second starts ----------------------------------------------------------

  static void on_key(const char*, void* data);

  static void on_second_start(GSimpleAction*, GVariant* parameter, gpointer data);

  static GtkMessageType message_type(DialogIcon icon);

  // ---- monitors --------------------------------------------------------------------------

  static Monitor monitor_of(GdkMonitor* m, int index);

  void refresh_monitors();

  int scale_at(Position physical);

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

}  // namespace quorel::platform::desktop::gtk
