#pragma once
// A mutex that remembers a panic of its holder: a guard destroyed while an exception unwinds marks
// the mutex poisoned for good. Each user decides what a poisoned lock means for it.

#include <exception>
#include <mutex>
#include <optional>

namespace quorel::audio {

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& o) noexcept : m_(o.m_), unwinding_(o.unwinding_) { o.m_ = nullptr; }
    ~Guard() {
      if (m_ == nullptr) return;
      if (std::uncaught_exceptions() > unwinding_) m_->poisoned_ = true;
      m_->mutex_.unlock();
    }
    // True when an earlier holder panicked.
    bool poisoned() const { return m_->poisoned_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& m) : m_(&m), unwinding_(std::uncaught_exceptions()) {}
    PoisonMutex* m_;
    int unwinding_;
  };

  // Waits for the lock.
  Guard lock() {
    mutex_.lock();
    return Guard(*this);
  }
  // The lock if it is free right now.
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return Guard(*this);
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace quorel::audio
