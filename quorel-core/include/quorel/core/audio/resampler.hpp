#pragma once
// The two fixed-ratio converters: 24 kHz speech from the service up to 48 kHz for playback, and
// captured 48 kHz audio down to 16 kHz for the service. Owned by one thread; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorel::core {

namespace detail {

// The last N inputs stored twice, so the N most recent are always one contiguous window and each
// output is one straight dot product.
template <std::size_t N>
class FilterHistory {
 public:
  // Stores `x` and returns the window of the N most recent inputs, oldest first.
  const float* push(float x) {
    samples_[position_] = x;
    samples_[position_ + N] = x;
    position_ = (position_ + 1) % N;
    return samples_.data() + position_;
  }
  void clear() {
    samples_.fill(0.0f);
    position_ = 0;
  }

 private:
  std::array<float, 2 * N> samples_{};
  std::size_t position_ = 0;
};

}  // namespace detail

// 24 kHz to 48 kHz: two polyphase branches of a 96-tap low-pass.
class Resampler {
 public:
  static constexpr std::size_t kTapsPerPhase = 48;
  static constexpr std::size_t kOutputsPerInput = 2;

  Resampler();

  // Converts input samples while `output` has room for both outputs of the next one; returns the
  // outputs written. An input that does not fit is not consumed: give twice the input's length.
  std::size_t process(std::span<const float> input, std::span<float> output);
  // Back to a history of zeros.
  void reset() { history_.clear(); }

 private:
  std::array<std::array<float, kTapsPerPhase>, 2> phases_{};
  detail::FilterHistory<kTapsPerPhase> history_;
};

// 48 kHz to 16 kHz: a 120-tap low-pass evaluated at every third input.
class Downsampler {
 public:
  static constexpr std::size_t kTaps = 120;
  static constexpr std::size_t kFactor = 3;

  Downsampler();

  // Every input is consumed; an output due when `output` is full is lost. The phase carries
  // across calls, so 480 inputs always give 160 outputs.
  std::size_t process(std::span<const float> input, std::span<float> output);

 private:
  std::array<float, kTaps> taps_{};
  detail::FilterHistory<kTaps> history_;
  std::uint32_t phase_count_ = 0;
};

// Averages interleaved frames of `channels` samples into mono; returns the samples written. A
// trailing partial frame is ignored.
std::size_t downmix_to_mono(std::span<const float> input, std::size_t channels,
                            std::span<float> output);

}  // namespace quorel::core
