#include "quorel/core/audio/samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel::core {

std::uint64_t samples_at_rate(base::Duration d, std::uint64_t rate) {
  using base::u128;
  constexpr u128 kMax = std::numeric_limits<std::uint64_t>::max();
  const u128 nanos = static_cast<u128>(d.secs()) * base::Duration::kNanosPerSec + d.subsec_nanos();
  // Under 2^94 nanoseconds, so the product fits 128 bits for any rate below 2^34.
  if (rate != 0 && nanos > std::numeric_limits<u128>::max() / rate) return static_cast<std::uint64_t>(kMax);
  const u128 count = nanos * rate / base::Duration::kNanosPerSec;
  return count > kMax ? static_cast<std::uint64_t>(kMax) : static_cast<std::uint64_t>(count);
}

base::Duration duration_of_samples(std::uint64_t count, std::uint64_t rate) {
  if (rate == 0) return base::Duration::max();
  // The remainder is below the rate, so its nanoseconds fit 64 bits for any rate below 2^34.
  return base::Duration(count / rate, static_cast<std::uint32_t>(count % rate *
                                                                 base::Duration::kNanosPerSec / rate));
}

bool holds_speech(std::span<const std::int16_t> block, std::uint16_t threshold) {
  return std::any_of(block.begin(), block.end(),
                     [threshold](std::int16_t s) { return is_speech_sample(s, threshold); });
}

float peak_of(const float* samples, std::size_t n) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::fabs(samples[i]);
    if (a > peak) peak = a;  // a not-a-number never compares greater
  }
  return peak;
}

}  // namespace quorel::core
