// The uplink of each direction, as far as the engine core needs it: capture, voice activity,
// chunks to the service, the downlink's playback and the level peaks. Each function here says what
// it does once the uplink exists; until then nothing is captured or played.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::uplink_step(Direction) {
  // One tick of the direction's audio: capture frames, the echo guard against the other
  // direction's played envelope, voice activity and pre-roll, chunks sent, the downlink or the
  // sentence player, the recording tap's input, envelope points, latency, and at the end the
  // status and quality evaluation. Comes with the uplink.
}

bool Engine::uplink_speaking(Direction) const {
  // The voice activity state the uplink follows (`speaking`).
  return false;
}

bool Engine::played_loud_last_tick(Direction) const {
  // The direction played a loud frame of translation in the last tick.
  return false;
}

PeakPair Engine::take_level_peaks(Direction) {
  // The input and played peaks since the last take, then reset.
  return {};
}

void Engine::reset_app_gain_compensation(Direction) {
  // The application-volume compensator back to gain 1 with an empty timeline and no ramp.
}

void Engine::write_playback_frame(Direction, std::span<const float, kFrameSamples>) {
  // Through the direction's output path: the echo envelope's measurement, then the drift
  // corrector into the render stream.
}

}  // namespace quorel::core
