#pragma once
// A gate that a fake operation passes through: while it is closed, callers block until the test
// opens it. Lets a test hold a service call on one thread while another thread runs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorel::testing {

class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  // Called by the fake: blocks while the gate is closed.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !closed_; });
    --waiting_;
  }
  // Test side: waits (in real time, bounded) until `n` callers are held at the gate.
  bool wait_held(std::size_t n = 1, int real_limit_ms = 5000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(real_limit_ms),
                        [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace quorel::testing
