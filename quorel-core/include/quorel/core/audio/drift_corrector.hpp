#pragma once
// Keeps a render stream's queue near 30 ms by playing a 10 ms frame as 479 or 481 samples.

#include <cstddef>
#include <cstdint>
#include <span>

#include "quorel/core/audio/samples.hpp"

namespace quorel::core {

class DriftCorrector {
 public:
  static constexpr float kTarget = 1440.0f;     // 30 ms
  static constexpr float kQuietBand = 240.0f;   // 5 ms of tolerated deviation for a quiet frame
  static constexpr float kLoudBand = 720.0f;    // 15 ms for a frame that holds sound
  static constexpr float kLoudLevel = 0.01f;    // from this magnitude a frame holds sound
  static constexpr float kSmoothing = 0.02f;

  // `queued`: the samples the render stream holds now. Writes the frame, stretched or shrunk when
  // the smoothed queue has drifted too far, and returns how many samples of `out` to play.
  std::size_t read_frame(std::span<const float, kFrameSamples> frame, std::uint64_t queued,
                         std::span<float, kDriftFrameSamples> out);

  bool has_estimate() const { return has_estimate_; }
  float estimate() const { return estimate_; }

 private:
  bool has_estimate_ = false;
  float estimate_ = 0.0f;
};

}  // namespace quorel::core
