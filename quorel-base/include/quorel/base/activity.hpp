#pragma once
// A count of work that is queued or running, shared by the parts of a system that hand work to
// each other, so that a test can wait until all of them are idle instead of sleeping. Whoever
// hands on work counts the new piece before it uncounts its own, so zero means nothing is left.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorel::base {

class Activity {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (count_ > 0) --count_;
    changed_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0; });
  }
  // Until at least `n` pieces are counted (a test's way to know that work got queued).
  void wait_at_least(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= n; });
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// Counts one piece of work for as long as it lives. Null: counts nothing.
class ActivityScope {
 public:
  ActivityScope() = default;
  explicit ActivityScope(Activity* activity) : activity_(activity) {
    if (activity_ != nullptr) activity_->enter();
  }
  ActivityScope(ActivityScope&& o) noexcept : activity_(o.activity_) { o.activity_ = nullptr; }
  ActivityScope& operator=(ActivityScope&& o) noexcept {
    if (this != &o) {
      reset();
      activity_ = o.activity_;
      o.activity_ = nullptr;
    }
    return *this;
  }
  ~ActivityScope() { reset(); }
  void reset() {
    if (activity_ != nullptr) activity_->leave();
    activity_ = nullptr;
  }

 private:
  Activity* activity_ = nullptr;
};

}  // namespace quorel::base
