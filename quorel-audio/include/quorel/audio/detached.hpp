#pragma once
// Stream threads that did not report their start in time are told to stop and set aside under
// their stream key; a new stream on the same key waits (up to 5 s) for such a thread to end, so two
// threads never hold one endpoint. An entry 30 s old no longer blocks anyone.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/audio/poison_mutex.hpp"
#include "quorel/base/clock.hpp"

namespace quorel::audio {

inline constexpr base::Duration kDetachedWait = base::Duration::from_secs(5);
inline constexpr base::Duration kDetachedExpiry = base::Duration::from_secs(30);

class DetachedRegistry {
 public:
  explicit DetachedRegistry(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

  // True when no abandoned thread of this key still runs, waiting up to 5 s for that. A poisoned
  // registry answers true.
  bool wait_for_detached(std::string_view key);
  // Sets a thread aside; a poisoned registry records nothing.
  void register_detached(std::string_view key, std::shared_ptr<const std::atomic<bool>> finished);

 private:
  friend struct DetachedRegistryTestAccess;
  struct Entry {
    std::string key;
    std::shared_ptr<const std::atomic<bool>> finished;
    base::Instant since;
  };

  std::shared_ptr<const base::Clock> clock_;
  PoisonMutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};

}  // namespace quorel::audio
