/*
 * Undoes the volume an application applied to its own sound. Gain changes are kept with their
 * times in a ring, and each frame is raised by the inverse of the gain in force when it was
 * captured, through a ramp and under a ceiling.
 */
#include "quorel/core/pipeline/app_volume_compensator.hpp"

#include <algorithm>

namespace quorel::core {

void AppVolumeCompensator::add_point(base::Instant at, float gain) {
  // Before the first point the gain counts as 1, so reporting 1 then stores nothing.
  const float newest = count_ == 0 ? 1.0f : point(count_ - 1).gain;
  if (gain == newest) return;
  if (count_ == kMaxPoints) {
    first_ = (first_ + 1) % kMaxPoints;
    --count_;
  }
  points_[(first_ + count_) % kMaxPoints] = {at, gain};
  ++count_;
}

void AppVolumeCompensator::reset() {
  first_ = count_ = 0;
  ramp_.set(1.0f);
}

void AppVolumeCompensator::process(std::span<float, kFrameSamples> frame, base::Instant t) {
  if (count_ == 0 && !ramp_.running() && ramp_.gain == 1.0f) return;

  const float peak = peak_of(frame.data(), frame.size());
  float applied = 1.0f;  // the application's gain when this frame was captured
  // Searches from the newest point back for the first one not later than the frame.
  for (std::size_t i = count_; i > 0; --i) {
    if (point(i - 1).at <= t) {
      applied = point(i - 1).gain;
      break;
    }
  }
  // An applied gain of 0.5 gives a target of 2. kLowestGain bounds the boost and keeps a gain of 0
  // from dividing by zero.
  float target = 1.0f / std::min(std::max(applied, kLowestGain), 1.0f);
  if (peak > 0.0f) target = std::min(target, std::max(kCeiling / peak, 1.0f));
  if (target != ramp_.target) ramp_.ramp_to(target);
  for (float& x : frame) x *= ramp_.advance();

  const float raised = peak_of(frame.data(), frame.size());
  // The ramp may still be coming down from a higher gain, so the result is checked again. A frame
  // that was already above the ceiling is scaled back to its own peak, not below it.
  if (raised > kCeiling && raised > peak) {
    const float scale = std::max(peak, kCeiling) / raised;
    for (float& x : frame) x *= scale;
  }
}

}  // namespace quorel::core
