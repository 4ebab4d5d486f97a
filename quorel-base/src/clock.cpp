/*
 * Measures time as the span since the clock object was made and turns waiting for an instant into
 * condition-variable waits. A single wait may end early, so callers loop and check the time again,
 * as sleep_until does.
 */
#include "quorel/base/clock.hpp"

namespace quorel::base {

void Clock::sleep_until(Instant deadline) const {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  while (elapsed() < deadline) wait_until(lock, cv, deadline);
}

SteadyClock::SteadyClock() : start_(std::chrono::steady_clock::now()) {}

Instant SteadyClock::elapsed() const {
  const auto d = std::chrono::steady_clock::now() - start_;
  if (d.count() <= 0) return Duration::zero();
  return Duration::from_nanos(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
}

void SteadyClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Instant deadline) const {
  // Far deadlines are waited for in slices so the time point never overflows.
  constexpr Duration kLongestSlice = Duration::from_secs(3600);
  const Duration now = elapsed();
  if (now >= deadline) return;
  const Duration left = deadline - now;
  // With a deadline two hours away this returns after about 3600 s, still short of it.
  const Duration slice = left < kLongestSlice ? left : kLongestSlice;
  cv.wait_for(lock, std::chrono::nanoseconds(slice.as_nanos()));
}

// Callers share one start point; instants from clocks started at different moments could not be
// compared.
const std::shared_ptr<Clock>& system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace quorel::base
