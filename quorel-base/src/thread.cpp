/*
 * Starts named threads and hands out handles that join when destroyed. spawn() and the new thread
 * share a State by shared_ptr, so either side may finish first. An exception from the body is
 * caught in thread_main, marked as a failure and passed to report_caught(), and join() returns the
 * outcome.
 */
#include "quorel/base/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "quorel/base/panic.hpp"

namespace quorel::base {

namespace {

thread_local std::string t_name;
// Taken during static initialisation, which normally runs on the main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();

// Linux allows 16 bytes including the terminator and refuses longer names, so the system name is
// cut while t_name keeps it whole.
constexpr std::size_t kSystemNameMax = 15;

void name_system_thread(std::string_view name) {
  std::string cut(name.substr(0, kSystemNameMax));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace

struct JoinHandle::State {
  std::string name;
  std::function<void()> body;
  std::source_location where;
  pthread_t thread{};
  std::atomic<bool> finished{false};
  bool failed = false;  // written by the thread before `finished`, read after join
};

std::string_view current_thread_name() { return t_name; }

void set_current_thread_name(std::string_view name) {
  t_name.assign(name);
  name_system_thread(name);
}

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

std::string current_thread_label() {
  if (!t_name.empty()) return t_name;
  return is_main_thread() ? "main" : "unnamed";
}

namespace {

void* thread_main(void* arg) {
  // The thread keeps its own reference; the handle may already be gone (detached).
  std::shared_ptr<JoinHandle::State> state(
      std::move(*static_cast<std::shared_ptr<JoinHandle::State>*>(arg)));
  delete static_cast<std::shared_ptr<JoinHandle::State>*>(arg);
  set_current_thread_name(state->name);
  try {
    // Moved into a local so that whatever the body captured is destroyed on this thread before
    // finished is set.
    auto body = std::move(state->body);
    body();
  } catch (...) {
    state->failed = true;
    report_caught(std::current_exception(), state->where);
  }
  // Pairs with the acquire in is_finished(), so a caller who sees true also sees what the body
  // wrote.
  state->finished.store(true, std::memory_order_release);
  return nullptr;
}

}  // namespace

// A stack_size of 0 keeps the system default. On failure the error carries the pthread code, and
// no thread is left running.
std::expected<JoinHandle, SpawnError> spawn(std::string name, std::size_t stack_size,
                                            std::function<void()> body,
                                            std::source_location where) {
  auto state = std::make_shared<JoinHandle::State>();
  state->name = std::move(name);
  state->body = std::move(body);
  state->where = where;

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(SpawnError{rc});
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(SpawnError{rc});
    }
  }
  // pthread_create passes a plain pointer, so the reference travels in a heap-allocated
  // shared_ptr. thread_main deletes it; if no thread started, it is deleted here.
  auto* arg = new std::shared_ptr<JoinHandle::State>(state);
  const int rc = pthread_create(&state->thread, &attr, &thread_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return std::unexpected(SpawnError{rc});
  }
  JoinHandle h;
  h.state_ = std::move(state);
  return h;
}

JoinHandle::JoinHandle(JoinHandle&& o) noexcept : state_(std::move(o.state_)) {}

JoinHandle& JoinHandle::operator=(JoinHandle&& o) noexcept {
  if (this != &o) {
    // The thread already held is joined first, so assigning can block until it ends.
    if (state_) join();
    state_ = std::move(o.state_);
  }
  return *this;
}

// Blocks until the thread is done, unless it was joined or detached before.
JoinHandle::~JoinHandle() {
  if (state_) join();
}

// True if the body ended without an exception, false if it threw or the handle is empty. The state
// is moved out, so a second join() returns false.
bool JoinHandle::join() {
  if (!state_) return false;
  auto state = std::move(state_);
  if (pthread_equal(state->thread, pthread_self())) {
    // A thread cannot join itself; let it run out on its own.
    pthread_detach(state->thread);
    return true;
  }
  pthread_join(state->thread, nullptr);
  return !state->failed;
}

void JoinHandle::detach() {
  if (!state_) return;
  pthread_detach(state_->thread);
  state_.reset();
}

bool JoinHandle::is_finished() const {
  // Also false after join() or detach(), as the handle no longer has a state.
  return state_ && state_->finished.load(std::memory_order_acquire);
}

const std::string& JoinHandle::name() const {
  // Gives an empty handle something to refer to that outlives the call.
  static const std::string kNone;
  return state_ ? state_->name : kNone;
}

}  // namespace quorel::base
