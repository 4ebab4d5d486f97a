#pragma once
// A linear gain change counted in samples.

#include <cstdint>

namespace quorel::core {

struct GainRamp {
  std::uint64_t remaining = 0;
  std::uint64_t length = 0;
  float gain = 1.0f;
  float target = 1.0f;
  float step = 0.0f;

  bool running() const { return remaining > 0; }

  // One sample further; the last step lands exactly on the target. Returns the gain.
  float advance() {
    if (remaining > 0) {
      --remaining;
      gain = remaining == 0 ? target : gain + step;
    }
    return gain;
  }

  // Ramps from the current gain to `to` over `length` samples.
  void ramp_to(float to) {
    target = to;
    remaining = length;
    step = length == 0 ? 0.0f : (target - gain) / static_cast<float>(length);
    if (length == 0) gain = to;
  }

  // Stops at `to` at once.
  void set(float to) {
    remaining = 0;
    gain = target = to;
    step = 0.0f;
  }
};

}  // namespace quorel::core
