// The binding's main loop thread.

#include <algorithm>

#include "pulse_impl.hpp"
#include "quorel/base/thread.hpp"

namespace quorel::platform::coreaudio::pulse {

// Runs libpulse's loop on its own thread with the mutex held throughout, except inside the poll
// hook installed here, so other threads get in only while the loop is polling. Events signalled by
// callbacks collect in due_ and go out from that hook, once the lock is released.
MainLoop::MainLoop() : loop_(pa_mainloop_new()) {
  if (loop_ != nullptr) pa_mainloop_set_poll_func(loop_, &MainLoop::poll, this);
}

MainLoop::~MainLoop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      pa_mainloop_quit(loop_, 0);
    }
    // Joined with the lock released, since the thread must take it again after its poll before it
    // can leave run.
    thread_.join();
  }
  if (loop_ != nullptr) pa_mainloop_free(loop_);
}

bool MainLoop::start() {
  if (loop_ == nullptr) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void MainLoop::run() {
  base::set_current_thread_name("quorel-pulse");
  thread_id_.store(std::this_thread::get_id());
  std::lock_guard lock(mutex_);
  int result = 0;
  pa_mainloop_run(loop_, &result);
}

pa_mainloop_api* MainLoop::api() const { return pa_mainloop_get_api(loop_); }

bool MainLoop::in_thread() const { return thread_id_.load() == std::this_thread::get_id(); }

void MainLoop::lock() { mutex_.lock(); }
void MainLoop::unlock() { mutex_.unlock(); }

void MainLoop::signal(const std::shared_ptr<PulseEvent>& event) {
  if (!event) return;
  if (!in_thread()) {
    event->signal();
    return;
  }
  // The event is auto-reset, so one signal per poll does for several requests.
  if (std::find(due_.begin(), due_.end(), event) == due_.end()) due_.push_back(event);
}

// The loop holds its lock all along but in here.
int MainLoop::poll(pollfd* fds, unsigned long count, int timeout, void* self) {
  auto* l = static_cast<MainLoop*>(self);
  // waking_ is empty here, so the swap leaves due_ empty for the callbacks that follow this poll.
  l->waking_.swap(l->due_);
  l->mutex_.unlock();
  for (const auto& event : l->waking_) event->signal();
  l->waking_.clear();
  const int result = ::poll(fds, count, timeout);
  l->mutex_.lock();
  return result;
}

}  // namespace quorel::platform::coreaudio::pulse
