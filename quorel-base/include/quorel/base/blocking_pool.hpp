#pragma once
// Threads for blocking work. A job runs on an idle thread, or on a new one while fewer than
// `max_threads` exist (else it waits its turn); a thread idle for `keep_alive` ends.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "quorel/base/thread.hpp"
#include "quorel/base/time.hpp"

namespace quorel::base {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  // A thread that cannot start is logged at Warn with `log_target` and `start_failure`.
  BlockingPool(std::string thread_name, std::size_t max_threads, Duration keep_alive,
               std::string log_target = "quorel_base::blocking_pool",
               std::string start_failure = "blocking thread could not start");
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Any thread. False once the pool is shut down (the job is dropped unrun).
  bool spawn(Job job);
  // Takes no more jobs, lets the queued and running ones finish and joins every thread.
  // Not from one of the pool's own threads.
  void shutdown();

  std::size_t threads() const;

 private:
  void run();
  void reap_locked();

  const std::string thread_name_;
  const std::size_t max_threads_;
  const Duration keep_alive_;
  const std::string log_target_;
  const std::string start_failure_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
  std::vector<JoinHandle> handles_;
};

}  // namespace quorel::base
