#pragma once
// A Clock that moves only when a test advances it. Threads waiting on it wake when the time they
// wait for is reached. It knows each waiter's deadline, so a test can wait until its threads are
// really blocked (no waiter left whose deadline has already come) and then jump straight to the
// next deadline: every timed step of a thread then happens at exactly the instant it asked for.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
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
  // The waiters on `cv` count as running from here until they wait again.
  void notify_all(std::condition_variable& cv) const override;

  void advance(Duration d);
  void set(Instant t);

  // Threads currently blocked in a timed wait on this clock.
  std::size_t waiters() const;
  // Blocks (in real time, bounded by `real_limit_ms`) until at least `n` threads wait on this
  // clock. False when that did not happen in time.
  bool wait_for_waiters(std::size_t n, int real_limit_ms = 5000) const;
  // Like wait_for_waiters, but only counts once no waiter's deadline has already come.
  bool wait_blocked(std::size_t n, int real_limit_ms = 5000) const;
  // The earliest deadline ahead among the waiters; none when nobody waits for a time.
  std::optional<Instant> next_deadline() const;
  // wait_blocked(n), then moves the clock to the earliest deadline ahead (not beyond `limit`).
  // False when the threads did not block or nobody waits for a time.
  bool step(std::size_t n = 1, Duration limit = Duration::max());
  // Steps until the clock has moved by `d` (a last partial step lands exactly on it).
  bool run_for(Duration d, std::size_t n = 1);

 private:
  struct Waiter {
    std::condition_variable* cv;
    Instant deadline;
    bool woken = false;  // notified, not yet back from its wait
  };
  std::size_t blocked_locked() const;
  std::optional<Instant> next_deadline_locked() const;
  void notify_all_locked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable waiters_changed_;
  Instant now_;
  mutable std::vector<Waiter> waiting_;
};

}  // namespace quorel::testing
