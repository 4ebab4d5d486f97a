#pragma once
// The desktop the shell runs on: one event loop, monitors, windows with a web view each, the
// tray, dialogs, notifications, global shortcuts, the opener and the single-instance guard.
//
// Threads: the loop runs on the thread that calls `run` (the process's first thread). Calls marked
// "loop thread" may only be made there; the shell hands work from other threads to the loop with
// `wake`. Every callback of `LoopClient` comes on the loop thread, outside any call the client made
// (a platform never calls back from inside one of its own calls: what a call causes, such as the
// Moved of a `set_position`, comes later as a callback). Callbacks only record what happened; the
// client does the rest.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorel::platform::desktop {

// A failed call, with the platform's own words.
struct Error {
  std::string message{};
  friend bool operator==(const Error&, const Error&) = default;
};
template <class T = void>
using Result = std::expected<T, Error>;

// Physical pixels. A window's position is its outer top-left corner, its size the inner size.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  Position position;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// Logical pixels (physical divided by the scale factor).
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct Monitor {
  std::string name{};
  Rect rect;
  Rect work_area;
  double scale = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba{};  // width * height * 4 bytes
  friend bool operator==(const Image&, const Image&) = default;
};

// ---- windows ------------------------------------------------------------------------------

using WindowId = std::uint64_t;

struct WindowOptions {
  std::string label{};
  // The page inside the asset set, with its query ("index.html?view=bubble").
  std::string page{};
  std::string title{};
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size{};
  // Outer top-left corner in physical pixels; none: the system places the window.
  std::optional<Position> position{};
  bool visible = true;
  bool transparent = false;
  // The page lays translucent colours straight on the transparent window (the bubble): it is
  // composited even where compositing would cost GL drawn by the CPU, as drawn without it a
  // repainted area's translucent background goes over the last frame's and darkens.
  bool translucent_page = false;
  bool frameless = false;
  // A frameless window still casts the system's shadow.
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<Image> icon{};
};

namespace window_event {
struct Moved {
  Position position;
};
struct Resized {
  Size size;
};
struct Focused {
  bool focused = false;
};
// The user (or the page) asks to close; the platform closes nothing by itself: the client
// destroys the window unless it keeps it.
struct CloseRequested {};
struct Destroyed {};
struct ScaleFactorChanged {
  double scale = 1.0;
  Size inner_size;
};
}  // namespace window_event

using WindowEvent = std::variant<window_event::Moved, window_event::Resized, window_event::Focused,
                                 window_event::CloseRequested, window_event::Destroyed,
                                 window_event::ScaleFactorChanged>;

// What a closure given to `with_webview` sees of the native web view.
struct WebViewInfo {
  // The browser engine's process, when the platform has one and knows it.
  std::optional<std::uint32_t> browser_process_id{};
  void* native = nullptr;  // the platform's own web view object
  // The window's handle on the system (the X11 window id on GTK), once it has one.
  std::optional<std::uint64_t> native_window{};
};

// ---- pages --------------------------------------------------------------------------------

// Whether the calling page was served by the platform from the asset set (local) or came from
// anywhere else (remote).
enum class Origin : std::uint8_t { Local, Remote };

// One call of a page: the command key as the page called it and its argument object as JSON text.
// The window is the one the call came from, as the platform knows it: never taken from the page.
struct PageCall {
  std::string command{};
  std::string args_json{};
  Origin origin = Origin::Local;
  std::string webview_label{};
};

// Answers a page call: `ok` with the result's JSON text, or not `ok` with the error's JSON text.
// Called once, from any thread.
using PageAnswer = std::function<void(bool ok, std::string json)>;

// A page asset asked for over the platform's own scheme.
struct AssetRequest {
  std::string path;  // with its query, without the scheme and host ("/index.html?view=bubble")
};
struct AssetResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::vector<std::uint8_t> body{};
};
// Any thread; must not block on the loop.
using AssetResponder = std::function<AssetResponse(const AssetRequest&)>;

// ---- tray ---------------------------------------------------------------------------------

using TrayId = std::uint64_t;

struct MenuItem {
  std::string id{};
  std::string text{};
  bool enabled = true;
  // A line between items: no id, no text, never picked.
  bool separator = false;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct TrayOptions {
  std::string id{};
  std::string tooltip{};
  std::optional<Image> icon{};
  std::vector<MenuItem> menu{};
  // The menu opens on a left click too (not only on a right click).
  bool menu_on_left_click = false;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Up, Down };

namespace tray_event {
struct MenuPicked {
  std::string item_id{};
};
struct Click {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  Position position;
};
struct DoubleClick {
  MouseButton button = MouseButton::Left;
  Position position;
};
}  // namespace tray_event
using TrayEvent = std::variant<tray_event::MenuPicked, tray_event::Click, tray_event::DoubleClick>;

// ---- dialogs, notifications -----------------------------------------------------------------

enum class DialogIcon : std::uint8_t { Info, Warning, Error };
enum class DialogAnswer : std::uint8_t { First, Second, Closed };

struct MessageDialog {
  std::string title{};
  std::string message{};
  DialogIcon icon = DialogIcon::Info;
  std::string first_button{};   // e.g. the confirming choice
  std::string second_button{};  // empty: one button only
  std::optional<WindowId> owner{};
};
// Called once, on a thread of the dialog's own (never the loop thread).
using DialogAnswerHandler = std::function<void(DialogAnswer)>;

struct FileFilter {
  std::string name{};
  std::vector<std::string> extensions{};  // without the dot
};
struct SaveDialog {
  std::string title{};
  std::optional<std::filesystem::path> folder{};
  std::string file_name{};
  std::vector<FileFilter> filters{};
  std::optional<WindowId> owner{};
};

struct Notification {
  std::string title{};
  std::string body{};
};

// ---- global shortcuts ---------------------------------------------------------------------

// Modifier bits of a shortcut.
inline constexpr std::uint32_t kShift = 1;
inline constexpr std::uint32_t kControl = 2;
inline constexpr std::uint32_t kAlt = 4;
inline constexpr std::uint32_t kSuper = 8;

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::string key;  // the key's code name ("KeyT", "F5", "Numpad3", "Space")
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

struct ShortcutError {
  enum class Kind : std::uint8_t { Invalid, Taken, Unavailable };
  Kind kind = Kind::Unavailable;
  std::string message{};
  friend bool operator==(const ShortcutError&, const ShortcutError&) = default;
};

using ShortcutId = std::uint64_t;
enum class KeyState : std::uint8_t { Pressed, Released };

// ---- the process --------------------------------------------------------------------------

// The package the program was installed from, as the packaging step recorded it.
enum class PackageKind : std::uint8_t { Unknown, Deb, Rpm, AppImage, Pacman, Msi, Nsis };

struct SecondInstance {
  std::vector<std::string> args{};
  std::string working_directory{};
};

// ---- the loop -----------------------------------------------------------------------------

// The shell's side of the loop. Every call comes on the loop thread.
class LoopClient {
 public:
  virtual ~LoopClient() = default;
  // After `wake` (once for any number of wakes since the last call) and once when `run` starts.
  virtual void on_wake() = 0;
  virtual void on_window_event(WindowId window, WindowEvent event) = 0;
  virtual void on_page_call(WindowId window, PageCall call, PageAnswer answer) = 0;
  virtual void on_tray_event(TrayId tray, TrayEvent event) = 0;
  virtual void on_shortcut(ShortcutId shortcut, KeyState state) = 0;
  // Another start of the program, which handed over its arguments and exits.
  virtual void on_second_instance(SecondInstance start) = 0;
  // The display went away under the program (the desktop session ended); windows are gone with
  // it and the program should end.
  virtual void on_display_closed() = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The loop, on the calling thread, until `quit`.
  virtual void run(LoopClient& client) = 0;
  // Any thread, never blocks: `on_wake` comes soon (also before `run` starts, once it does).
  virtual void wake() = 0;
  // Loop thread: `run` returns once the current callback has returned.
  virtual void quit() = 0;

  // Monitors. Any thread.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // Windows. Loop thread.
  virtual Result<WindowId> create_window(const WindowOptions& options) = 0;
  virtual Result<> show(WindowId window, bool focus) = 0;
  virtual Result<> hide(WindowId window) = 0;
  virtual Result<> set_focus(WindowId window) = 0;
  virtual Result<> minimize(WindowId window) = 0;
  virtual Result<> unminimize(WindowId window) = 0;
  // A close request, as the user's: comes back as CloseRequested.
  virtual Result<> close(WindowId window) = 0;
  // Ends the window at once: Destroyed follows.
  virtual Result<> destroy(WindowId window) = 0;
  virtual Result<Position> outer_position(WindowId window) = 0;
  virtual Result<Size> inner_size(WindowId window) = 0;
  virtual Result<Size> outer_size(WindowId window) = 0;
  virtual Result<double> scale_factor(WindowId window) = 0;
  virtual Result<bool> is_minimized(WindowId window) = 0;
  virtual Result<bool> is_maximized(WindowId window) = 0;
  virtual Result<bool> is_visible(WindowId window) = 0;
  // Snapped or tiled by the system's window arrangement.
  virtual Result<bool> is_arranged(WindowId window) = 0;
  virtual Result<std::optional<Monitor>> window_monitor(WindowId window) = 0;
  virtual Result<> set_position(WindowId window, Position position) = 0;
  virtual Result<> set_size(WindowId window, Size inner_size) = 0;
  virtual Result<> set_always_on_top(WindowId window, bool on_top) = 0;
  virtual Result<> start_dragging(WindowId window) = 0;
  virtual Result<> with_webview(WindowId window, const std::function<void(WebViewInfo)>& body) = 0;

  // Pages. Loop thread. An event reaches the page's listeners of that name; a channel message
  // reaches the callback the page gave with the channel.
  virtual Result<> emit_to_page(WindowId window, std::string_view event,
                                std::string_view payload_json) = 0;
  virtual Result<> send_to_channel(WindowId window, std::uint64_t channel,
                                   std::string_view message_json) = 0;
  // Before the first window.
  virtual void set_asset_responder(AssetResponder responder) = 0;

  // Tray. Loop thread.
  virtual Result<TrayId> create_tray(const TrayOptions& options) = 0;
  virtual Result<> set_tray_tooltip(TrayId tray, std::string_view tooltip) = 0;
  virtual Result<> set_tray_icon(TrayId tray, const Image& icon) = 0;
  virtual Result<> set_tray_menu(TrayId tray, const std::vector<MenuItem>& menu) = 0;
  virtual Result<> set_menu_item_text(TrayId tray, std::string_view item_id,
                                      std::string_view text) = 0;
  virtual Result<> remove_tray(TrayId tray) = 0;

  // Dialogs. `show_message_dialog`: loop thread, returns at once; the answer comes on a thread
  // of the dialog's own; a failure means no dialog and no answer. `save_dialog`: any thread but the
  // loop's, blocks until the user has chosen (none: cancelled). `error_box`: blocks; any thread.
  virtual Result<> show_message_dialog(const MessageDialog& dialog, DialogAnswerHandler answer) = 0;
  virtual Result<std::optional<std::filesystem::path>> save_dialog(const SaveDialog& dialog) = 0;
  virtual void error_box(std::string_view title, std::string_view message) = 0;

  // Loop thread.
  virtual Result<> notify(const Notification& notification) = 0;

  // Global shortcuts. Loop thread.
  virtual std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text) = 0;
  virtual std::expected<ShortcutId, ShortcutError> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<> unregister_shortcut(ShortcutId shortcut) = 0;

  // Opener. Any thread; returns once the system took the request.
  virtual Result<> open_url(std::string_view url) = 0;
  virtual Result<> open_path(const std::filesystem::path& path) = 0;
  // Shows the folder of `path` with the file selected.
  virtual Result<> reveal_path(const std::filesystem::path& path) = 0;

  // Single instance, before the loop. True: this is the first start; false: another one runs
  // and got `start` (this one should end).
  virtual Result<bool> acquire_single_instance(std::string_view identifier,
                                               const SecondInstance& start) = 0;

  // The process. Any thread.
  virtual std::vector<std::string> preferred_ui_languages() = 0;
  virtual std::optional<std::filesystem::path> documents_folder() = 0;
  virtual std::optional<std::filesystem::path> executable_path() = 0;
  virtual PackageKind package_kind() = 0;
  // Starts the program again with these arguments (after this one ends).
  virtual Result<> restart_process(const std::vector<std::string>& args) = 0;
};

}  // namespace quorel::platform::desktop
