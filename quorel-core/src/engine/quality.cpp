// Latency, connection quality and untranslated speech per direction, as far as the engine core
// needs them. Each function here says what it does once the quality tracking exists.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::reset_latency_and_untranslated(Direction) {
  // Clears the latency meter's mark, speech end and last arrival, and the untranslated counters
  // (untranslated, pending speech, silence run).
}

void Engine::set_latency_mark(Direction, base::Instant) {
  // The latency mark becomes the given time.
}

void Engine::latency_speech_started(Direction, base::Instant) {
  // The mark rules of a speech start told to the machine: in use, a new mark after 5 s past the
  // speech end or once a translation arrived since the mark; not in use, only when there is none.
}

void Engine::quality_session_state(Direction, SessionState) {
  // The connection quality's input from an announced session state.
}

void Engine::quality_count_failure(Direction) {
  // A network or protocol error of the direction counts towards the failure runs.
}

void Engine::quality_session_failed(Direction, ServiceFailure) {
  // The last session failure kind.
}

void Engine::untranslated_translation(Direction, bool) {
  // Translated audio arrived: loud speech resets the untranslated counters, quiet audio counts the
  // pending speech as untranslated.
}

}  // namespace quorel::core
