#pragma once
// The injectable time base. Every reading of the time and every timed wait goes through a Clock, so
// tests run in virtual time (testing/FakeClock) and never sleep.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "quorel/base/time.hpp"

namespace quorel::base {

class Clock {
 public:
  virtual ~Clock() = default;

  // Time since the clock's start.
  virtual Instant elapsed() const = 0;

  // Blocks on `cv` (whose mutex `lock` holds) until it is notified or the clock reaches
  // `deadline`; may also return spuriously. Callers re-check their condition and the time.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          Instant deadline) const = 0;
  // Wakes the waiters on `cv`. Whoever wakes threads that wait through the clock goes through
  // this, so that a clock that keeps track of its waiters knows they are running again.
  virtual void notify_all(std::condition_variable& cv) const { cv.notify_all(); }

  // Sleeps until the clock reaches `deadline`.
  void sleep_until(Instant deadline) const;
  void sleep_for(Duration d) const { sleep_until(elapsed() + d); }

  // Waits on `cv` until `pred()` holds or the deadline passes; answers `pred()`.
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  Pred pred) const {
    while (!pred()) {
      if (elapsed() >= deadline) return pred();
      wait_until(lock, cv, deadline);
    }
    return true;
  }
  // Waits on `cv` until `pred()` holds; never times out.
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred pred) const {
    wait_until(lock, cv, Duration::max(), pred);
  }
};

// The monotonic system clock, measured from the moment it was made.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  Instant elapsed() const override;
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  Instant deadline) const override;

 private:
  std::chrono::steady_clock::time_point start_;
};

// One process-wide steady clock, for code that has no clock handed in.
const std::shared_ptr<Clock>& system_clock();

}  // namespace quorel::base
