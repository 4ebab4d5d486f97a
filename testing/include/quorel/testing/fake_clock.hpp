#pragma once
// A Clock that moves only when a test advances it. Threads waiting on it wake when the time they
// wait for is reached; `wait_for_waiters` lets a test advance only once they are waiting.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "quorel/base/clock.hpp"

namespace quorel::testing {

using base::Duration;
using base::Instant;

class FakeClock final : public base::Clock {
 public:
  explicit FakeClock(Instant start = Duration::zero()) : now_(start) {}

  Instant elapsed() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  Instant deadline) const override;

  void advance(Duration d);
  void set(Instant t);

  // Threads currently blocked in a timed wait on this clock.
  std::size_t waiters() const;
  // Blocks (in real time, bounded by `real_limit_ms`) until at least `n` threads wait on this
  // clock. False when that did not happen in time.
  bool wait_for_waiters(std::size_t n, int real_limit_ms = 5000) const;

 private:
  void notify_all_locked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  Instant now_;
  mutable std::vector<std::condition_variable*> waiting_;
};

}  // namespace quorel::testing
