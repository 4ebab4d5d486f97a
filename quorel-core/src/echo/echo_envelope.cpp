/*
 * Reduces a frame to a level and a ratio that grows with how fast its samples change, and keeps
 * the newest points in a ring read by age. An age not yet filled reads as an empty point or a zero
 * logarithm.
 */
#include "quorel/core/echo/echo_envelope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel::core {

EnvelopePoint measure_frame(std::span<const float> frame) {
  if (frame.empty()) return {};
  // One infinite or not-a-number sample would spoil both sums, so it counts as silence.
  const auto clean = [](float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; };
  double energy = 0.0;
  double diff_energy = 0.0;
  double previous = clean(frame[0]);
  energy = previous * previous;
  for (std::size_t i = 1; i < frame.size(); ++i) {
    const double x = clean(frame[i]);
    energy += x * x;
    diff_energy += (x - previous) * (x - previous);
    previous = x;
  }
  EnvelopePoint p;
  p.rms = static_cast<float>(std::sqrt(energy / static_cast<double>(frame.size())));
  // For the frame 1, -1 the energy is 2 and the difference energy 4, so the ratio is about 1.41.
  if (energy > std::numeric_limits<float>::epsilon()) {
    p.ratio = static_cast<float>(std::sqrt(diff_energy / energy));
  }
  return p;
}

void EchoEnvelope::record(EnvelopePoint point) {
  points_[write_index_] = point;
  log_ratios_[write_index_] = point.ratio > 0.0f ? std::log(static_cast<double>(point.ratio)) : 0.0;
  write_index_ = (write_index_ + 1) % kPoints;
  filled_ = std::min<std::uint64_t>(filled_ + 1, kPoints);
  if (point.rms >= kLoudThreshold) {
    // Only a loud frame starts an empty counter, so empty stays distinct from a long quiet time.
    frames_since_loud_ = 0;
  } else if (frames_since_loud_ && *frames_since_loud_ < std::numeric_limits<std::uint64_t>::max()) {
    ++*frames_since_loud_;
  }
}

EnvelopePoint EchoEnvelope::point(std::uint64_t age) const {
  return age < filled_ ? points_[slot(age)] : EnvelopePoint{};
}

double EchoEnvelope::log_ratio(std::uint64_t age) const {
  return age < filled_ ? log_ratios_[slot(age)] : 0.0;
}

}  // namespace quorel::core
