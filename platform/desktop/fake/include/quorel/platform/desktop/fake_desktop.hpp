#pragma once
// The fake desktop every shell test runs on: monitors with work areas and fractional scales,
// windows that move and resize (raising Moved and Resized also for programmatic changes), an
// optional frame, a system that shifts a window's first move, tray, menu, shortcuts, scripted
// dialogs answered on a thread of their own, a second start, a web-view double through which a
// test calls commands as a page would and sees what the pages got, faults on every call, and a
// log of the calls. Its `activity` counts what is queued (and a dialog's answer until it has been
// handled), so that a test can wait until the loop and the shell's workers are idle without
// sleeping; an open dialog waits for the test, not for the program, and does not count.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorel/base/activity.hpp"
#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::platform::desktop {

struct Fault {
  enum class Kind : std::uint8_t { Once, Always, Nth, Hang };
  Kind kind = Kind::Once;
  // Nth: the call with this number (1 = the next one) fails; the others succeed.
  std::uint32_t nth = 1;
  std::string message = "injected failure";

  static Fault once(std::string message = "injected failure") {
    return {Kind::Once, 1, std::move(message)};
  }
  static Fault always(std::string message = "injected failure") {
    return {Kind::Always, 1, std::move(message)};
  }
  static Fault at(std::uint32_t n, std::string message = "injected failure") {
    return {Kind::Nth, n, std::move(message)};
  }
  // The call blocks until `release_hangs`, then succeeds.
  static Fault hang() { return {Kind::Hang, 1, {}}; }
};

// The system's frame around a window's inner area.
struct Frame {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
};

struct FakeWindow {
  WindowId id = 0;
  WindowOptions options;
  Origin origin = Origin::Local;
  Position position;
  Size inner;
  Frame frame;
  // Set: the window's own scale (NaN and 0 included); none: the scale of its monitor.
  std::optional<double> scale;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool arranged = false;
  bool always_on_top = false;
  std::uint32_t drags = 0;
};

struct PageEvent {
  std::string event;
  std::string payload;
  friend bool operator==(const PageEvent&, const PageEvent&) = default;
};

struct PageReply {
  bool ok = false;
  std::string json;
};

struct FakeTray {
  TrayId id = 0;
  TrayOptions options;
};

struct ShownDialog {
  MessageDialog dialog;
  bool answered = false;
};

inline constexpr std::uint64_t kFakeNativeWindowBase = 0x4000000;

class FakeDesktop final : public Desktop {
 public:
  // One monitor "primary": 1920 x 1080 at (0, 0), work area without a 40 px bar at the bottom,
  // scale 1; languages "en-US".
  FakeDesktop();
  ~FakeDesktop() override;

  // Counts queued platform callbacks and dialog answers being handled. Hand it to the shell
  // so that `wait_idle` covers the loop and the workers as well.
  const std::shared_ptr<base::Activity>& activity() const { return activity_; }
  void wait_idle() { activity_->wait_idle(); }

  // ---- set-up and scripting (any thread) ----
  void set_monitors(std::vector<Monitor> monitors, std::size_t primary = 0);
  void set_ui_languages(std::vector<std::string> languages);
  void set_documents_folder(std::optional<std::filesystem::path> folder);
  void set_executable_path(std::optional<std::filesystem::path> path);
  void set_package_kind(PackageKind kind);
  // The frame of windows created from now on that are not frameless.
  void set_default_frame(Frame frame);
  // The first `set_position` of windows created from now on lands shifted by this much.
  void set_first_move_shift(Position shift);
  // The origin of pages loaded from now on, and of the page of `label` now.
  void set_default_origin(Origin origin);
  void set_page_origin(const std::string& label, Origin origin);
  void set_window_scale(const std::string& label, std::optional<double> scale);
  void set_arranged(const std::string& label, bool arranged);

  void fault(const std::string& call, Fault fault);
  void clear_faults();
  void release_hangs();
  // Every call made on the desktop, in order: the call's name, then its subject (window label,
  // event, item), blank-separated.
  std::vector<std::string> calls() const;
  void clear_calls();
  std::size_t count_calls(std::string_view prefix) const;

  // ---- user actions, as the system would report them ----
  void user_move(const std::string& label, Position position);
  void user_resize(const std::string& label, Size size);
  void user_close(const std::string& label);
  void user_focus(const std::string& label, bool focused);
  void user_minimize(const std::string& label);
  void user_change_scale(const std::string& label, double scale);
  void pick_tray_item(const std::string& item_id);
  void click_tray(tray_event::Click click);
  void double_click_tray(tray_event::DoubleClick click);
  // Pressed, then released, when the shortcut is registered here; nothing otherwise.
  void press_shortcut(const Shortcut& shortcut);
  // Another program holds the shortcut: registering it fails as taken.
  void hold_shortcut_elsewhere(const Shortcut& shortcut);
  void second_start(SecondInstance start);
  // The session's end as the desktop reports it.
  void close_display();
  // Another start of the program already runs: `acquire_single_instance` hands it the arguments.
  void set_other_instance_running(bool running);
  std::vector<SecondInstance> forwarded_starts() const;

  // ---- the web-view double ----
  // Calls `command` as the page of `label` would. The reply comes once the shell answers.
  std::future<PageReply> invoke(const std::string& label, std::string command,
                                std::string args_json = "{}");
  std::vector<PageEvent> page_events(const std::string& label) const;
  std::vector<std::string> channel_messages(const std::string& label, std::uint64_t channel) const;
  std::optional<AssetResponse> fetch_asset(const std::string& path) const;

  // ---- what the desktop shows ----
  std::optional<FakeWindow> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  std::optional<FakeTray> tray() const;
  std::vector<ShownDialog> dialogs() const;
  // Answers the oldest open dialog, on a thread of its own. False when none is open.
  bool answer_dialog(DialogAnswer answer);
  // The next save dialogs answer these, in order; then cancelled.
  void script_save_answer(std::optional<std::filesystem::path> answer);
  std::vector<SaveDialog> save_dialogs() const;
  std::vector<std::pair<std::string, std::string>> error_boxes() const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened() const;
  std::vector<Shortcut> registered_shortcuts() const;
  std::optional<std::vector<std::string>> restarted_with() const;
  bool running() const;

  // ---- Desktop ----
  void run(LoopClient& client) override;
  void wake() override;
  void quit() override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  Result<WindowId> create_window(const WindowOptions& options) override;
  Result<> show(WindowId window, bool focus) override;
  Result<> hide(WindowId window) override;
  Result<> set_focus(WindowId window) override;
  Result<> minimize(WindowId window) override;
  Result<> unminimize(WindowId window) override;
  Result<> close(WindowId window) override;
  Result<> destroy(WindowId window) override;
  Result<Position> outer_position(WindowId window) override;
  Result<Size> inner_size(WindowId window) override;
  Result<Size> outer_size(WindowId window) override;
  Result<double> scale_factor(WindowId window) override;
  Result<bool> is_minimized(WindowId window) override;
  Result<bool> is_maximized(WindowId window) override;
  Result<bool> is_visible(WindowId window) override;
  Result<bool> is_arranged(WindowId window) override;
  Result<std::optional<Monitor>> window_monitor(WindowId window) override;
  Result<> set_position(WindowId window, Position position) override;
  Result<> set_size(WindowId window, Size inner_size) override;
  Result<> set_always_on_top(WindowId window, bool on_top) override;
  Result<> start_dragging(WindowId window) override;
  // The web view's browser process is 1000 plus the window id, its native window
  // kFakeNativeWindowBase plus the id.
  Result<> with_webview(WindowId window, const std::function<void(WebViewInfo)>& body) override;
  Result<> emit_to_page(WindowId window, std::string_view event,
                        std::string_view payload_json) override;
  Result<> send_to_channel(WindowId window, std::uint64_t channel,
                           std::string_view message_json) override;
  void set_asset_responder(AssetResponder responder) override;
  Result<TrayId> create_tray(const TrayOptions& options) override;
  Result<> set_tray_tooltip(TrayId tray, std::string_view tooltip) override;
  Result<> set_tray_icon(TrayId tray, const Image& icon) override;
  Result<> set_tray_menu(TrayId tray, const std::vector<MenuItem>& menu) override;
  Result<> set_menu_item_text(TrayId tray, std::string_view item_id,
                              std::string_view text) override;
  Result<> remove_tray(TrayId tray) override;
  Result<> show_message_dialog(const MessageDialog& dialog, DialogAnswerHandler answer) override;
  Result<std::optional<std::filesystem::path>> save_dialog(const SaveDialog& dialog) override;
  void error_box(std::string_view title, std::string_view message) override;
  Result<> notify(const Notification& notification) override;
  std::expected<Shortcut, ShortcutError> parse_shortcut(std::string_view text) override;
  std::expected<ShortcutId, ShortcutError> register_shortcut(const Shortcut& shortcut) override;
  Result<> unregister_shortcut(ShortcutId shortcut) override;
  Result<> open_url(std::string_view url) override;
  Result<> open_path(const std::filesystem::path& path) override;
  Result<> reveal_path(const std::filesystem::path& path) override;
  Result<bool> acquire_single_instance(std::string_view identifier,
                                       const SecondInstance& start) override;
  std::vector<std::string> preferred_ui_languages() override;
  std::optional<std::filesystem::path> documents_folder() override;
  std::optional<std::filesystem::path> executable_path() override;
  PackageKind package_kind() override;
  Result<> restart_process(const std::vector<std::string>& args) override;

 private:
  struct Window : FakeWindow {
    bool moved_once = false;
    Position first_move_shift;
    std::vector<PageEvent> events;
    std::map<std::uint64_t, std::vector<std::string>> channels;
  };
  struct PendingDialog {
    MessageDialog dialog;
    DialogAnswerHandler answer;
    bool answered = false;
  };
  using Callback = std::function<void(LoopClient&)>;

  // Under the lock: logs the call, applies its fault (waiting out a hang). An error: the call
  // fails with it.
  std::optional<Error> enter_locked(std::unique_lock<std::mutex>& lock, std::string_view call,
                                    std::string_view subject);
  Result<> checked_locked(std::unique_lock<std::mutex>& lock, std::string_view call,
                          WindowId window, Window** out);
  void queue_locked(Callback callback);
  void queue_window_event_locked(const Window& window, WindowEvent event);
  Window* find_locked(WindowId id);
  Window* find_label_locked(const std::string& label);
  const Window* find_label_locked(const std::string& label) const;
  Monitor monitor_of_locked(const Window& window) const;
  double scale_of_locked(const Window& window) const;

  const std::shared_ptr<base::Activity> activity_ = std::make_shared<base::Activity>();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Callback> pending_;
  bool wake_queued_ = false;
  bool running_ = false;
  bool quit_ = false;
  std::uint64_t hang_generation_ = 0;

  std::vector<Monitor> monitors_;
  std::size_t primary_ = 0;
  std::vector<std::string> languages_{"en-US"};
  std::optional<std::filesystem::path> documents_;
  std::optional<std::filesystem::path> executable_;
  PackageKind package_kind_ = PackageKind::Unknown;
  Frame default_frame_;
  Position first_move_shift_;
  Origin default_origin_ = Origin::Local;

  std::map<std::string, Fault> faults_;
  std::map<std::string, std::uint32_t> fault_calls_;
  std::vector<std::string> calls_;

  std::uint64_t next_id_ = 1;
  std::map<WindowId, Window> windows_;
  std::optional<FakeTray> tray_;
  std::vector<std::shared_ptr<PendingDialog>> dialogs_;
  std::deque<std::optional<std::filesystem::path>> save_answers_;
  std::vector<SaveDialog> save_dialogs_;
  std::vector<std::pair<std::string, std::string>> error_boxes_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::map<ShortcutId, Shortcut> shortcuts_;
  std::vector<Shortcut> held_elsewhere_;
  bool other_instance_ = false;
  std::vector<SecondInstance> forwarded_;
  std::optional<std::vector<std::string>> restarted_with_;
  AssetResponder assets_;
  std::vector<std::thread> dialog_threads_;
};

}  // namespace quorel::platform::desktop
