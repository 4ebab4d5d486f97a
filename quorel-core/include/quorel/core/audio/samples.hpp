#pragma once
// Sample counts and the fixed frame of the engine's audio paths.

#include <cstddef>
#include <cstdint>
#include <span>

#include "quorel/base/time.hpp"

namespace quorel::core {

inline constexpr std::uint64_t kRate48k = 48'000;
inline constexpr std::uint64_t kRate24k = 24'000;
inline constexpr std::uint64_t kRate16k = 16'000;
// One engine frame: 10 ms at 48 kHz.
inline constexpr std::size_t kFrameSamples = 480;
// A drift-corrected frame may be one sample longer.
inline constexpr std::size_t kDriftFrameSamples = kFrameSamples + 1;

// The whole samples that `d` lasts at `rate` (integer part); the largest count when it does not
// fit. Owners convert their durations once, when they are built.
std::uint64_t samples_at_rate(base::Duration d, std::uint64_t rate);
inline std::uint64_t samples_at_48k(base::Duration d) { return samples_at_rate(d, kRate48k); }
inline std::uint64_t samples_at_24k(base::Duration d) { return samples_at_rate(d, kRate24k); }
// How long `count` samples last at `rate` (rounded down to the nanosecond).
base::Duration duration_of_samples(std::uint64_t count, std::uint64_t rate);

// The magnitude above which a 16-bit sample of translated speech counts as speech.
inline constexpr std::uint16_t kAudibleThreshold = 32;

// Whether a 16-bit sample's magnitude (-32768 counting 32768) is above `threshold`.
inline bool is_speech_sample(std::int16_t s, std::uint16_t threshold) {
  return (s < 0 ? -static_cast<int>(s) : static_cast<int>(s)) > threshold;
}
bool holds_speech(std::span<const std::int16_t> block, std::uint16_t threshold);

// Largest magnitude over the samples that are numbers.
float peak_of(const float* samples, std::size_t n);

}  // namespace quorel::core
