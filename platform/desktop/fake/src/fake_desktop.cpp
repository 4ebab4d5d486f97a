/*
 * Keeps the state of an in-memory desktop that tests script and then inspect. Test-side setters
 * and getters take mutex_ briefly, while platform calls go through enter_locked, which logs the
 * call and applies any scripted fault before the call does its work. Events for the loop are not
 * delivered directly: queue_locked stores them as callbacks on a LoopClient and counts each as
 * activity. Methods ending in _locked expect the caller to hold mutex_ already. Getters return
 * copies, so a test can examine a result while other threads go on changing the desktop.
 */
#include "quorel/platform/desktop/fake_desktop.hpp"

#include <cmath>

#include "quorel/platform/desktop/shortcut_text.hpp"
#include "fake_helpers.hpp"

namespace quorel::platform::desktop {

namespace {

Error not_found() { return Error{"window not found"}; }

}  // namespace

// Starts with one monitor at scale 1.0, so monitor_of_locked has a real entry to return before a
// test calls set_monitors.
FakeDesktop::FakeDesktop() {
  monitors_.push_back(
      Monitor{"primary", Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1040}}, 1.0});
}

// Hangs are released first because a dialog thread may itself be held in a hanging call, and
// joining it would then never finish. The threads are swapped out under the lock but joined
// without it, since an answer handler that calls back into the desktop needs mutex_ to complete.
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
// An unknown label is ignored. Calls that invoke has already queued keep the origin they were
// built with.
void FakeDesktop::set_page_origin(const std::string& label, Origin origin) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) w->origin = origin;
}
// A value overrides the monitor's scale and nullopt returns the window to it. No event is queued
// here, unlike in user_change_scale.
void FakeDesktop::set_window_scale(const std::string& label, std::optional<double> scale) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) w->scale = scale;
}
void FakeDesktop::set_arranged(const std::string& label, bool arranged) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) w->arranged = arranged;
}

// Replaces an earlier fault for the same call name and restarts its count, so Nth counts from this
// point on.
void FakeDesktop::fault(const std::string& call, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[call] = std::move(fault);
  fault_calls_[call] = 0;
}
// A call already held by a Hang stays held, because its wait ends only when release_hangs changes
// the generation.
void FakeDesktop::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}
// Hang faults are erased before the generation moves on, so a released caller that makes the same
// call again is not caught a second time. Other kinds of fault stay in place.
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
// Log entries have the form "call subject", so the prefix "open_" counts both open_url and
// open_path, and a longer prefix can pin down the subject as well. An empty prefix counts the
// whole log.
std::size_t FakeDesktop::count_calls(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : calls_) n += c.starts_with(prefix) ? 1 : 0;
  return n;
}

// Common entry of the platform calls. It takes the unique_lock itself because a Hang has to give
// up mutex_ while it waits; callers must therefore look up again, after it returns, anything they
// found before. The call is logged before the fault is examined, so failed and hanging calls
// appear in the log too. nullopt means carry on.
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
      // The message is copied out first, because erasing the entry destroys the fault that f
      // refers to.
      Error e{f.message};
      faults_.erase(it);
      return e;
    }
    case Fault::Kind::Always:
      return Error{f.message};
    // With nth 3, calls one and two pass, and the third fails and removes the fault, so the fourth
    // passes again. Counting starts at 1, so an nth of 0 does not match the first call or those
    // after it.
    case Fault::Kind::Nth:
      if (n == f.nth) {
        Error e{f.message};
        faults_.erase(it);
        return e;
      }
      return std::nullopt;
    case Fault::Kind::Hang: {
      // Waiting for a changed generation rather than for a flag means that the notify in
      // queue_locked, or a spurious wake-up, does not end the hang: a caller that came in at
      // generation 4 leaves once it is 5. release_hangs erases the fault meanwhile, so f and it
      // must not be used after the wait.
      const std::uint64_t generation = hang_generation_;
      changed_.wait(lock, [&] { return hang_generation_ != generation; });
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The first lookup only supplies the label for the log, with "?" for an unknown id. A scripted
// fault therefore wins over "window not found". out is written only on success, and the pointer is
// good only while the lock is held and the window exists.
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

// Activity is entered at queueing time, before the callback can be seen in pending_, so there is
// no gap in which the desktop looks idle with work waiting.
void FakeDesktop::queue_locked(Callback callback) {
  activity_->enter();
  pending_.push_back(std::move(callback));
  changed_.notify_all();
}

// Captures the id and not the window, which may be gone by the time the callback runs.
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

// ---- what the desktop shows --------------------------------------------------------------

std::optional<FakeWindow> FakeDesktop::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_label_locked(label);
  if (w == nullptr) return std::nullopt;
  // Copies just the FakeWindow part, leaving the extra bookkeeping of Window behind.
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
// Answers the oldest open dialog and returns false if none is open. Answered dialogs stay in the
// list so that dialogs() can still report them.
bool FakeDesktop::answer_dialog(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  for (auto& d : dialogs_) {
    if (d->answered) continue;
    d->answered = true;
    activity_->enter();  // until the answer has been handled
    // The handler runs on its own thread, without mutex_, so it may call the desktop. The thread
    // holds its own references to the dialog and the activity counter, and the destructor joins
    // it.
    dialog_threads_.emplace_back([d, answer, activity = activity_] {
      d->answer(answer);
      activity->leave();
    });
    return true;
  }
  return false;
}
// Answers are used in the order they were scripted, one for each save_dialog call that succeeds.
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

}  // namespace quorel::platform::desktop
