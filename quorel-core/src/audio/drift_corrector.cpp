#include "quorel/core/audio/drift_corrector.hpp"

#include <algorithm>
#include <cmath>

namespace quorel::core {

std::size_t DriftCorrector::read_frame(std::span<const float, kFrameSamples> frame,
                                       std::uint64_t queued,
                                       std::span<float, kDriftFrameSamples> out) {
  const float level = static_cast<float>(queued);
  estimate_ = has_estimate_ ? estimate_ + kSmoothing * (level - estimate_) : level;
  has_estimate_ = true;
  const float deviation = std::fabs(estimate_ - kTarget);

  const auto pass = [&] {
    std::copy(frame.begin(), frame.end(), out.begin());
    return kFrameSamples;
  };
  if (kQuietBand >= deviation) return pass();
  // A not-a-number sample counts as sound: better left alone than smeared by interpolation.
  const bool loud = std::any_of(frame.begin(), frame.end(), [](float x) {
    return std::isnan(x) || std::fabs(x) >= kLoudLevel;
  });
  if (loud && kLoudBand >= deviation) return pass();

  const std::size_t n = estimate_ > kTarget ? kFrameSamples - 1 : kFrameSamples + 1;
  const std::size_t last = kFrameSamples - 1;
  const std::size_t span = n - 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Linear interpolation on a grid that maps output 0 to input 0 and output n-1 to input 479.
    const std::size_t p = last * i;
    const std::size_t idx = p / span;
    const float frac = static_cast<float>(p % span) / static_cast<float>(span);
    const float a = frame[idx];
    const float b = frame[std::min(idx, last - 1) + 1];
    out[i] = a + (b - a) * frac;
  }
  estimate_ += static_cast<float>(n) - static_cast<float>(kFrameSamples);
  return n;
}

}  // namespace quorel::core
