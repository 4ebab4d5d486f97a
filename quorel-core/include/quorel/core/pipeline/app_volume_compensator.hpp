#pragma once
// Undoes the volume lowering of the listened application on its captured sound, so the service
// hears the application at its own level while the engine turns it down for the user. The gains
// the engine applied form a timeline; each captured frame follows the gain in force at its capture
// time, ramped over 20 ms, and is limited so it never clips. Engine thread only; fixed arrays.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorel/base/time.hpp"
#include "quorel/core/audio/gain_ramp.hpp"
#include "quorel/core/audio/samples.hpp"

namespace quorel::core {

class AppVolumeCompensator {
 public:
  static constexpr std::size_t kMaxPoints = 64;
  static constexpr std::uint32_t kRampSamples = 960;  // 20 ms
  static constexpr float kCeiling = 0.98f;
  static constexpr float kLowestGain = 0.01f;  // below this the application is taken as at 1 %

  // The application's gain from `at` on; beyond 64 points the oldest is dropped. An unchanged
  // gain (the newest point's, or 1.0 on an empty timeline) adds nothing.
  void add_point(base::Instant at, float gain);
  // Back to no compensation: empty timeline, gain and target 1.0, no ramp.
  void reset();
  // Raises one frame captured at `t`.
  void process(std::span<float, kFrameSamples> frame, base::Instant t);

  float gain() const { return ramp_.gain; }
  float target() const { return ramp_.target; }
  std::size_t points() const { return count_; }

 private:
  struct Point {
    base::Instant at;
    float gain = 1.0f;
  };

  const Point& point(std::size_t i) const { return points_[(first_ + i) % kMaxPoints]; }

  std::array<Point, kMaxPoints> points_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  GainRamp ramp_{0, kRampSamples, 1.0f, 1.0f, 0.0f};
};

}  // namespace quorel::core
