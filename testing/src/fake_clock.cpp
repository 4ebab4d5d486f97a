#include "quorel/testing/fake_clock.hpp"

#include <algorithm>
#include <chrono>

namespace quorel::testing {

namespace {
// A notify can slip in between the waiter's time check and its wait; the waiter then looks at the
// time again after this short real-time slice.
constexpr auto kRecheck = std::chrono::milliseconds(2);
}  // namespace

Instant FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           Instant deadline) const {
  {
    std::lock_guard g(mutex_);
    if (now_ >= deadline) return;
    waiting_.push_back(&cv);
  }
  waiters_changed_.notify_all();
  cv.wait_for(lock, kRecheck);
  {
    std::lock_guard g(mutex_);
    auto it = std::find(waiting_.begin(), waiting_.end(), &cv);
    if (it != waiting_.end()) waiting_.erase(it);
  }
  waiters_changed_.notify_all();
}

void FakeClock::notify_all_locked() const {
  for (auto* cv : waiting_) cv->notify_all();
}

void FakeClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  now_ = now_ + d;
  notify_all_locked();
}

void FakeClock::set(Instant t) {
  std::lock_guard lock(mutex_);
  now_ = t;
  notify_all_locked();
}

std::size_t FakeClock::waiters() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

bool FakeClock::wait_for_waiters(std::size_t n, int real_limit_ms) const {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, std::chrono::milliseconds(real_limit_ms),
                                   [&] { return waiting_.size() >= n; });
}

}  // namespace quorel::testing
