// The two directions' session machines and pipelines, as far as the engine core needs them.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::ensure_session_machine(Direction) {
  // Builds or updates the direction's session machine from the language pair and the voice;
  // comes with the session machine.
}

void Engine::stop_direction(Direction d) {
  set_direction_wanted(d, false);
  // The session machine, the pending sentence playback and the recording buffer are released
  // here as they exist.
  release_streams(d);
}

void Engine::direction_step(Direction) {
  // The uplink step (capture, voice activity, chunks, playback) and the session step; comes with
  // the pipelines and the session machine.
}

bool Engine::direction_heard_activity(Direction) const {
  // Speech heard by an active direction, or translation played loudly by the inbound one, in the
  // last tick; comes with the uplink and the downlink.
  return false;
}

bool Engine::recording_full() const {
  // The outbound recording tap reports full; comes with the recording tap.
  return false;
}

}  // namespace quorel::core
