// Switching translation on and off, and the status step that follows every command and tick.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::toggle_translation(bool wanted) {
  if (assembly_.is_voice_trial()) set_mode(EngineMode::Call);  // a toggle leaves the trial first
  set_translation_enabled(wanted);
}

void Engine::set_translation_enabled(bool enabled) {
  if (enabled == enabled_since_.has_value()) return;
  if (enabled) {
    const bool records =
        assembly_.voice && assembly_.voice->output.kind == VoiceOutput::Kind::Memory;
    if (records && finished_recording_) {
      queue_error(std::nullopt, ErrorCode::RecordingPending);
      return;
    }
    if (budget_reached()) {
      queue_error(std::nullopt, ErrorCode::BudgetReached);
      return;
    }
    enabled_since_ = config_.clock->elapsed();
    // The run baselines of the directions' counters are taken here once the downlink exists.
    take_usage_totals();
  } else {
    enabled_since_.reset();
    usage_flush_ = true;
    for (const DirectionBlock* b : {&outbound_, &inbound_}) {
      if (!b->wanted) continue;
      // The gap, stall and backlog figures of this run come from the downlink once it exists.
      queue_event(EngineEvent::PlaybackSummary{b->direction, 0, 0, 0, 0});
    }
  }
  snapshot_.translation_enabled = enabled;
  mark_dirty();
  queue_event(EngineEvent::TranslationEnabledChanged{enabled});
  apply_assembly();
}

void Engine::update_translation_volume() {
  reapply_mic_closing();
  // The inbound downlink's master gain ramps to translation_volume_percent / 100 here once the
  // downlink exists.
}

void Engine::status_step(base::Instant now) {
  ++status_steps_;
  // In this order, as their parts land: usage changes, the calendar, the saved-usage retry, the
  // usage announcement, the stop and flush totals, the usage save, the spending stop.

  // Elapsed time, in whole seconds, announced while translation is on.
  const std::uint64_t elapsed = enabled_since_ ? since(now, *enabled_since_).secs() : 0;
  if (elapsed != announced_elapsed_secs_) {
    announced_elapsed_secs_ = elapsed;
    snapshot_.translation_elapsed = base::Duration::from_secs(elapsed);
    mark_dirty();
    if (enabled_since_) queue_event(EngineEvent::TranslationElapsed{snapshot_.translation_elapsed});
  }

  // Then: the direction status, the voice trial, the recording, levels and envelope frames.
}

void Engine::reset_status_pacing() {
  // Clears the last usage and levels announcement instants once the status step keeps them.
}

}  // namespace quorel::core
