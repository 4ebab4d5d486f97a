#include "quorel/platform/desktop/fake_desktop.hpp"

#include <cmath>

#include "quorel/platform/desktop/shortcut_text.hpp"

namespace quorel::platform::desktop {

namespace {

Error not_found() { return Error{"window not found"}; }

bool contains(const Rect& r, Position p) {
  return p.x >= r.position.x && p.y >= r.position.y &&
         static_cast<std::int64_t>(p.x) < r.position.x + static_cast<std::int64_t>(r.size.width) &&
         static_cast<std::int64_t>(p.y) < r.position.y + static_cast<std::int64_t>(r.size.height);
}

std::uint32_t physical(double logical, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  const double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

FakeDesktop::FakeDesktop() {
  monitors_.push_back(
      Monitor{"primary", Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1040}}, 1.0});
}

FakeDesktop::~FakeDesktop() {
  release_hangs();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(dialog_threads_);
  }
  for (auto& t : threads) t.join();
}

// ---- set-up and scripting ----------------------------------------------------------------

void FakeDesktop::set_monitors(std::vector<Monitor> monitors, std::size_t primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}
void FakeDesktop::set_ui_languages(std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  languages_ = std::move(languages);
}
void FakeDesktop::set_documents_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  documents_ = std::move(folder);
}
void FakeDesktop::set_executable_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}
void FakeDesktop::set_package_kind(PackageKind kind) {
  std::lock_guard lock(mutex_);
  package_kind_ = kind;
}
void FakeDesktop::set_default_frame(Frame frame) {
  std::lock_guard lock(mutex_);
  default_frame_ = frame;
}
void FakeDesktop::set_first_move_shift(Position shift) {
  std::lock_guard lock(mutex_);
  first_move_shift_ = shift;
}
void FakeDesktop::set_default_origin(Origin origin) {
  std::lock_guard lock(mutex_);
  default_origin_ = origin;
}
void FakeDesktop::set_page_origin(const std::string& label, Origin origin) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) w->origin = origin;
}
void FakeDesktop::set_window_scale(const std::string& label, std::optional<double> scale) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) w->scale = scale;
}
void FakeDesktop::set_arranged(const std::string& label, bool arranged) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) w->arranged = arranged;
}

void FakeDesktop::fault(const std::string& call, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[call] = std::move(fault);
  fault_calls_[call] = 0;
}
void FakeDesktop::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}
void FakeDesktop::release_hangs() {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end();) {
    it = it->second.kind == Fault::Kind::Hang ? faults_.erase(it) : std::next(it);
  }
  ++hang_generation_;
  changed_.notify_all();
}
std::vector<std::string> FakeDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
void FakeDesktop::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}
std::size_t FakeDesktop::count_calls(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : calls_) n += c.starts_with(prefix) ? 1 : 0;
  return n;
}

std::optional<Error> FakeDesktop::enter_locked(std::unique_lock<std::mutex>& lock,
                                               std::string_view call, std::string_view subject) {
  calls_.push_back(subject.empty() ? std::string(call)
                                   : std::string(call) + " " + std::string(subject));
  const auto it = faults_.find(std::string(call));
  if (it == faults_.end()) return std::nullopt;
  Fault& f = it->second;
  const std::uint32_t n = ++fault_calls_[std::string(call)];
  switch (f.kind) {
    case Fault::Kind::Once: {
      Error e{f.message};
      faults_.erase(it);
      return e;
    }
    case Fault::Kind::Always:
      return Error{f.message};
    case Fault::Kind::Nth:
      if (n == f.nth) {
        Error e{f.message};
        faults_.erase(it);
        return e;
      }
      return std::nullopt;
    case Fault::Kind::Hang: {
      const std::uint64_t generation = hang_generation_;
      changed_.wait(lock, [&] { return hang_generation_ != generation; });
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<> FakeDesktop::checked_locked(std::unique_lock<std::mutex>& lock, std::string_view call,
                                     WindowId id, Window** out) {
  Window* w = find_locked(id);
  if (auto e = enter_locked(lock, call, w != nullptr ? w->options.label : "?")) {
    return std::unexpected(*e);
  }
  w = find_locked(id);  // a hang may have outlived it
  if (w == nullptr) return std::unexpected(not_found());
  *out = w;
  return {};
}

void FakeDesktop::queue_locked(Callback callback) {
  activity_->enter();
  pending_.push_back(std::move(callback));
  changed_.notify_all();
}

void FakeDesktop::queue_window_event_locked(const Window& window, WindowEvent event) {
  queue_locked([id = window.id, event](LoopClient& c) { c.on_window_event(id, event); });
}

FakeDesktop::Window* FakeDesktop::find_locked(WindowId id) {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}
FakeDesktop::Window* FakeDesktop::find_label_locked(const std::string& label) {
  for (auto& [id, w] : windows_) {
    if (w.options.label == label) return &w;
  }
  return nullptr;
}
const FakeDesktop::Window* FakeDesktop::find_label_locked(const std::string& label) const {
  for (const auto& [id, w] : windows_) {
    if (w.options.label == label) return &w;
  }
  return nullptr;
}

Monitor FakeDesktop::monitor_of_locked(const Window& window) const {
  for (const auto& m : monitors_) {
    if (contains(m.rect, window.position)) return m;
  }
  if (primary_ < monitors_.size()) return monitors_[primary_];
  return Monitor{"none", Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1080}}, 1.0};
}

double FakeDesktop::scale_of_locked(const Window& window) const {
  return window.scale ? *window.scale : monitor_of_locked(window).scale;
}

// ---- user actions ------------------------------------------------------------------------

void FakeDesktop::user_move(const std::string& label, Position position) {
  std::lock_guard lock(mutex_);
  Window* w = find_label_locked(label);
  if (w == nullptr) return;
  const double before = scale_of_locked(*w);
  w->position = position;
  queue_window_event_locked(*w, window_event::Moved{position});
  const double after = scale_of_locked(*w);
  if (!(before == after) && !w->scale) {
    queue_window_event_locked(*w, window_event::ScaleFactorChanged{after, w->inner});
  }
}
void FakeDesktop::user_resize(const std::string& label, Size size) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    w->inner = size;
    queue_window_event_locked(*w, window_event::Resized{size});
  }
}
void FakeDesktop::user_close(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    queue_window_event_locked(*w, window_event::CloseRequested{});
  }
}
void FakeDesktop::user_focus(const std::string& label, bool focused) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    w->focused = focused;
    queue_window_event_locked(*w, window_event::Focused{focused});
  }
}
void FakeDesktop::user_minimize(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    w->minimized = true;
    w->focused = false;
    queue_window_event_locked(*w, window_event::Focused{false});
  }
}
void FakeDesktop::user_change_scale(const std::string& label, double scale) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    w->scale = scale;
    queue_window_event_locked(*w, window_event::ScaleFactorChanged{scale, w->inner});
  }
}
void FakeDesktop::pick_tray_item(const std::string& item_id) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  queue_locked([id = tray_->id, item_id](LoopClient& c) {
    c.on_tray_event(id, tray_event::MenuPicked{item_id});
  });
}
void FakeDesktop::click_tray(tray_event::Click click) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  queue_locked([id = tray_->id, click](LoopClient& c) { c.on_tray_event(id, click); });
}
void FakeDesktop::double_click_tray(tray_event::DoubleClick click) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  queue_locked([id = tray_->id, click](LoopClient& c) { c.on_tray_event(id, click); });
}
void FakeDesktop::press_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, s] : shortcuts_) {
    if (s == shortcut) {
      queue_locked([id](LoopClient& c) { c.on_shortcut(id, KeyState::Pressed); });
      queue_locked([id](LoopClient& c) { c.on_shortcut(id, KeyState::Released); });
    }
  }
}
void FakeDesktop::hold_shortcut_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.push_back(shortcut);
}
void FakeDesktop::second_start(SecondInstance start) {
  std::lock_guard lock(mutex_);
  queue_locked([start](LoopClient& c) { c.on_second_instance(start); });
}
void FakeDesktop::close_display() {
  std::lock_guard lock(mutex_);
  queue_locked([](LoopClient& c) { c.on_display_closed(); });
}
void FakeDesktop::set_other_instance_running(bool running) {
  std::lock_guard lock(mutex_);
  other_instance_ = running;
}
std::vector<SecondInstance> FakeDesktop::forwarded_starts() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

// ---- web-view double ---------------------------------------------------------------------

std::future<PageReply> FakeDesktop::invoke(const std::string& label, std::string command,
                                           std::string args_json) {
  auto promise = std::make_shared<std::promise<PageReply>>();
  auto future = promise->get_future();
  std::lock_guard lock(mutex_);
  Window* w = find_label_locked(label);
  if (w == nullptr) {
    promise->set_value(PageReply{false, "\"no such window\""});
    return future;
  }
  PageCall call{std::move(command), std::move(args_json), w->origin, label};
  // The answer counts as activity until it comes: a test waiting for idle waits for it too.
  activity_->enter();
  auto answered = std::make_shared<std::once_flag>();
  PageAnswer answer = [promise, answered, activity = activity_](bool ok, std::string json) {
    std::call_once(*answered, [&] {
      promise->set_value(PageReply{ok, std::move(json)});
      activity->leave();
    });
  };
  queue_locked([id = w->id, call = std::move(call), answer](LoopClient& c) mutable {
    c.on_page_call(id, std::move(call), answer);
  });
  return future;
}

std::vector<PageEvent> FakeDesktop::page_events(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_label_locked(label);
  return w == nullptr ? std::vector<PageEvent>{} : w->events;
}

std::vector<std::string> FakeDesktop::channel_messages(const std::string& label,
                                                       std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_label_locked(label);
  if (w == nullptr) return {};
  const auto it = w->channels.find(channel);
  return it == w->channels.end() ? std::vector<std::string>{} : it->second;
}

std::optional<AssetResponse> FakeDesktop::fetch_asset(const std::string& path) const {
  AssetResponder responder;
  {
    std::lock_guard lock(mutex_);
    responder = assets_;
  }
  if (!responder) return std::nullopt;
  return responder(AssetRequest{path});
}

// ---- what the desktop shows --------------------------------------------------------------

std::optional<FakeWindow> FakeDesktop::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_label_locked(label);
  if (w == nullptr) return std::nullopt;
  return static_cast<const FakeWindow&>(*w);
}
std::vector<std::string> FakeDesktop::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, w] : windows_) out.push_back(w.options.label);
  return out;
}
std::optional<FakeTray> FakeDesktop::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}
std::vector<ShownDialog> FakeDesktop::dialogs() const {
  std::lock_guard lock(mutex_);
  std::vector<ShownDialog> out;
  for (const auto& d : dialogs_) out.push_back(ShownDialog{d->dialog, d->answered});
  return out;
}
bool FakeDesktop::answer_dialog(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  for (auto& d : dialogs_) {
    if (d->answered) continue;
    d->answered = true;
    activity_->enter();  // until the answer has been handled
    dialog_threads_.emplace_back([d, answer, activity = activity_] {
      d->answer(answer);
      activity->leave();
    });
    return true;
  }
  return false;
}
void FakeDesktop::script_save_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}
std::vector<SaveDialog> FakeDesktop::save_dialogs() const {
  std::lock_guard lock(mutex_);
  return save_dialogs_;
}
std::vector<std::pair<std::string, std::string>> FakeDesktop::error_boxes() const {
  std::lock_guard lock(mutex_);
  return error_boxes_;
}
std::vector<Notification> FakeDesktop::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}
std::vector<std::string> FakeDesktop::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::vector<Shortcut> FakeDesktop::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<Shortcut> out;
  for (const auto& [id, s] : shortcuts_) out.push_back(s);
  return out;
}
std::optional<std::vector<std::string>> FakeDesktop::restarted_with() const {
  std::lock_guard lock(mutex_);
  return restarted_with_;
}
bool FakeDesktop::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// ---- the loop ----------------------------------------------------------------------------

void FakeDesktop::run(LoopClient& client) {
  std::unique_lock lock(mutex_);
  running_ = true;
  quit_ = false;
  lock.unlock();
  client.on_wake();
  lock.lock();
  // What the system raised comes before a wake: the events a call caused are delivered before
  // the shell's next job.
  while (!quit_) {
    if (!pending_.empty()) {
      Callback next = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      next(client);
      next = nullptr;
      activity_->leave();
      lock.lock();
      continue;
    }
    if (wake_queued_) {
      wake_queued_ = false;
      lock.unlock();
      client.on_wake();
      activity_->leave();
      lock.lock();
      continue;
    }
    changed_.wait(lock, [&] { return quit_ || !pending_.empty() || wake_queued_; });
  }
  running_ = false;
  // What nobody will take any more.
  const std::size_t dropped = pending_.size() + (wake_queued_ ? 1 : 0);
  pending_.clear();
  wake_queued_ = false;
  lock.unlock();
  for (std::size_t i = 0; i < dropped; ++i) activity_->leave();
}

void FakeDesktop::wake() {
  std::lock_guard lock(mutex_);
  if (wake_queued_) return;
  wake_queued_ = true;
  activity_->enter();
  changed_.notify_all();
}

void FakeDesktop::quit() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("quit");
  quit_ = true;
  changed_.notify_all();
}

// ---- monitors ----------------------------------------------------------------------------

std::vector<Monitor> FakeDesktop::monitors() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "monitors", {})) return {};
  return monitors_;
}
std::optional<Monitor> FakeDesktop::primary_monitor() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "primary_monitor", {})) return std::nullopt;
  if (primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[primary_];
}

// ---- windows -----------------------------------------------------------------------------

Result<WindowId> FakeDesktop::create_window(const WindowOptions& options) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "create_window", options.label)) return std::unexpected(*e);
  if (find_label_locked(options.label) != nullptr) {
    return std::unexpected(Error{"a window with the label " + options.label + " exists"});
  }
  Window w;
  w.id = next_id_++;
  w.options = options;
  w.origin = default_origin_;
  w.frame = options.frameless ? Frame{} : default_frame_;
  w.first_move_shift = first_move_shift_;
  const Monitor m = primary_ < monitors_.size() ? monitors_[primary_] : Monitor{};
  w.position = options.position ? *options.position : m.work_area.position;
  w.inner = Size{physical(options.size.width, m.scale), physical(options.size.height, m.scale)};
  w.visible = options.visible;
  w.focused = options.visible;
  w.always_on_top = options.always_on_top;
  const WindowId id = w.id;
  windows_.emplace(id, std::move(w));
  return id;
}

Result<> FakeDesktop::show(WindowId id, bool focus) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, focus ? "show" : "show_inactive", id, &w); !r) return r;
  w->visible = true;
  if (focus && !w->focused) {
    w->focused = true;
    queue_window_event_locked(*w, window_event::Focused{true});
  }
  return {};
}
Result<> FakeDesktop::hide(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "hide", id, &w); !r) return r;
  w->visible = false;
  return {};
}
Result<> FakeDesktop::set_focus(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_focus", id, &w); !r) return r;
  if (!w->focused) {
    w->focused = true;
    queue_window_event_locked(*w, window_event::Focused{true});
  }
  return {};
}
Result<> FakeDesktop::minimize(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "minimize", id, &w); !r) return r;
  w->minimized = true;
  return {};
}
Result<> FakeDesktop::unminimize(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "unminimize", id, &w); !r) return r;
  w->minimized = false;
  return {};
}
Result<> FakeDesktop::close(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "close", id, &w); !r) return r;
  queue_window_event_locked(*w, window_event::CloseRequested{});
  return {};
}
Result<> FakeDesktop::destroy(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "destroy", id, &w); !r) return r;
  queue_window_event_locked(*w, window_event::Destroyed{});
  windows_.erase(id);
  return {};
}
Result<Position> FakeDesktop::outer_position(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "outer_position", id, &w); !r)
    return std::unexpected(r.error());
  return w->position;
}
Result<Size> FakeDesktop::inner_size(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "inner_size", id, &w); !r) return std::unexpected(r.error());
  return w->inner;
}
Result<Size> FakeDesktop::outer_size(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "outer_size", id, &w); !r) return std::unexpected(r.error());
  return Size{w->inner.width + w->frame.left + w->frame.right,
              w->inner.height + w->frame.top + w->frame.bottom};
}
Result<double> FakeDesktop::scale_factor(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "scale_factor", id, &w); !r) return std::unexpected(r.error());
  return scale_of_locked(*w);
}
Result<bool> FakeDesktop::is_minimized(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_minimized", id, &w); !r) return std::unexpected(r.error());
  return w->minimized;
}
Result<bool> FakeDesktop::is_maximized(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_maximized", id, &w); !r) return std::unexpected(r.error());
  return w->maximized;
}
Result<bool> FakeDesktop::is_visible(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_visible", id, &w); !r) return std::unexpected(r.error());
  return w->visible;
}
Result<bool> FakeDesktop::is_arranged(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_arranged", id, &w); !r) return std::unexpected(r.error());
  return w->arranged;
}
Result<std::optional<Monitor>> FakeDesktop::window_monitor(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "window_monitor", id, &w); !r) {
    return std::unexpected(r.error());
  }
  for (const auto& m : monitors_) {
    if (contains(m.rect, w->position)) return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}
Result<> FakeDesktop::set_position(WindowId id, Position position) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_position", id, &w); !r) return r;
  if (!w->moved_once) {
    w->moved_once = true;
    position.x += w->first_move_shift.x;
    position.y += w->first_move_shift.y;
  }
  w->position = position;
  queue_window_event_locked(*w, window_event::Moved{position});
  return {};
}
Result<> FakeDesktop::set_size(WindowId id, Size size) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_size", id, &w); !r) return r;
  w->inner = size;
  queue_window_event_locked(*w, window_event::Resized{size});
  return {};
}
Result<> FakeDesktop::set_always_on_top(WindowId id, bool on_top) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_always_on_top", id, &w); !r) return r;
  w->always_on_top = on_top;
  return {};
}
Result<> FakeDesktop::start_dragging(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "start_dragging", id, &w); !r) return r;
  ++w->drags;
  return {};
}
Result<> FakeDesktop::with_webview(WindowId id, const std::function<void(WebViewInfo)>& body) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "with_webview", id, &w); !r) return r;
  // A browser process and a native window of their own for every window.
  const WebViewInfo info{static_cast<std::uint32_t>(1000 + id), w, kFakeNativeWindowBase + id};
  lock.unlock();
  body(info);
  return {};
}

// ---- pages -------------------------------------------------------------------------------

Result<> FakeDesktop::emit_to_page(WindowId id, std::string_view event,
                                   std::string_view payload_json) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "emit_to_page", id, &w); !r) return r;
  w->events.push_back(PageEvent{std::string(event), std::string(payload_json)});
  return {};
}
Result<> FakeDesktop::send_to_channel(WindowId id, std::uint64_t channel,
                                      std::string_view message_json) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "send_to_channel", id, &w); !r) return r;
  w->channels[channel].emplace_back(message_json);
  return {};
}
void FakeDesktop::set_asset_responder(AssetResponder responder) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("set_asset_responder");
  assets_ = std::move(responder);
}

// ---- tray --------------------------------------------------------------------------------

Result<TrayId> FakeDesktop::create_tray(const TrayOptions& options) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "create_tray", options.id)) return std::unexpected(*e);
  if (tray_) return std::unexpected(Error{"a tray icon exists"});
  tray_ = FakeTray{next_id_++, options};
  return tray_->id;
}
Result<> FakeDesktop::set_tray_tooltip(TrayId tray, std::string_view tooltip) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_tray_tooltip", tooltip)) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  tray_->options.tooltip = tooltip;
  return {};
}
Result<> FakeDesktop::set_tray_icon(TrayId tray, const Image& icon) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_tray_icon", {})) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  tray_->options.icon = icon;
  return {};
}
Result<> FakeDesktop::set_tray_menu(TrayId tray, const std::vector<MenuItem>& menu) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_tray_menu", {})) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  tray_->options.menu = menu;
  return {};
}
Result<> FakeDesktop::set_menu_item_text(TrayId tray, std::string_view item_id,
                                         std::string_view text) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "set_menu_item_text", item_id)) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  for (auto& item : tray_->options.menu) {
    if (!item.separator && item.id == item_id) {
      item.text = text;
      return {};
    }
  }
  return std::unexpected(Error{"menu item not found"});
}
Result<> FakeDesktop::remove_tray(TrayId tray) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "remove_tray", {})) return std::unexpected(*e);
  if (!tray_ || tray_->id != tray) return std::unexpected(Error{"tray not found"});
  tray_.reset();
  return {};
}

// ---- dialogs, notifications --------------------------------------------------------------

Result<> FakeDesktop::show_message_dialog(const MessageDialog& dialog, DialogAnswerHandler answer) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "show_message_dialog", dialog.message)) {
    return std::unexpected(*e);
  }
  dialogs_.push_back(std::make_shared<PendingDialog>(PendingDialog{dialog, std::move(answer)}));
  return {};
}
Result<std::optional<std::filesystem::path>> FakeDesktop::save_dialog(const SaveDialog& dialog) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "save_dialog", dialog.file_name)) return std::unexpected(*e);
  save_dialogs_.push_back(dialog);
  if (save_answers_.empty()) return std::optional<std::filesystem::path>();
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}
void FakeDesktop::error_box(std::string_view title, std::string_view message) {
  std::unique_lock lock(mutex_);
  (void)enter_locked(lock, "error_box", title);
  error_boxes_.emplace_back(title, message);
}
Result<> FakeDesktop::notify(const Notification& notification) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "notify", notification.title)) return std::unexpected(*e);
  notifications_.push_back(notification);
  return {};
}

// ---- global shortcuts --------------------------------------------------------------------

std::expected<Shortcut, ShortcutError> FakeDesktop::parse_shortcut(std::string_view text) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "parse_shortcut", text)) {
    return std::unexpected(ShortcutError{ShortcutError::Kind::Invalid, e->message});
  }
  return parse_shortcut_text(text);
}
std::expected<ShortcutId, ShortcutError> FakeDesktop::register_shortcut(const Shortcut& shortcut) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "register_shortcut", shortcut_text(shortcut))) {
    return std::unexpected(ShortcutError{ShortcutError::Kind::Unavailable, e->message});
  }
  for (const auto& s : held_elsewhere_) {
    if (s == shortcut) {
      return std::unexpected(ShortcutError{ShortcutError::Kind::Taken, "held by another program"});
    }
  }
  for (const auto& [id, s] : shortcuts_) {
    if (s == shortcut) {
      return std::unexpected(ShortcutError{ShortcutError::Kind::Taken, "already registered"});
    }
  }
  const ShortcutId id = next_id_++;
  shortcuts_.emplace(id, shortcut);
  return id;
}
Result<> FakeDesktop::unregister_shortcut(ShortcutId shortcut) {
  std::unique_lock lock(mutex_);
  const auto it = shortcuts_.find(shortcut);
  if (auto e = enter_locked(lock, "unregister_shortcut",
                            it == shortcuts_.end() ? "?" : shortcut_text(it->second))) {
    return std::unexpected(*e);
  }
  if (shortcuts_.erase(shortcut) == 0) return std::unexpected(Error{"shortcut not registered"});
  return {};
}

// ---- opener, process ---------------------------------------------------------------------

Result<> FakeDesktop::open_url(std::string_view url) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "open_url", url)) return std::unexpected(*e);
  opened_.push_back("url " + std::string(url));
  return {};
}
Result<> FakeDesktop::open_path(const std::filesystem::path& path) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "open_path", path.string())) return std::unexpected(*e);
  opened_.push_back("path " + path.string());
  return {};
}
Result<> FakeDesktop::reveal_path(const std::filesystem::path& path) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "reveal_path", path.string())) return std::unexpected(*e);
  opened_.push_back("reveal " + path.string());
  return {};
}
Result<bool> FakeDesktop::acquire_single_instance(std::string_view identifier,
                                                  const SecondInstance& start) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "acquire_single_instance", identifier)) {
    return std::unexpected(*e);
  }
  if (!other_instance_) return true;
  forwarded_.push_back(start);
  return false;
}
std::vector<std::string> FakeDesktop::preferred_ui_languages() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "preferred_ui_languages", {})) return {};
  return languages_;
}
std::optional<std::filesystem::path> FakeDesktop::documents_folder() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "documents_folder", {})) return std::nullopt;
  return documents_;
}
std::optional<std::filesystem::path> FakeDesktop::executable_path() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "executable_path", {})) return std::nullopt;
  return executable_;
}
PackageKind FakeDesktop::package_kind() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "package_kind", {})) return PackageKind::Unknown;
  return package_kind_;
}
Result<> FakeDesktop::restart_process(const std::vector<std::string>& args) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "restart_process", {})) return std::unexpected(*e);
  restarted_with_ = args;
  return {};
}

}  // namespace quorel::platform::desktop
