/*
 * Drives the shell's event loop and the life of its shared Core, from building through running to
 * release. Other threads put jobs, events and exit requests into queues under `loop_mutex`, and
 * the desktop's wake brings the loop thread into `pump`, which takes them out and runs them
 * without holding that lock. An exit moves through two flags: `exiting` refuses new jobs while the
 * Exit handler still runs, then `ended` stops the pump for good. `build` has to come before `run`,
 * and `release` comes last, emptying what may hold handles back to the Core. Each queued item is
 * entered in the optional activity counter and left again once it has run or been dropped.
 */
#include "quorel/shell/app.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"

namespace quorel::shell {

namespace {

constexpr std::size_t kMaxBlockingThreads = 64;

constexpr base::Duration kBlockingKeepAlive = base::Duration::from_secs(10);

// Workers stay for the life of the shell.
constexpr base::Duration kWorkerKeepAlive = base::Duration::max();

// Invalid UTF-8 is replaced instead of making `dump` throw, which matters because `reject` is also
// reached from a destructor and a noexcept assignment. Quotes are escaped, so the text a"b becomes
// "a\"b".
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// ---- Responder ----------------------------------------------------------------------------

Responder::Responder(pd::PageAnswer answer) : answer_(std::move(answer)) {}
// The exchange empties the source, so that its destructor does not reject the call that now
// belongs to this object.
Responder::Responder(Responder&& o) noexcept : answer_(std::exchange(o.answer_, nullptr)) {}
Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    // The call this object still held would lose its only answer when overwritten, so it is
    // rejected first.
    if (answer_) reject("the command was dropped without an answer");
    answer_ = std::exchange(o.answer_, nullptr);
  }
  return *this;
}
Responder::~Responder() {
  if (answer_) reject("the command was dropped without an answer");
}
void Responder::resolve(std::string json) {
  // The answer is taken out before it is called, so a second `resolve` or `reject` finds nothing
  // and does nothing, and the destructor stays silent.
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
  // The job holds only a weak reference: a strong one would sit in the Core's own queue and keep
  // the Core alive. True means that the message was queued, not that the page got it.
  return core->post([core_w = core_, window = window_, id = id_, json = std::move(json)] {
    if (const auto c = core_w.lock()) (void)c->desktop->send_to_channel(window, id, json);
  });
}

std::optional<Channel> Invocation::channel(std::string_view value_json) const {
  // Parsing without exceptions turns malformed text into a discarded value, which fails the object
  // test. {"__quorelChannel": 7} gives channel 7; a negative or fractional id, or a second key
  // beside it, gives none.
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
    // Tested under the same lock that `handle_exit_request` holds to set `exiting` and empty the
    // queue, so a job is either refused here or dropped there, never left behind with its waiter.
    if (exiting || ended) return false;
    if (activity) activity->enter();
    jobs.push_back(std::move(job));
  }
  desktop->wake();
  return true;
}

// Does not wake the desktop; the event stays queued until the next pump.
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
    // The outer optional tells whether a request was taken, the inner one is its exit code, which
    // may itself be none.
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
        // With one event and two jobs queued, a woken pump runs the event and the first job, then
        // stops here and wakes the desktop for the second.
        wake_again = !jobs.empty();
        break;
      }
    }
    if (exit_request) {
      handle_exit_request(*exit_request);
    } else {
      guarded(next);
      // Destroys the job's captures before the activity counter is left, so the shell does not
      // count as idle while they still exist.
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
  // Nothing has changed up to here, so a prevented exit leaves the loop and its queued jobs as
  // they were.
  if (requested.exit_prevented) return;
  // Decided: from here on posts are refused, and queued jobs (with their waiters) are dropped.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(loop_mutex);
    exiting = true;
    exit_code = code.value_or(0);
    dropped.swap(jobs);
  }
  // Destroyed outside the lock, since a capture's destructor may run code that posts again and
  // would need the same mutex.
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
    // Set only after the Exit handler returned; events and exit requests it raised are dropped
    // below without being delivered.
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

// ---- Builder, App -------------------------------------------------------------------------

Builder::Builder(std::shared_ptr<pd::Desktop> desktop) : core_(std::make_shared<Core>()) {
  core_->desktop = std::move(desktop);
  core_->self = core_;
}
Builder::~Builder() {
  // After a successful `build` the Core has moved to the App and this is null. Otherwise, as after
  // a failed set-up hook, the Builder still has to release it.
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
  // Set before the set-up hook, so that `post_and_wait` inside the hook runs its job directly
  // instead of waiting for a loop that has not started.
  c.loop_thread = std::this_thread::get_id();
  if (c.second_instance) {
    auto first = c.desktop->acquire_single_instance(
        c.context.identifier, pd::SecondInstance{c.args, c.working_directory});
    // A guard that fails only logs a warning and the start goes on; only a clear "not the first"
    // ends it, before any pool is made or the hook runs.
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

// Handlers, jobs and states may hold handles to this Core, a cycle that reference counting alone
// would not end. The containers are swapped into locals under their locks and destroyed when the
// function returns, with no lock held.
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
    // Ready is delivered directly, before the desktop's loop starts, so the handler sees it ahead
    // of anything queued during set-up.
    if (c.run_handler) guarded([&] { c.run_handler(app, ready); });
  }
  c.desktop->run(c);
  std::lock_guard lock(c.loop_mutex);
  // Also covers a desktop loop that returned without an exit request: later posts are refused.
  c.ended = true;
  return c.exit_code;
}

}  // namespace quorel::shell
