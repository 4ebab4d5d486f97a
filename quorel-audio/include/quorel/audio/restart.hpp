#pragma once
// The restart series of a stream thread: after each failure a back-off of 250 ms doubling up to
// 5 s, and giving up at the 20th failure of a series or once 60 s have passed since its first.

#include <cstdint>
#include <optional>

#include "quorel/base/time.hpp"

namespace quorel::audio {

inline constexpr base::Duration kFirstBackoff = base::Duration::from_millis(250);
inline constexpr base::Duration kLongestBackoff = base::Duration::from_secs(5);
inline constexpr std::uint32_t kMostReopens = 19;  // the 20th failure gives up
inline constexpr base::Duration kSeriesLimit = base::Duration::from_secs(60);
// A run this long starts a fresh series at its next failure.
inline constexpr base::Duration kHealthyRun = base::Duration::from_secs(10);

class RestartSeries {
 public:
  // Records a failure at `now`: the back-off before the next attempt, or nothing when the series
  // gives up.
  std::optional<base::Duration> on_failure(base::Instant now);
  void reset() { *this = RestartSeries(); }
  std::uint32_t attempts() const { return attempts_; }

 private:
  std::uint32_t attempts_ = 0;
  std::optional<base::Instant> first_failure_;
};

}  // namespace quorel::audio
