/*
 * Splits sent samples at frame boundaries and keeps one peak per frame number, so a chunk that
 * covers parts of frames still gives levels per frame.
 */
#include "quorel/core/pipeline/sent_levels.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorel::core {

void SentLevels::record(std::span<const std::int16_t> samples, std::uint64_t start) {
  std::uint64_t position = start;
  while (!samples.empty()) {
    // With frames of 160 samples, a start of 300 takes 20 samples for frame 1 and then goes on
    // with frame 2.
    const std::uint64_t to_boundary = kFrame16k - position % kFrame16k;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to_boundary, samples.size()));
    int largest = 0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(static_cast<int>(samples[i])));
    const SentPoint point{position / kFrame16k, static_cast<float>(largest) / 32768.0f};
    // The previous run ended inside this frame, so the two peaks are joined.
    if (count_ > 0 && points_[count_ - 1].frame == point.frame) {
      points_[count_ - 1].peak = std::max(points_[count_ - 1].peak, point.peak);
    } else if (count_ < kMaxPoints) {
      points_[count_++] = point;
    }
    samples = samples.subspan(n);
    position += n;
  }
}

}  // namespace quorel::core
