#pragma once
// The per-direction speech detector the uplink owns. Called on the engine thread once per 10 ms
// frame; implementations do not allocate after construction.

#include <span>

#include "quorel/base/time.hpp"
#include "quorel/core/audio/samples.hpp"

namespace quorel::core {

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;

  // One analysed frame of 48 kHz audio; true while speech is detected, hangover included.
  virtual bool process(std::span<const float, kFrameSamples> frame) = 0;
  // A frame that is not analysed (a gap, or silence put in its place); true while the hangover
  // still runs.
  virtual bool skip_frame() = 0;
  virtual void reset() = 0;
  // How long after the true onset the detector reports speech.
  virtual base::Duration onset_delay() const = 0;
};

}  // namespace quorel::core
