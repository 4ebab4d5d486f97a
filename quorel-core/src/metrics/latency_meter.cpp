/*
 * Measures the time from a speech mark to the first translated frame of a reply, and keeps the
 * last kHistory results in a ring for the median. The caller sets mark and speech_end; step()
 * clears both once a latency is taken or the wait is given up.
 */
#include "quorel/core/metrics/latency_meter.hpp"

#include <algorithm>
#include <utility>

namespace quorel::core {

std::optional<base::Duration> LatencyMeter::step(base::Instant now, bool translated) {
  if (speech_end && since(now, *speech_end) >= kGiveUp) mark = speech_end = std::nullopt;
  if (!translated) return std::nullopt;
  const base::OptInstant previous = std::exchange(last_arrival, now);
  // Arrivals at most kReplyGap apart belong to the same reply, so only its first frame can end a
  // measurement.
  if (previous && (now < *previous || since(now, *previous) <= kReplyGap)) return std::nullopt;
  if (!mark) return std::nullopt;

  const base::Duration latency = since(now, *mark);
  mark = speech_end = std::nullopt;
  if (count_ == kHistory) {
    first_ = (first_ + 1) % kHistory;
    --count_;
  }
  history_[(first_ + count_) % kHistory] = latency;
  ++count_;
  last_latency_ = latency;
  return latency;
}

std::optional<base::Duration> LatencyMeter::median() const {
  if (count_ == 0) return std::nullopt;
  std::array<base::Duration, kHistory> sorted{};
  for (std::size_t i = 0; i < count_; ++i) sorted[i] = history_[(first_ + i) % kHistory];
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
  // Takes the lower middle on even counts: index 1 of 4 values, index 2 of 5.
  const std::size_t index = (count_ + 1) / 2 - 1;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), end);
  return sorted[index];
}

}  // namespace quorel::core
