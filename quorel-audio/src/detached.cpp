#include "quorel/audio/detached.hpp"

#include <algorithm>

namespace quorel::audio {

using namespace base::literals;

namespace {
// How often a waiting starter looks again.
constexpr base::Duration kDetachedPoll = 20_ms;
}  // namespace

bool DetachedRegistry::wait_for_detached(std::string_view key) {
  const base::Instant deadline = clock_->elapsed() + kDetachedWait;
  for (;;) {
    {
      auto guard = mutex_.lock();
      if (guard.poisoned()) return true;
      const base::Instant now = clock_->elapsed();
      std::erase_if(entries_, [&](const Entry& e) {
        return e.finished->load(std::memory_order_acquire) ||
               (e.key == key && since(now, e.since) >= kDetachedExpiry);
      });
      if (std::none_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.key == key; })) {
        return true;
      }
    }
    const base::Instant now = clock_->elapsed();
    if (now >= deadline) return false;
    clock_->sleep_for(std::min(since(deadline, now), kDetachedPoll));
  }
}

void DetachedRegistry::register_detached(std::string_view key,
                                         std::shared_ptr<const std::atomic<bool>> finished) {
  auto guard = mutex_.lock();
  if (guard.poisoned()) return;
  entries_.push_back({std::string(key), std::move(finished), clock_->elapsed()});
}

}  // namespace quorel::audio
