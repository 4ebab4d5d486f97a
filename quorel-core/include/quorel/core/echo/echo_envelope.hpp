#pragma once
// What a direction played, frame by frame: the level and brightness of the last 2.88 s, and how
// long ago the playback was last loud. The echo guard of both uplinks reads it. Engine thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quorel::core {

// One frame's level (rms) and brightness (ratio: large for high-frequency sound, small for dull).
struct EnvelopePoint {
  float rms = 0.0f;
  float ratio = 0.0f;
};

// Measures one frame; an infinite or not-a-number sample counts as 0.
EnvelopePoint measure_frame(std::span<const float> frame);

class EchoEnvelope {
 public:
  static constexpr std::size_t kPoints = 288;
  static constexpr float kLoudThreshold = 0.003f;

  // The frame the direction is about to play.
  void record(std::span<const float> frame) { record(measure_frame(frame)); }
  void record(EnvelopePoint point);
  // A frame of a direction without a render stream: nothing was played.
  void record_silent() { record(EnvelopePoint{}); }

  // Absent until the first loud frame; 0 for a loud frame.
  std::optional<std::uint64_t> frames_since_loud() const { return frames_since_loud_; }
  // Loud within the last `frames` frames.
  bool loud_within(std::uint64_t frames) const {
    return frames_since_loud_ && *frames_since_loud_ <= frames;
  }

  // The point written `age` frames before the newest; (0, 0) beyond what was written.
  EnvelopePoint point(std::uint64_t age) const;
  // ln(ratio) of that point, 0 when its ratio is not above 0.
  double log_ratio(std::uint64_t age) const;

 private:
  std::size_t slot(std::uint64_t age) const { return (write_index_ + kPoints - 1 - age) % kPoints; }

  std::optional<std::uint64_t> frames_since_loud_;
  std::array<EnvelopePoint, kPoints> points_{};
  // Kept beside the points so the echo search takes each logarithm once, not once per lag.
  std::array<double, kPoints> log_ratios_{};
  std::uint64_t write_index_ = 0;
  std::uint64_t filled_ = 0;
};

}  // namespace quorel::core
