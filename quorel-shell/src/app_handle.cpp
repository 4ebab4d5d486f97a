// AppHandle: states, jobs and tasks, windows, emits and channels, the tray and dialogs, from any
// thread.
#include "quorel/shell/app.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"

namespace quorel::shell {

// ---- AppHandle ----------------------------------------------------------------------------

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  // emplace does not replace: the first value of a type stays, and a second one is refused with
  // false.
  std::lock_guard lock(core_->state_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

// The shared pointer keeps the value alive after the lock is gone. Null means that nothing was
// managed under this type.
std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  const auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

bool AppHandle::post(Job job) const { return core_->post(std::move(job)); }
bool AppHandle::on_loop_thread() const { return core_->on_loop(); }

// Runs the job on the loop and blocks until it has run or has been dropped. True means that it ran
// to its end; false covers a refused post and a job dropped unrun.
bool AppHandle::post_and_wait_job(Job job) const {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool ran = false;
  };
  // Marks the wait done when the job is released, run or not: a job dropped by the exit wakes
  // its waiter too.
  struct Signal {
    std::shared_ptr<Wait> wait;
    ~Signal() {
      if (!wait) return;
      std::lock_guard lock(wait->mutex);
      // Set under the mutex, so the waiter cannot test done, miss the notify and then sleep for
      // good.
      wait->done = true;
      wait->done_cv.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
  // Held by shared_ptr so that moving the closure about does not fire the destructor; it fires
  // once, when the last owner goes. It is moved into the closure below, since a copy kept here
  // would hold off the signal and the wait would never end.
  auto signal = std::make_shared<Signal>();
  signal->wait = wait;
  const bool posted =
      core_->post([job = std::move(job), signal = std::move(signal), wait]() mutable {
        job();
        std::lock_guard lock(wait->mutex);
        wait->ran = true;
      });
  if (!posted) return false;
  std::unique_lock lock(wait->mutex);
  wait->done_cv.wait(lock, [&] { return wait->done; });
  return wait->ran;
}

void AppHandle::exit(int code) const { core_->request_exit(code); }

// Asks the loop to end and start the application again. When the loop has ended or is already
// exiting, the restart happens right here and the call does not return.
void AppHandle::restart() const {
  bool gone = false;
  {
    std::lock_guard lock(core_->loop_mutex);
    core_->restart_requested = true;
    gone = core_->ended || core_->exiting;
  }
  if (gone) {
    // Nobody would take the request: start again now, without returning.
    (void)core_->desktop->restart_process(core_->args);
    // _Exit runs no exit handlers and no static destructors, so the log must be flushed by hand.
    base::log::flush();
    std::_Exit(0);
  }
  core_->request_exit(kRestartExitCode);
}

void AppHandle::release_before_exit() const {
  (void)post_and_wait([this] {
    // Works on a copy of the labels, as destroying a window may change windows. Each one is looked
    // up again, since it may have gone in the meantime.
    for (const auto& label : window_labels()) {
      if (auto w = window(label)) (void)w->destroy();
    }
    std::optional<pd::TrayId> tray;
    {
      std::lock_guard lock(core_->registry_mutex);
      // Emptied before the icon is removed, so a tray change that runs later finds no tray and
      // leaves the desktop alone.
      tray = std::exchange(core_->tray, std::nullopt);
    }
    if (tray) (void)core_->desktop->remove_tray(*tray);
  });
}

namespace {

struct ScopedJob {
  // Built when the job is spawned, not when it starts, so it also covers the time in the queue.
  // Members are destroyed in reverse order, so job and what it captured go first and the scope
  // last.
  base::ActivityScope scope;
  Job job;
  void operator()() { job(); }
};

}  // namespace

bool AppHandle::spawn(Job job) const {
  if (!core_->workers) return false;
  return core_->workers->spawn(
      ScopedJob{base::ActivityScope(core_->activity.get()), std::move(job)});
}

bool AppHandle::spawn_blocking(Job job) const {
  if (!core_->blocking) return false;
  return core_->blocking->spawn(
      ScopedJob{base::ActivityScope(core_->activity.get()), std::move(job)});
}

pd::Desktop& AppHandle::desktop() const { return *core_->desktop; }
const Context& AppHandle::context() const { return core_->context; }

// Two layers of result: an empty outer one means that the loop is gone, the inner one carries the
// window or the reason for the refusal. The options are captured by reference, which holds because
// the caller waits.
std::expected<Window, std::string> AppHandle::create_window(
    const pd::WindowOptions& options) const {
  auto r = post_and_wait([&]() -> std::expected<Window, std::string> {
    // Test and creation sit in one loop job, so two threads asking for the same label are taken
    // one after the other and the second is refused.
    if (core_->live_window(options.label)) {
      return std::unexpected("a window with the label " + options.label + " exists");
    }
    auto id = core_->desktop->create_window(options);
    if (!id) return std::unexpected(id.error().message);
    {
      std::lock_guard lock(core_->registry_mutex);
      core_->windows[*id].label = options.label;
    }
    return Window(*this, *id, options.label);
  });
  if (!r) return std::unexpected(loop_gone().message);
  return *r;
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  const auto id = core_->live_window(label);
  if (!id) return std::nullopt;
  return Window(*this, *id, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(core_->registry_mutex);
  std::vector<std::string> out;
  for (const auto& [id, w] : core_->windows) {
    if (!w.destroyed) out.push_back(w.label);
  }
  return out;
}

// Success means queued, not delivered. The name is checked here, so a bad one comes back to the
// caller at once; the payload is passed on as it is, and must already be JSON.
std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 std::string payload_json) const {
  if (!valid_event_name(event)) return std::unexpected("invalid event name");
  // Holds core_ rather than this, and copies the event name, because the job may run after the
  // handle and the caller's text are gone.
  if (!core_->post([core = core_, event = std::string(event), payload = std::move(payload_json)] {
        core->deliver_emit(std::nullopt, event, payload);
      })) {
    return std::unexpected(loop_gone().message);
  }
  return {};
}

// A label that no live window has is no error: the job finds no target and does nothing.
// Application listeners are left out too.
std::expected<void, std::string> AppHandle::emit_to(std::string_view label, std::string_view event,
                                                    std::string payload_json) const {
  if (!valid_event_name(event)) return std::unexpected("invalid event name");
  if (!core_->post(
          [core = core_, label = std::string(label), event = std::string(event),
           payload = std::move(payload_json)] { core->deliver_emit(label, event, payload); })) {
    return std::unexpected(loop_gone().message);
  }
  return {};
}

void AppHandle::listen(std::string event, AppEventHandler handler) const {
  std::lock_guard lock(core_->registry_mutex);
  core_->app_listeners.emplace(std::move(event), std::move(handler));
}

std::expected<void, std::string> AppHandle::create_tray(const pd::TrayOptions& options) const {
  auto r = post_and_wait([&]() -> std::expected<void, std::string> {
    {
      std::lock_guard lock(core_->registry_mutex);
      if (core_->tray) return std::unexpected(std::string("a tray icon exists"));
    }
    auto id = core_->desktop->create_tray(options);
    if (!id) return std::unexpected(id.error().message);
    // Stored after the desktop has agreed, so a failed attempt leaves the place free for another.
    std::lock_guard lock(core_->registry_mutex);
    core_->tray = *id;
    return {};
  });
  if (!r) return std::unexpected(loop_gone().message);
  return *r;
}

// Copy on write: an event already queued holds the old list and goes through it undisturbed, while
// the next event sees the new one. tray_handlers must never be null, as it is read through here.
void AppHandle::on_tray_event(TrayEventHandler handler) const {
  std::lock_guard lock(core_->registry_mutex);
  auto list = std::make_shared<std::vector<TrayEventHandler>>(*core_->tray_handlers);
  list->push_back(std::move(handler));
  core_->tray_handlers = std::move(list);
}

namespace {

// Queues a change to the tray icon. The tray is looked up when the job runs, not when it is
// posted, and without one nothing happens; so true means queued, and a failed change shows up in
// the log alone.
template <class F>
bool post_tray(const std::shared_ptr<Core>& core, F f) {
  return core->post([core, f = std::move(f)] {
    std::optional<pd::TrayId> tray;
    {
      std::lock_guard lock(core->registry_mutex);
      tray = core->tray;
    }
    if (!tray) return;
    if (auto r = f(*core->desktop, *tray); !r) {
      base::log::warn(kLogTarget, "shell: tray change failed: {}", r.error().message);
    }
  });
}

}  // namespace

bool AppHandle::set_tray_tooltip(std::string tooltip) const {
  return post_tray(core_, [tooltip = std::move(tooltip)](pd::Desktop& d, pd::TrayId t) {
    return d.set_tray_tooltip(t, tooltip);
  });
}
bool AppHandle::set_tray_menu(std::vector<pd::MenuItem> menu) const {
  return post_tray(core_, [menu = std::move(menu)](pd::Desktop& d, pd::TrayId t) {
    return d.set_tray_menu(t, menu);
  });
}
bool AppHandle::set_tray_item_text(std::string item_id, std::string text) const {
  return post_tray(
      core_, [item_id = std::move(item_id), text = std::move(text)](pd::Desktop& d, pd::TrayId t) {
        return d.set_menu_item_text(t, item_id, text);
      });
}
bool AppHandle::set_tray_icon(pd::Image icon) const {
  return post_tray(core_, [icon = std::move(icon)](pd::Desktop& d, pd::TrayId t) {
    return d.set_tray_icon(t, icon);
  });
}

std::optional<pd::TrayId> AppHandle::tray_id() const {
  std::lock_guard lock(core_->registry_mutex);
  return core_->tray;
}

void AppHandle::show_message_dialog(pd::MessageDialog dialog, DialogAnswerHandler answer) const {
  // The shell keeps the handler; the desktop gets only a way back to it, so that an open dialog
  // does not keep the application alive.
  std::uint64_t id = 0;
  {
    std::lock_guard lock(core_->registry_mutex);
    id = core_->next_dialog++;
    core_->dialogs.emplace(id, std::move(answer));
  }
  const auto answer_once = [weak = std::weak_ptr<Core>(core_), id](pd::DialogAnswer a) {
    const auto core = weak.lock();
    if (!core) return;
    DialogAnswerHandler handler;
    {
      std::lock_guard lock(core->registry_mutex);
      const auto it = core->dialogs.find(id);
      if (it == core->dialogs.end()) return;  // answered already
      // Moved out and erased under one lock, so of two answers, even from two threads, just the
      // first finds the handler. It then runs unlocked and may open another dialog itself.
      handler = std::move(it->second);
      core->dialogs.erase(it);
    }
    guarded([&] { handler(a); });
  };
  const auto answer_closed = [this, answer_once] {
    // No dialog, so no answer would ever come: answer it as closed, off the loop thread.
    if (!spawn([answer_once] { answer_once(pd::DialogAnswer::Closed); })) {
      // Without a worker to take the job, a thread of its own does. It holds a weak pointer to the
      // core, so being detached does not keep the application alive.
      std::thread([answer_once] { answer_once(pd::DialogAnswer::Closed); }).detach();
    }
  };
  auto shown = post_and_wait([&] {
    auto r = core_->desktop->show_message_dialog(dialog, answer_once);
    if (!r) {
      base::log::warn(kLogTarget, "shell: message dialog could not be shown: {}",
                      r.error().message);
      answer_closed();
    }
  });
  if (!shown) answer_closed();  // the loop is gone: nobody will show it
}

// Goes straight to the desktop on the calling thread, without the loop, and holds the caller until
// it returns.
pd::Result<std::optional<std::filesystem::path>> AppHandle::save_dialog(
    const pd::SaveDialog& dialog) const {
  return core_->desktop->save_dialog(dialog);
}

void AppHandle::error_box(std::string_view title, std::string_view message) const {
  core_->desktop->error_box(title, message);
}

bool AppHandle::notify(pd::Notification notification) const {
  return core_->post([core = core_, n = std::move(notification)] {
    if (auto r = core->desktop->notify(n); !r) {
      base::log::warn(kLogTarget, "shell: notification failed: {}", r.error().message);
    }
  });
}

std::expected<pd::Shortcut, pd::ShortcutError> AppHandle::parse_shortcut(
    std::string_view text) const {
  auto r = post_and_wait([&] { return core_->desktop->parse_shortcut(text); });
  if (!r) {
    return std::unexpected(
        pd::ShortcutError{pd::ShortcutError::Kind::Unavailable, loop_gone().message});
  }
  return *r;
}

std::expected<void, pd::ShortcutError> AppHandle::register_shortcut(const pd::Shortcut& shortcut,
                                                                    ShortcutHandler pressed) const {
  auto r = post_and_wait([&]() -> std::expected<void, pd::ShortcutError> {
    // is_registered takes registry_mutex itself, so it must be called before the lock below.
    if (is_registered(shortcut)) {
      return std::unexpected(
          pd::ShortcutError{pd::ShortcutError::Kind::Taken, "already registered here"});
    }
    auto id = core_->desktop->register_shortcut(shortcut);
    if (!id) return std::unexpected(id.error());
    std::lock_guard lock(core_->registry_mutex);
    core_->shortcuts.emplace(*id, ShortcutEntry{shortcut, std::move(pressed)});
    return {};
  });
  if (!r) {
    return std::unexpected(
        pd::ShortcutError{pd::ShortcutError::Kind::Unavailable, loop_gone().message});
  }
  return *r;
}

pd::Result<> AppHandle::unregister_shortcut(const pd::Shortcut& shortcut) const {
  auto r = post_and_wait([&]() -> pd::Result<> {
    std::optional<pd::ShortcutId> id;
    {
      std::lock_guard lock(core_->registry_mutex);
      for (const auto& [sid, e] : core_->shortcuts) {
        if (e.shortcut == shortcut) id = sid;
      }
    }
    if (!id) return std::unexpected(pd::Error{"shortcut not registered"});
    auto done = core_->desktop->unregister_shortcut(*id);
    // The entry goes when the desktop has let go of the shortcut. On failure it stays, so a
    // shortcut that is still held keeps its handler.
    if (done) {
      std::lock_guard lock(core_->registry_mutex);
      core_->shortcuts.erase(*id);
    }
    return done;
  });
  if (!r) return std::unexpected(loop_gone());
  return *r;
}

bool AppHandle::is_registered(const pd::Shortcut& shortcut) const {
  std::lock_guard lock(core_->registry_mutex);
  for (const auto& [id, e] : core_->shortcuts) {
    if (e.shortcut == shortcut) return true;
  }
  return false;
}

// This and the calls below go straight to the desktop on the caller's thread.
pd::Result<> AppHandle::open_url(std::string_view url) const {
  return core_->desktop->open_url(url);
}
pd::Result<> AppHandle::open_path(const std::filesystem::path& path) const {
  return core_->desktop->open_path(path);
}
pd::Result<> AppHandle::reveal_path(const std::filesystem::path& path) const {
  return core_->desktop->reveal_path(path);
}
std::vector<pd::Monitor> AppHandle::monitors() const { return core_->desktop->monitors(); }
std::optional<pd::Monitor> AppHandle::primary_monitor() const {
  return core_->desktop->primary_monitor();
}
std::vector<std::string> AppHandle::preferred_ui_languages() const {
  return core_->desktop->preferred_ui_languages();
}
std::optional<std::filesystem::path> AppHandle::documents_folder() const {
  return core_->desktop->documents_folder();
}
std::optional<std::filesystem::path> AppHandle::executable_path() const {
  return core_->desktop->executable_path();
}
pd::PackageKind AppHandle::package_kind() const { return core_->desktop->package_kind(); }

}  // namespace quorel::shell
