// The engine's mode and the voice trial.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::set_mode(EngineMode next) {
  if (next == mode()) return;
  now_ = config_.clock->elapsed();
  set_translation_enabled(false);
  // The outbound sentence player is removed here with the sentence playback.
  set_direction_wanted(Direction::Outbound, false);
  set_direction_wanted(Direction::Inbound, false);
  // Both directions restart here, keeping their machines' block reasons, with the session machines.
  snapshot_.mode = next;
  refresh_assembly();
  mark_dirty();
  queue_event(EngineEvent::ModeChanged{next});
  // The own-sound mute is re-applied here with the downlink.
  reapply_mic_closing();
  clear_render_error(Direction::Outbound);
  clear_render_error(Direction::Inbound);
  refresh_devices();
  apply_assembly();
  // The trial runs anyway; the budget is enforced by the machines' block.
  if (assembly_.is_voice_trial() && budget_reached()) {
    queue_error(std::nullopt, ErrorCode::BudgetReached);
  }
}

void Engine::finish_try_voice() {
  // Asks the outbound on-request player for the end and leaves the trial when it has an outcome;
  // comes with the sentence playback.
}

void Engine::end_trial_by_tick() {
  // Leaves the trial (mode call, outcome kept) when the outbound player has an outcome and the
  // direction is not blocked; comes with the sentence playback.
}

}  // namespace quorel::core
