#include "quorel/core/audio/resampler.hpp"

#include <algorithm>

#include "quorel/core/audio/lowpass.hpp"

namespace quorel::core {
namespace {

// Eight independent partial sums, so the compiler can keep the products in vector registers
// without reassociating a single running sum. `n` is a multiple of 8.
inline float dot(const float* a, const float* b, std::size_t n) {
  float acc[8] = {};
  for (std::size_t i = 0; i < n; i += 8) {
    for (std::size_t l = 0; l < 8; ++l) acc[l] += a[i + l] * b[i + l];
  }
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

static_assert(Resampler::kTapsPerPhase % 8 == 0 && Downsampler::kTaps % 8 == 0);

}  // namespace

Resampler::Resampler() {
  const auto h = design_lowpass(2 * kTapsPerPhase, 11.0 / 48.0);
  // Reversed even and odd taps, so each phase lines up with the window's oldest-first order; the
  // gain of 2 makes up for the zeros that upsampling by 2 inserts.
  for (std::size_t i = 0; i < kTapsPerPhase; ++i) {
    phases_[0][i] = static_cast<float>(2.0 * h[2 * kTapsPerPhase - 2 - 2 * i]);
    phases_[1][i] = static_cast<float>(2.0 * h[2 * kTapsPerPhase - 1 - 2 * i]);
  }
}

std::size_t Resampler::process(std::span<const float> input, std::span<float> output) {
  std::size_t written = 0;
  for (const float x : input) {
    if (output.size() - written < kOutputsPerInput) break;
    const float* window = history_.push(x);
    output[written++] = dot(phases_[0].data(), window, kTapsPerPhase);
    output[written++] = dot(phases_[1].data(), window, kTapsPerPhase);
  }
  return written;
}

Downsampler::Downsampler() {
  const auto h = design_lowpass(kTaps, 7.0 / 48.0);
  for (std::size_t i = 0; i < kTaps; ++i) taps_[i] = static_cast<float>(h[kTaps - 1 - i]);
}

std::size_t Downsampler::process(std::span<const float> input, std::span<float> output) {
  std::size_t written = 0;
  for (const float x : input) {
    const float* window = history_.push(x);
    if (++phase_count_ < kFactor) continue;
    phase_count_ = 0;
    if (written < output.size()) output[written++] = dot(taps_.data(), window, kTaps);
  }
  return written;
}

std::size_t downmix_to_mono(std::span<const float> input, std::size_t channels,
                            std::span<float> output) {
  if (channels == 0) return 0;
  if (channels == 1) {
    const std::size_t n = std::min(input.size(), output.size());
    std::copy_n(input.begin(), n, output.begin());
    return n;
  }
  const std::size_t n = std::min(output.size(), input.size() / channels);
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += input[i * channels + c];
    output[i] = sum * scale;
  }
  return n;
}

}  // namespace quorel::core
