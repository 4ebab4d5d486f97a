#pragma once
// The shell: the application over one desktop. It owns the event loop (jobs posted from any
// thread, run on the loop thread), the registry of state objects, the windows and their events,
// the page calls with their grant check, events to the pages, channels, the tray, dialogs,
// notifications, global shortcuts and the tasks that run on the "quorel-shell" workers and the
// blocking pool.
//
// Rules the whole shell keeps:
// - `post_and_wait` from the loop thread runs the job at once (also in the set-up hook).
// - Once the loop has decided to exit (an exit request nobody prevented), before Exit, posts are
//   refused and every waiter fails.
// - The loop thread never waits for a task. Emits, tray changes and notifications from other
//   threads only post: they never wait for the loop.
// - Events (window events, tray, shortcuts, second starts, exit requests) are queued, never
//   delivered inside the call that raised them; each goes to the handlers registered when it was
//   raised, in order, before the loop's next job.
// - Every page call is answered once; a call dropped unanswered is rejected. The shell's own
//   rejections are plain texts that never read as a command error code.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "quorel/base/activity.hpp"
#include "quorel/platform/desktop/desktop.hpp"
#include "quorel/shell/argument_text.hpp"
#include "quorel/shell/grants.hpp"

namespace quorel::shell {

namespace pd = platform::desktop;

// The exit code with which `restart` ends the loop.
inline constexpr int kRestartExitCode = 2147483647;

using Job = std::move_only_function<void()>;

// The event loop has ended or decided to end: the job did not run.
struct LoopGone {};

class AppHandle;
class Window;
struct Core;

// ---- page calls ---------------------------------------------------------------------------

// Answers one page call, once. Released unanswered, it rejects the call. Any thread.
class Responder {
 public:
  Responder() = default;
  explicit Responder(pd::PageAnswer answer);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  ~Responder();

  // The command's result as JSON text.
  void resolve(std::string json);
  // Fails the call with a JSON string holding `message` (a command's error code).
  void reject(std::string_view message);
  // Fails the call with a JSON value as it is.
  void reject_json(std::string json);
  bool answered() const { return !answer_; }

 private:
  pd::PageAnswer answer_;
};

// A one-way channel to the page, passed as an argument of a call. Any thread; never waits.
class Channel {
 public:
  Channel(std::weak_ptr<Core> core, pd::WindowId window, std::uint64_t id)
      : core_(std::move(core)), window_(window), id_(id) {}
  // False when the message cannot be delivered any more (the loop or the window is gone).
  bool send(std::string json) const;
  std::uint64_t id() const { return id_; }

 private:
  std::weak_ptr<Core> core_;
  pd::WindowId window_;
  std::uint64_t id_;
};

// The key under which a page passes a channel: {"__quorelChannel": <id>}.
inline constexpr std::string_view kChannelKey = "__quorelChannel";

struct Invocation;
// The application's command dispatcher: called on the loop thread for every page call that passed
// the grant check. It must not block there: slow work goes to `spawn` or `spawn_blocking`, which
// take the invocation (and its responder) along.
using InvokeHandler = std::function<void(Invocation)>;

// ---- events -------------------------------------------------------------------------------

struct WindowEvent {
  pd::WindowEvent event;
  // CloseRequested only: keeps the window (it is destroyed otherwise).
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

struct RunEvent {
  // DisplayClosed: the desktop's display went away (the session ended).
  enum class Kind : std::uint8_t { Ready, ExitRequested, Exit, DisplayClosed };
  Kind kind = Kind::Ready;
  // ExitRequested: the code asked for; none when the last window is gone.
  std::optional<int> code;
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

using TrayEventHandler = std::function<void(AppHandle&, const pd::TrayEvent&)>;
using ShortcutHandler = std::function<void(AppHandle&, const pd::Shortcut&, pd::KeyState)>;
using SecondInstanceHandler = std::function<void(AppHandle&, const pd::SecondInstance&)>;
using AppEventHandler = std::function<void(std::string_view payload_json)>;
using DialogAnswerHandler = std::function<void(pd::DialogAnswer)>;

// ---- the application handle -----------------------------------------------------------------

// Shared: every copy reaches the same application. Any thread unless a call says otherwise.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // State objects, one per type: the first registration wins (a later one is dropped, false).
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  // The loop. `post`: false when refused (the loop decided to exit), and the job is dropped.
  bool post(Job job) const;
  bool on_loop_thread() const;
  // Runs `f` on the loop thread and waits for it: at once on the loop thread itself.
  template <class F>
  auto post_and_wait(F f) const -> std::expected<std::invoke_result_t<F&>, LoopGone>;
  // Asks the loop to exit with `code` (ExitRequested, which a handler may prevent, then Exit).
  void exit(int code) const;
  // Exits with the restart code; the program starts again once the loop has ended. With the loop
  // gone already, starts the program again at once and ends this process.
  void restart() const;
  // Destroys every window and removes the tray. Loop thread (or waits for it).
  void release_before_exit() const;

  // Tasks: on the "quorel-shell" workers (short work) or the blocking pool, which grows. False
  // when the shell has shut down.
  bool spawn(Job job) const;
  bool spawn_blocking(Job job) const;

  pd::Desktop& desktop() const;
  const Context& context() const;

  // Windows. Loop thread (or waits for it).
  std::expected<Window, std::string> create_window(const pd::WindowOptions& options) const;
  std::optional<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Events to the pages (and the application's own listeners). Any thread, never waits.
  // Fails when the name is not valid (letters, digits, "-", "/", ":", "_") or the loop is gone.
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) const;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           std::string payload_json) const;
  // The application's own listener; runs on the loop thread.
  void listen(std::string event, AppEventHandler handler) const;

  // Tray. `create_tray`: loop thread (or waits); the setters post and never wait.
  std::expected<void, std::string> create_tray(const pd::TrayOptions& options) const;
  void on_tray_event(TrayEventHandler handler) const;
  bool set_tray_tooltip(std::string tooltip) const;
  bool set_tray_menu(std::vector<pd::MenuItem> menu) const;
  bool set_tray_item_text(std::string item_id, std::string text) const;
  bool set_tray_icon(pd::Image icon) const;
  // The tray icon's id on the desktop once `create_tray` made it, for calls on the loop thread
  // that need the desktop's own answer.
  std::optional<pd::TrayId> tray_id() const;

  // Dialogs. The message dialog returns at once; `answer` runs once, on the dialog's own thread
  // (a dialog that cannot be shown is answered as closed, on a worker). The save dialog blocks:
  // never from the loop thread.
  void show_message_dialog(pd::MessageDialog dialog, DialogAnswerHandler answer) const;
  pd::Result<std::optional<std::filesystem::path>> save_dialog(const pd::SaveDialog& dialog) const;
  void error_box(std::string_view title, std::string_view message) const;
  // Posts; never waits. False when the loop is gone.
  bool notify(pd::Notification notification) const;

  // Global shortcuts. Loop thread (or waits for it).
  std::expected<pd::Shortcut, pd::ShortcutError> parse_shortcut(std::string_view text) const;
  std::expected<void, pd::ShortcutError> register_shortcut(const pd::Shortcut& shortcut,
                                                           ShortcutHandler pressed) const;
  pd::Result<> unregister_shortcut(const pd::Shortcut& shortcut) const;
  bool is_registered(const pd::Shortcut& shortcut) const;

  // Opener.
  pd::Result<> open_url(std::string_view url) const;
  pd::Result<> open_path(const std::filesystem::path& path) const;
  pd::Result<> reveal_path(const std::filesystem::path& path) const;

  std::vector<pd::Monitor> monitors() const;
  std::optional<pd::Monitor> primary_monitor() const;
  std::vector<std::string> preferred_ui_languages() const;
  std::optional<std::filesystem::path> documents_folder() const;
  std::optional<std::filesystem::path> executable_path() const;
  pd::PackageKind package_kind() const;

  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  friend class WeakAppHandle;
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_any(std::type_index type) const;
  // Waits for the job on the loop thread. False: the loop is gone and the job did not run.
  bool post_and_wait_job(Job job) const;

  std::shared_ptr<Core> core_;
};

// A handle that does not keep the application alive: for what the application's own state holds,
// so that no cycle outlives the application.
class WeakAppHandle {
 public:
  explicit WeakAppHandle(const AppHandle& app) : core_(app.core_) {}
  std::optional<AppHandle> lock() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
  }

 private:
  std::weak_ptr<Core> core_;
};

struct Invocation {
  std::string command;
  ArgumentText args_json;
  // The calling window, as the desktop knows it.
  std::string window_label;
  AppHandle app;
  Responder responder;
  // The channel a page passed as `value` (an object with `kChannelKey`); none otherwise.
  std::optional<Channel> channel(std::string_view value_json) const;
  pd::WindowId window_id = 0;
};

// A window of the application. Calls made off the loop thread wait for it; a window that is gone
// fails every call.
class Window {
 public:
  Window(AppHandle app, pd::WindowId id, std::string label)
      : app_(std::move(app)), id_(id), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  pd::WindowId id() const { return id_; }
  const AppHandle& app() const { return app_; }

  // Adds a handler of this window's events.
  void on_event(WindowEventHandler handler) const;

  pd::Result<> show(bool focus = true) const;
  pd::Result<> hide() const;
  pd::Result<> set_focus() const;
  pd::Result<> minimize() const;
  pd::Result<> unminimize() const;
  // A close request: CloseRequested goes to the handlers, which may keep the window.
  pd::Result<> close() const;
  pd::Result<> destroy() const;
  pd::Result<pd::Position> outer_position() const;
  pd::Result<pd::Size> inner_size() const;
  pd::Result<pd::Size> outer_size() const;
  pd::Result<double> scale_factor() const;
  pd::Result<bool> is_minimized() const;
  pd::Result<bool> is_maximized() const;
  pd::Result<bool> is_visible() const;
  pd::Result<bool> is_arranged() const;
  pd::Result<std::optional<pd::Monitor>> current_monitor() const;
  pd::Result<> set_position(pd::Position position) const;
  pd::Result<> set_size(pd::Size inner_size) const;
  pd::Result<> set_always_on_top(bool on_top) const;
  pd::Result<> start_dragging() const;
  pd::Result<> with_webview(std::function<void(pd::WebViewInfo)> body) const;

 private:
  template <class T>
  pd::Result<T> on_loop(std::function<pd::Result<T>(pd::Desktop&)> call) const;

  AppHandle app_;
  pd::WindowId id_;
  std::string label_;
};

// ---- building and running -------------------------------------------------------------------

struct BuildError {
  enum class Kind : std::uint8_t {
    // Another start runs and got this one's arguments: this one ends with code 0.
    AlreadyRunning,
    // The set-up hook failed; `message` is its text unchanged.
    Setup,
  };
  Kind kind = Kind::Setup;
  std::string message;
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

class App;

class Builder {
 public:
  explicit Builder(std::shared_ptr<pd::Desktop> desktop);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Counts queued jobs, events and tasks (the fake desktop's, so tests can wait for idle).
  Builder& activity(std::shared_ptr<base::Activity> activity);
  // How many "quorel-shell" workers run the tasks (at least one).
  Builder& workers(std::size_t count);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    AppHandle(core_).manage<T>(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& single_instance(SecondInstanceHandler on_second_start);
  // The arguments a second start hands over (this start's own, when it is the second).
  Builder& arguments(std::vector<std::string> args, std::string working_directory = {});

  // On the thread that will run the loop. Runs the set-up hook there.
  std::expected<App, BuildError> build(Context context);

 private:
  std::shared_ptr<Core> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  // Stops the workers and the blocking pool (letting their jobs end).
  ~App();

  AppHandle handle() const { return AppHandle(core_); }
  // Runs the loop on the calling thread (the one that built the app) until it exits; the exit
  // code.
  int run(RunEventHandler on_event);

 private:
  std::shared_ptr<Core> core_;
};

// ---- templates ----------------------------------------------------------------------------

template <class F>
auto AppHandle::post_and_wait(F f) const -> std::expected<std::invoke_result_t<F&>, LoopGone> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    if (on_loop_thread()) {
      f();
      return {};
    }
    if (!post_and_wait_job([&f] { f(); })) return std::unexpected(LoopGone{});
    return {};
  } else {
    if (on_loop_thread()) return f();
    std::optional<R> out;
    if (!post_and_wait_job([&f, &out] { out.emplace(f()); })) return std::unexpected(LoopGone{});
    return std::move(*out);
  }
}

}  // namespace quorel::shell
