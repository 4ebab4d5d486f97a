#include "quorel/base/blocking_pool.hpp"

#include <algorithm>

#include "quorel/base/clock.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"

namespace quorel::base {

BlockingPool::BlockingPool(std::string thread_name, std::size_t max_threads, Duration keep_alive,
                           std::string log_target, std::string start_failure)
    : thread_name_(std::move(thread_name)),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      keep_alive_(keep_alive),
      log_target_(std::move(log_target)),
      start_failure_(std::move(start_failure)) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::spawn(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  if (idle_ > 0) {
    changed_.notify_one();
    return true;
  }
  if (alive_ >= max_threads_) return true;  // the next free thread takes it
  reap_locked();
  auto thread = base::spawn(thread_name_, kStack2MiB, [this] { run(); });
  if (!thread) {
    // Without a new thread the job waits for a running one; with none at all it cannot run.
    if (alive_ == 0) queue_.pop_back();
    log::warn(log_target_, "{}", start_failure_);
    return alive_ > 0;
  }
  ++alive_;
  handles_.push_back(std::move(*thread));
  return true;
}

void BlockingPool::shutdown() {
  std::vector<JoinHandle> handles;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    handles.swap(handles_);
  }
  changed_.notify_all();
  for (auto& h : handles) h.join();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void BlockingPool::reap_locked() {
  std::erase_if(handles_, [](JoinHandle& h) {
    if (!h.is_finished()) return false;
    h.join();
    return true;
  });
}

void BlockingPool::run() {
  // Idle threads wait in real time: how long a spare thread stays is no behaviour of the tasks.
  const Clock& clock = *system_clock();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        report_caught(std::current_exception(), std::source_location::current());
      }
      job = nullptr;  // released before the lock is taken again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const OptInstant until = checked_add(clock.elapsed(), keep_alive_);
    if (until) {
      clock.wait_until(lock, changed_, *until);
    } else {
      changed_.wait(lock);
    }
    --idle_;
    if (queue_.empty() && !stopping_ && reached(until, clock.elapsed())) break;
  }
  --alive_;
}

}  // namespace quorel::base
