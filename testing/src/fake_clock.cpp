#include "quorel/testing/fake_clock.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quorel::testing {

using base::Duration;
using base::Instant;

namespace {
// A notify can slip in between a waiter's registration and its wait; the waiter then looks at the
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
    waiting_.push_back({&cv, deadline, false});
  }
  waiters_changed_.notify_all();
  cv.wait_for(lock, kRecheck);
  {
    std::lock_guard g(mutex_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [&](const Waiter& w) { return w.cv == &cv && w.deadline == deadline; });
    if (it != waiting_.end()) waiting_.erase(it);
  }
  waiters_changed_.notify_all();
}

void FakeClock::notify_all(std::condition_variable& cv) const {
  {
    std::lock_guard lock(mutex_);
    for (auto& w : waiting_) {
      if (w.cv == &cv) w.woken = true;
    }
  }
  cv.notify_all();
}

void FakeClock::notify_all_locked() const {
  for (auto& w : waiting_) {
    w.woken = true;
    w.cv->notify_all();
  }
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

std::size_t FakeClock::blocked_locked() const {
  // A waiter whose deadline has come, or that was woken, is about to run again: the threads are
  // not settled.
  for (const auto& w : waiting_) {
    if (w.deadline <= now_ || w.woken) return 0;
  }
  return waiting_.size();
}

bool FakeClock::wait_blocked(std::size_t n, int real_limit_ms) const {
  std::unique_lock lock(mutex_);
  return waiters_changed_.wait_for(lock, std::chrono::milliseconds(real_limit_ms),
                                   [&] { return blocked_locked() >= n; });
}

std::optional<Instant> FakeClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  return next_deadline_locked();
}

std::optional<Instant> FakeClock::next_deadline_locked() const {
  std::optional<Instant> next;
  for (const auto& w : waiting_) {
    if (w.deadline > now_ && w.deadline != Duration::max() && (!next || w.deadline < *next)) {
      next = w.deadline;
    }
  }
  return next;
}

bool FakeClock::step(std::size_t n, Duration limit) {
  // The settled waiters and the deadline to move to are read under one hold of the lock: a waiter
  // that looks at the time again in between would leave no deadline, or a stale one.
  std::unique_lock lock(mutex_);
  if (!waiters_changed_.wait_for(lock, std::chrono::milliseconds(5000),
                                 [&] { return blocked_locked() >= n; })) {
    return false;
  }
  const auto next = next_deadline_locked();
  if (!next) return false;
  now_ = std::min(*next, checked_add(now_, limit).value_or(Duration::max()));
  notify_all_locked();
  return true;
}

bool FakeClock::run_for(Duration d, std::size_t n) {
  const Instant end = elapsed() + d;
  while (elapsed() < end) {
    if (!step(n, since(end, elapsed()))) return false;
  }
  return true;
}

}  // namespace quorel::testing
