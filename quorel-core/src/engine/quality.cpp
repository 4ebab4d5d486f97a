// Latency, connection quality and untranslated speech per direction: the session side's inputs,
// kept with the direction's uplink.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::reset_latency_and_untranslated(Direction d) {
  Uplink& u = block(d).uplink;
  u.latency().clear_marks();
  u.untranslated().clear();
}

void Engine::set_latency_mark(Direction d, base::Instant at) { block(d).uplink.latency().mark = at; }

void Engine::latency_speech_started(Direction d, base::Instant at) {
  DirectionBlock& b = block(d);
  b.uplink.latency_speech_started(at, b.wanted);
}

void Engine::quality_session_state(Direction d, SessionState state) {
  block(d).uplink.quality().on_state(state);
}

void Engine::quality_count_failure(Direction d) { block(d).uplink.quality().count_failure(); }

void Engine::quality_session_failed(Direction d, ServiceFailure failure) {
  block(d).uplink.quality().on_failure(failure);
}

void Engine::untranslated_translation(Direction d, bool loud) {
  block(d).uplink.untranslated().on_translated(loud);
}

}  // namespace quorel::core
