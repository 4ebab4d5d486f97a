#pragma once
// A virtual clock for tests of threads that wait on it (the audio stream threads). Besides moving
// time it knows each waiter's deadline, so a test can wait until its threads are really blocked
// (no waiter left whose deadline has already come) and then jump straight to the next deadline:
// every timed step of a thread then happens at exactly the instant it asked for.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "quorel/base/clock.hpp"

namespace quorel::testing {

class AudioTestClock final : public base::Clock {
 public:
  explicit AudioTestClock(base::Instant start = base::Duration::zero()) : now_(start) {}

  base::Instant elapsed() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  base::Instant deadline) const override;

  void advance(base::Duration d);
  void set(base::Instant t);

  // Waits in real time (bounded) until at least `n` threads wait on this clock with a deadline
  // still ahead. False when that did not happen in time.
  bool wait_blocked(std::size_t n, int real_limit_ms = 5000) const;
  // The earliest deadline ahead among the waiters; none when nobody waits for a time.
  std::optional<base::Instant> next_deadline() const;
  // wait_blocked(n), then moves the clock to the earliest deadline ahead (not beyond `limit`).
  // False when the threads did not block or nobody waits for a time.
  bool step(std::size_t n = 1, base::Duration limit = base::Duration::max());
  // Steps until the clock has moved by `d` (a last partial step lands exactly on it).
  bool run_for(base::Duration d, std::size_t n = 1);

 private:
  struct Waiter {
    std::condition_variable* cv;
    base::Instant deadline;
  };
  std::size_t blocked_locked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  base::Instant now_;
  mutable std::vector<Waiter> waiting_;
};

}  // namespace quorel::testing
