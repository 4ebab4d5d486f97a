#include "quorel/shell/app.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"

namespace quorel::shell {

namespace {

constexpr std::string_view kLogTarget = "quorel_shell::app";
constexpr std::size_t kMaxBlockingThreads = 64;
constexpr base::Duration kBlockingKeepAlive = base::Duration::from_secs(10);
// Workers stay for the life of the shell.
constexpr base::Duration kWorkerKeepAlive = base::Duration::max();

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Runs `body`, reporting a fault as a panic of the loop thread instead of ending the loop.
template <class F>
void guarded(F&& body) {
  try {
    body();
  } catch (...) {
    base::report_caught(std::current_exception(), std::source_location::current());
  }
}

pd::Error loop_gone() { return pd::Error{"the event loop is gone"}; }

}  // namespace

// ---- Responder ----------------------------------------------------------------------------

Responder::Responder(pd::PageAnswer answer) : answer_(std::move(answer)) {}
Responder::Responder(Responder&& o) noexcept : answer_(std::exchange(o.answer_, nullptr)) {}
Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    if (answer_) reject("the command was dropped without an answer");
    answer_ = std::exchange(o.answer_, nullptr);
  }
  return *this;
}
Responder::~Responder() {
  if (answer_) reject("the command was dropped without an answer");
}
void Responder::resolve(std::string json) {
  if (auto a = std::exchange(answer_, nullptr)) a(true, std::move(json));
}
void Responder::reject(std::string_view message) { reject_json(json_string(message)); }
void Responder::reject_json(std::string json) {
  if (auto a = std::exchange(answer_, nullptr)) a(false, std::move(json));
}

// ---- Channel ------------------------------------------------------------------------------

bool Channel::send(std::string json) const {
  const auto core = core_.lock();
  if (!core) return false;
  return core->post([core_w = core_, window = window_, id = id_, json = std::move(json)] {
    if (const auto c = core_w.lock()) (void)c->desktop->send_to_channel(window, id, json);
  });
}

std::optional<Channel> Invocation::channel(std::string_view value_json) const {
  const auto v = nlohmann::json::parse(value_json, nullptr, false);
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto it = v.find(std::string(kChannelKey));
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return Channel(app.core(), window_id, it->get<std::uint64_t>());
}

// ---- the loop -----------------------------------------------------------------------------

bool Core::post(Job job) {
  {
    std::lock_guard lock(loop_mutex);
    if (exiting || ended) return false;
    if (activity) activity->enter();
    jobs.push_back(std::move(job));
  }
  desktop->wake();
  return true;
}

void Core::queue_event(Job event) {
  std::lock_guard lock(loop_mutex);
  if (activity) activity->enter();
  events.push_back(std::move(event));
}

void Core::request_exit(std::optional<int> code) {
  {
    std::lock_guard lock(loop_mutex);
    if (ended) return;
    if (activity) activity->enter();
    exit_requests.push_back(code);
  }
  desktop->wake();
}

void Core::pump(bool run_job) {
  if (pumping) return;  // a nested loop of the desktop: the outer pump goes on
  pumping = true;
  // Events and exit requests all, then one job (only when woken for jobs); with more jobs left
  // the desktop is woken again, so that what it raised during the job (a Moved after a move)
  // comes before the next one.
  bool job_done = !run_job;
  bool wake_again = false;
  for (;;) {
    Job next;
    std::optional<std::optional<int>> exit_request;
    {
      std::lock_guard lock(loop_mutex);
      if (ended) break;
      if (!events.empty()) {
        next = std::move(events.front());
        events.pop_front();
      } else if (!exit_requests.empty()) {
        exit_request = exit_requests.front();
        exit_requests.pop_front();
      } else if (!jobs.empty() && !job_done) {
        next = std::move(jobs.front());
        jobs.pop_front();
        job_done = true;
      } else {
        wake_again = !jobs.empty();
        break;
      }
    }
    if (exit_request) {
      handle_exit_request(*exit_request);
    } else {
      guarded(next);
      next = nullptr;
    }
    if (activity) activity->leave();
  }
  pumping = false;
  if (wake_again) desktop->wake();
}

void Core::handle_exit_request(std::optional<int> code) {
  {
    std::lock_guard lock(loop_mutex);
    if (exiting) return;
  }
  AppHandle app = handle();
  RunEvent requested{RunEvent::Kind::ExitRequested, code};
  if (run_handler) guarded([&] { run_handler(app, requested); });
  if (requested.exit_prevented) return;
  // Decided: from here on posts are refused, and queued jobs (with their waiters) are dropped.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(loop_mutex);
    exiting = true;
    exit_code = code.value_or(0);
    dropped.swap(jobs);
  }
  for (auto& j : dropped) {
    j = nullptr;
    if (activity) activity->leave();
  }
  RunEvent exit{RunEvent::Kind::Exit, code};
  if (run_handler) guarded([&] { run_handler(app, exit); });
  std::deque<Job> late_events;
  std::size_t late_exits = 0;
  {
    std::lock_guard lock(loop_mutex);
    ended = true;
    late_events.swap(events);
    late_exits = exit_requests.size();
    exit_requests.clear();
  }
  for (auto& e : late_events) {
    e = nullptr;
    if (activity) activity->leave();
  }
  for (std::size_t i = 0; i < late_exits; ++i) {
    if (activity) activity->leave();
  }
  desktop->quit();
}

void Core::on_wake() { pump(true); }

// ---- window events ------------------------------------------------------------------------

void Core::on_window_event(pd::WindowId id, pd::WindowEvent event) {
  raise_window_event(id, std::move(event));
  pump();
}

void Core::raise_window_event(pd::WindowId id, pd::WindowEvent event) {
  std::shared_ptr<const std::vector<WindowEventHandler>> handlers;
  std::string label;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = windows.find(id);
    if (it == windows.end()) return;
    handlers = it->second.handlers;
    label = it->second.label;
  }
  const bool close_request = std::holds_alternative<pd::window_event::CloseRequested>(event);
  const bool destroyed = std::holds_alternative<pd::window_event::Destroyed>(event);
  queue_event([this, id, label, handlers, event, close_request, destroyed] {
    Window window(handle(), id, label);
    WindowEvent e{event};
    for (const auto& h : *handlers) guarded([&] { h(window, e); });
    if (close_request && !e.close_prevented) {
      (void)window.destroy();
    }
    if (destroyed) {
      bool none_left = false;
      {
        std::lock_guard lock(registry_mutex);
        windows.erase(id);
        none_left = windows.empty();
      }
      if (none_left) request_exit(std::nullopt);
    }
  });
}

std::optional<pd::WindowId> Core::live_window(std::string_view label) const {
  std::lock_guard lock(registry_mutex);
  for (const auto& [id, w] : windows) {
    if (!w.destroyed && w.label == label) return id;
  }
  return std::nullopt;
}

// ---- page calls ---------------------------------------------------------------------------

void Core::on_page_call(pd::WindowId id, pd::PageCall call, pd::PageAnswer answer) {
  // Taken first, so that a refused call's arguments are wiped as well.
  ArgumentText args(std::move(call.args_json));
  Responder responder(std::move(answer));
  std::string label;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = windows.find(id);
    if (it == windows.end() || it->second.destroyed) {
      responder.reject("the calling window is gone");
      pump();
      return;
    }
    label = it->second.label;
  }
  if (auto refused =
          context.authority.check(call.command, label, call.webview_label, call.origin)) {
    responder.reject(*refused);
    pump();
    return;
  }
  if (call.command.starts_with("plugin:")) {
    const std::string_view rest = std::string_view(call.command).substr(7);
    const std::size_t bar = rest.find('|');
    const std::string_view area = rest.substr(0, bar);
    const std::string_view command = bar == rest.npos ? std::string_view{} : rest.substr(bar + 1);
    shell_command(id, label, area, command, args.str(), std::move(responder));
    pump();
    return;
  }
  if (!invoke) {
    responder.reject("Command " + call.command + " not found");
    pump();
    return;
  }
  Invocation inv{std::move(call.command), std::move(args), label, handle(),
                 std::move(responder)};
  inv.window_id = id;
  guarded([&] { invoke(std::move(inv)); });
  pump();
}

void Core::shell_command(pd::WindowId id, const std::string& label, std::string_view area,
                         std::string_view command, const std::string& args_json,
                         Responder responder) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  const std::string key = "plugin:" + std::string(area) + "|" + std::string(command);
  if (area == "event") {
    if (command == "listen") {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        responder.reject("invalid args for plugin:event|listen: event is missing");
        return;
      }
      const std::string event = args["event"].get<std::string>();
      if (!valid_event_name(event)) {
        responder.reject("invalid event name");
        return;
      }
      std::uint64_t listener = 0;
      {
        std::lock_guard lock(registry_mutex);
        listener = next_listener++;
        windows[id].listeners.emplace(listener, event);
      }
      responder.resolve(std::to_string(listener));
      return;
    }
    if (command == "unlisten") {
      if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
        responder.reject("invalid args for plugin:event|unlisten: eventId is missing");
        return;
      }
      {
        std::lock_guard lock(registry_mutex);
        windows[id].listeners.erase(args["eventId"].get<std::uint64_t>());
      }
      responder.resolve("null");
      return;
    }
  } else if (area == "window") {
    Window window(handle(), id, label);
    pd::Result<> done;
    if (command == "close") {
      done = window.close();
    } else if (command == "minimize") {
      done = window.minimize();
    } else if (command == "start_dragging") {
      done = window.start_dragging();
    } else {
      responder.reject("Command " + key + " not found");
      return;
    }
    if (done) {
      responder.resolve("null");
    } else {
      responder.reject(done.error().message);
    }
    return;
  } else {
    responder.reject("plugin " + std::string(area) + " not found");
    return;
  }
  responder.reject("Command " + key + " not found");
}

void Core::deliver_emit(const std::optional<std::string>& label, const std::string& event,
                        const std::string& payload) {
  std::vector<pd::WindowId> targets;
  std::vector<AppEventHandler> own;
  {
    std::lock_guard lock(registry_mutex);
    for (const auto& [id, w] : windows) {
      if (w.destroyed || (label && w.label != *label)) continue;
      for (const auto& [l, name] : w.listeners) {
        if (name == event) {
          targets.push_back(id);
          break;
        }
      }
    }
    if (!label) {
      const auto [from, to] = app_listeners.equal_range(event);
      for (auto it = from; it != to; ++it) own.push_back(it->second);
    }
  }
  for (const pd::WindowId id : targets) {
    if (auto r = desktop->emit_to_page(id, event, payload); !r) {
      base::log::debug(kLogTarget, "shell: emit of {} failed: {}", event, r.error().message);
    }
  }
  for (const auto& h : own) guarded([&] { h(payload); });
}

// ---- tray, shortcuts, second start --------------------------------------------------------

void Core::on_tray_event(pd::TrayId, pd::TrayEvent event) {
  std::shared_ptr<const std::vector<TrayEventHandler>> handlers;
  {
    std::lock_guard lock(registry_mutex);
    handlers = tray_handlers;
  }
  queue_event([this, handlers, event] {
    AppHandle app = handle();
    for (const auto& h : *handlers) guarded([&] { h(app, event); });
  });
  pump();
}

void Core::on_shortcut(pd::ShortcutId id, pd::KeyState state) {
  std::optional<ShortcutEntry> entry;
  {
    std::lock_guard lock(registry_mutex);
    if (const auto it = shortcuts.find(id); it != shortcuts.end()) entry = it->second;
  }
  if (entry) {
    queue_event([this, entry = std::move(*entry), state] {
      AppHandle app = handle();
      if (entry.handler) guarded([&] { entry.handler(app, entry.shortcut, state); });
    });
  }
  pump();
}

void Core::on_second_instance(pd::SecondInstance start) {
  if (second_instance) {
    queue_event([this, handler = second_instance, start = std::move(start)] {
      AppHandle app = handle();
      guarded([&] { handler(app, start); });
    });
  }
  pump();
}

void Core::on_display_closed() {
  queue_event([this] {
    AppHandle app = handle();
    RunEvent closed{RunEvent::Kind::DisplayClosed, std::nullopt};
    if (run_handler) guarded([&] { run_handler(app, closed); });
  });
  pump();
}

// ---- AppHandle ----------------------------------------------------------------------------

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  const auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

bool AppHandle::post(Job job) const { return core_->post(std::move(job)); }
bool AppHandle::on_loop_thread() const { return core_->on_loop(); }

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
      wait->done = true;
      wait->done_cv.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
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
    base::log::flush();
    std::_Exit(0);
  }
  core_->request_exit(kRestartExitCode);
}

void AppHandle::release_before_exit() const {
  (void)post_and_wait([this] {
    for (const auto& label : window_labels()) {
      if (auto w = window(label)) (void)w->destroy();
    }
    std::optional<pd::TrayId> tray;
    {
      std::lock_guard lock(core_->registry_mutex);
      tray = std::exchange(core_->tray, std::nullopt);
    }
    if (tray) (void)core_->desktop->remove_tray(*tray);
  });
}

namespace {

struct ScopedJob {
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

std::expected<Window, std::string> AppHandle::create_window(
    const pd::WindowOptions& options) const {
  auto r = post_and_wait([&]() -> std::expected<Window, std::string> {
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

std::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                 std::string payload_json) const {
  if (!valid_event_name(event)) return std::unexpected("invalid event name");
  if (!core_->post([core = core_, event = std::string(event), payload = std::move(payload_json)] {
        core->deliver_emit(std::nullopt, event, payload);
      })) {
    return std::unexpected(loop_gone().message);
  }
  return {};
}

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
    std::lock_guard lock(core_->registry_mutex);
    core_->tray = *id;
    return {};
  });
  if (!r) return std::unexpected(loop_gone().message);
  return *r;
}

void AppHandle::on_tray_event(TrayEventHandler handler) const {
  std::lock_guard lock(core_->registry_mutex);
  auto list = std::make_shared<std::vector<TrayEventHandler>>(*core_->tray_handlers);
  list->push_back(std::move(handler));
  core_->tray_handlers = std::move(list);
}

namespace {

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
      handler = std::move(it->second);
      core->dialogs.erase(it);
    }
    guarded([&] { handler(a); });
  };
  const auto answer_closed = [this, answer_once] {
    // No dialog, so no answer would ever come: answer it as closed, off the loop thread.
    if (!spawn([answer_once] { answer_once(pd::DialogAnswer::Closed); })) {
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

// ---- Window -------------------------------------------------------------------------------

template <class T>
pd::Result<T> Window::on_loop(std::function<pd::Result<T>(pd::Desktop&)> call) const {
  auto r = app_.post_and_wait([&] { return call(app_.desktop()); });
  if (!r) return std::unexpected(loop_gone());
  return std::move(*r);
}

void Window::on_event(WindowEventHandler handler) const {
  const auto& core = app_.core();
  std::lock_guard lock(core->registry_mutex);
  const auto it = core->windows.find(id_);
  if (it == core->windows.end()) return;
  auto list = std::make_shared<std::vector<WindowEventHandler>>(*it->second.handlers);
  list->push_back(std::move(handler));
  it->second.handlers = std::move(list);
}

pd::Result<> Window::show(bool focus) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.show(id_, focus); });
}
pd::Result<> Window::hide() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.hide(id_); });
}
pd::Result<> Window::set_focus() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_focus(id_); });
}
pd::Result<> Window::minimize() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.minimize(id_); });
}
pd::Result<> Window::unminimize() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.unminimize(id_); });
}
pd::Result<> Window::close() const {
  // Raised by the shell itself, so that the page's close and the user's take the same road.
  return on_loop<void>([&](pd::Desktop&) -> pd::Result<> {
    const auto& core = app_.core();
    std::shared_ptr<const std::vector<WindowEventHandler>> handlers;
    {
      std::lock_guard lock(core->registry_mutex);
      const auto it = core->windows.find(id_);
      if (it == core->windows.end() || it->second.destroyed) {
        return std::unexpected(pd::Error{"window not found"});
      }
    }
    // Queued: delivered by the loop after the call that raised it.
    core->raise_window_event(id_, pd::window_event::CloseRequested{});
    core->desktop->wake();
    return {};
  });
}
pd::Result<> Window::destroy() const {
  return on_loop<void>([&](pd::Desktop& d) -> pd::Result<> {
    const auto& core = app_.core();
    {
      std::lock_guard lock(core->registry_mutex);
      const auto it = core->windows.find(id_);
      if (it == core->windows.end() || it->second.destroyed) {
        return std::unexpected(pd::Error{"window not found"});
      }
    }
    auto r = d.destroy(id_);
    if (r) {
      std::lock_guard lock(core->registry_mutex);
      if (const auto it = core->windows.find(id_); it != core->windows.end()) {
        it->second.destroyed = true;
      }
    }
    return r;
  });
}
pd::Result<pd::Position> Window::outer_position() const {
  return on_loop<pd::Position>([&](pd::Desktop& d) { return d.outer_position(id_); });
}
pd::Result<pd::Size> Window::inner_size() const {
  return on_loop<pd::Size>([&](pd::Desktop& d) { return d.inner_size(id_); });
}
pd::Result<pd::Size> Window::outer_size() const {
  return on_loop<pd::Size>([&](pd::Desktop& d) { return d.outer_size(id_); });
}
pd::Result<double> Window::scale_factor() const {
  return on_loop<double>([&](pd::Desktop& d) { return d.scale_factor(id_); });
}
pd::Result<bool> Window::is_minimized() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_minimized(id_); });
}
pd::Result<bool> Window::is_maximized() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_maximized(id_); });
}
pd::Result<bool> Window::is_visible() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_visible(id_); });
}
pd::Result<bool> Window::is_arranged() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_arranged(id_); });
}
pd::Result<std::optional<pd::Monitor>> Window::current_monitor() const {
  return on_loop<std::optional<pd::Monitor>>([&](pd::Desktop& d) { return d.window_monitor(id_); });
}
pd::Result<> Window::set_position(pd::Position position) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_position(id_, position); });
}
pd::Result<> Window::set_size(pd::Size inner_size) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_size(id_, inner_size); });
}
pd::Result<> Window::set_always_on_top(bool on_top) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_always_on_top(id_, on_top); });
}
pd::Result<> Window::start_dragging() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.start_dragging(id_); });
}
pd::Result<> Window::with_webview(std::function<void(pd::WebViewInfo)> body) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.with_webview(id_, body); });
}

// ---- Builder, App -------------------------------------------------------------------------

Builder::Builder(std::shared_ptr<pd::Desktop> desktop) : core_(std::make_shared<Core>()) {
  core_->desktop = std::move(desktop);
  core_->self = core_;
}
Builder::~Builder() {
  if (core_) core_->release();
}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::activity(std::shared_ptr<base::Activity> activity) {
  core_->activity = std::move(activity);
  return *this;
}
Builder& Builder::workers(std::size_t count) {
  core_->worker_count = std::max<std::size_t>(count, 1);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  core_->setup = std::move(hook);
  return *this;
}
Builder& Builder::single_instance(SecondInstanceHandler on_second_start) {
  core_->second_instance = std::move(on_second_start);
  return *this;
}
Builder& Builder::arguments(std::vector<std::string> args, std::string working_directory) {
  core_->args = std::move(args);
  core_->working_directory = std::move(working_directory);
  return *this;
}

std::expected<App, BuildError> Builder::build(Context context) {
  Core& c = *core_;
  c.context = std::move(context);
  c.loop_thread = std::this_thread::get_id();
  if (c.second_instance) {
    auto first = c.desktop->acquire_single_instance(
        c.context.identifier, pd::SecondInstance{c.args, c.working_directory});
    if (!first) {
      base::log::warn(kLogTarget, "shell: single instance guard failed: {}", first.error().message);
    } else if (!*first) {
      return std::unexpected(
          BuildError{BuildError::Kind::AlreadyRunning, "another instance is running"});
    }
  }
  if (c.context.assets) c.desktop->set_asset_responder(c.context.assets);
  c.workers = std::make_unique<base::BlockingPool>("quorel-shell", c.worker_count, kWorkerKeepAlive,
                                                   std::string(kLogTarget),
                                                   "shell: worker thread could not start");
  c.blocking = std::make_unique<base::BlockingPool>("quorel-shell", kMaxBlockingThreads,
                                                    kBlockingKeepAlive, std::string(kLogTarget),
                                                    "shell: blocking thread could not start");
  if (c.setup) {
    AppHandle app(core_);
    auto done = c.setup(app);
    if (!done) return std::unexpected(BuildError{BuildError::Kind::Setup, done.error()});
  }
  return App(std::move(core_));
}

App::~App() {
  if (core_) core_->release();
}

void Core::release() {
  // The pools end with their jobs, which may hold handles too.
  if (workers) workers->shutdown();
  if (blocking) blocking->shutdown();
  std::map<pd::WindowId, WindowEntry> old_windows;
  std::shared_ptr<const std::vector<TrayEventHandler>> old_tray;
  std::map<pd::ShortcutId, ShortcutEntry> old_shortcuts;
  std::multimap<std::string, AppEventHandler> old_listeners;
  std::map<std::uint64_t, DialogAnswerHandler> old_dialogs;
  {
    std::lock_guard lock(registry_mutex);
    old_dialogs.swap(dialogs);
    old_windows.swap(windows);
    old_tray =
        std::exchange(tray_handlers, std::make_shared<const std::vector<TrayEventHandler>>());
    old_shortcuts.swap(shortcuts);
    old_listeners.swap(app_listeners);
  }
  std::deque<Job> old_jobs, old_events;
  {
    std::lock_guard lock(loop_mutex);
    ended = true;
    old_jobs.swap(jobs);
    old_events.swap(events);
  }
  if (activity) {
    for (std::size_t i = 0; i < old_jobs.size() + old_events.size(); ++i) activity->leave();
  }
  std::unordered_map<std::type_index, std::shared_ptr<void>> old_states;
  {
    std::lock_guard lock(state_mutex);
    old_states.swap(states);
  }
  run_handler = nullptr;
  invoke = nullptr;
  setup = nullptr;
  second_instance = nullptr;
}

int App::run(RunEventHandler on_event) {
  Core& c = *core_;
  c.loop_thread = std::this_thread::get_id();
  c.run_handler = std::move(on_event);
  {
    AppHandle app(core_);
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
    if (c.run_handler) guarded([&] { c.run_handler(app, ready); });
  }
  c.desktop->run(c);
  std::lock_guard lock(c.loop_mutex);
  c.ended = true;
  return c.exit_code;
}

}  // namespace quorel::shell
