// The engine's mode and the voice trial.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::set_mode(EngineMode next) {
  if (next == mode()) return;
  now_ = config_.clock->elapsed();
  set_translation_enabled(false);
  set_sentence_player(std::nullopt);
  set_direction_wanted(Direction::Outbound, false);
  set_direction_wanted(Direction::Inbound, false);
  // Fresh machines for the new mode; a block stays what it was.
  for (const Direction d : {Direction::Outbound, Direction::Inbound}) {
    const SessionMachine* machine = block(d).machine.get();
    restart_direction(d, machine ? machine->block_reason() : std::nullopt);
  }
  snapshot_.mode = next;
  refresh_assembly();
  mark_dirty();
  queue_event(EngineEvent::ModeChanged{next});
  reapply_own_sound();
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
  now_ = config_.clock->elapsed();
  WholeSentence* player = outbound_.sentence.get();
  if (!player) return;
  // Asked before the user said anything, the trial ends at once without speech.
  if (player->kind() == SentenceKind::OnRequest && !player->end_asked_at()) player->ask_end(now_);
  end_trial_on_outcome();
}

void Engine::end_trial_by_tick() { end_trial_on_outcome(); }

void Engine::end_trial_on_outcome() {
  const WholeSentence* player = outbound_.sentence.get();
  if (!player || player->outcome() == TrialOutcome::None) return;
  // A blocked direction keeps the trial open: its state shows why nothing happens.
  if (outbound_.machine && outbound_.machine->block_reason()) return;
  const TrialOutcome outcome = player->outcome();
  set_mode(EngineMode::Call);
  last_trial_outcome_ = outcome;
}

}  // namespace quorel::core
