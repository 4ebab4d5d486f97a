#include "quorel/audio/restart.hpp"

#include <algorithm>
#include <limits>

namespace quorel::audio {

std::optional<base::Duration> RestartSeries::on_failure(base::Instant now) {
  if (!first_failure_) first_failure_ = now;
  if (attempts_ < std::numeric_limits<std::uint32_t>::max()) ++attempts_;
  if (attempts_ > kMostReopens || since(now, *first_failure_) >= kSeriesLimit) return std::nullopt;
  // 250 ms × 2^(attempt − 1); from the sixth attempt on the 5 s cap holds anyway.
  const std::uint32_t doublings = std::min<std::uint32_t>(attempts_ - 1, 5);
  return std::min(kFirstBackoff.saturating_mul(std::uint64_t{1} << doublings), kLongestBackoff);
}

}  // namespace quorel::audio
