// Switching translation on and off, the dispatch of the session machines' outputs, and the status
// step that follows every command and tick.

#include <limits>

#include "quorel/core/audio/saturating.hpp"
#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {

using namespace base::literals;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Translated audio with a sample of this magnitude or more is speech, not the service's quiet
// answer to something it could not translate.
constexpr std::uint16_t kTranslatedSpeech = 328;

constexpr base::Duration kUsageAnnouncePace = 1_s;
constexpr base::Duration kCalendarPace = 1_s;
constexpr base::Duration kUsageLoadRetry = 5_s;
constexpr base::Duration kUsageSavePace = 30_s;
constexpr base::Duration kSlowStatusPace = 1_s;
constexpr base::Duration kLevelsPace = 33_ms;
constexpr base::Duration kEnvelopePace = 50_ms;

// Unset, or at least `pace` before `now`.
bool due(base::OptInstant last, base::Instant now, base::Duration pace) {
  return !last || since(now, *last) >= pace;
}

bool is_device_error(std::uint8_t code) {
  return code >= to_byte(ErrorCode::DeviceNotFound) && code <= to_byte(ErrorCode::VirtualMicMissing);
}

bool holds_translated_speech(const std::vector<std::int16_t>& samples) {
  return holds_speech(samples, kTranslatedSpeech - 1);
}

std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

}  // namespace

EngineEvent::PlaybackSummary playback_summary(const DirectionBlock& b) {
  return {b.direction, sat_sub(b.counters.gaps, b.run_baseline.gaps),
          sat_sub(b.counters.gap_ms, b.run_baseline.gap_ms), b.stalled.as_millis(),
          b.longest_backlog.as_millis()};
}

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
    for (DirectionBlock* b : {&outbound_, &inbound_}) {
      b->run_baseline = b->counters;
      b->longest_backlog = base::Duration::zero();
    }
    // What was used before this run counts, and the session totals start again.
    take_usage_totals();
    clear_session_usage();
    usage_dirty_ = true;
    usage_announced_at_.reset();
  } else {
    enabled_since_.reset();
    usage_flush_ = true;
    for (const DirectionBlock* b : {&outbound_, &inbound_}) {
      if (b->wanted) queue_event(playback_summary(*b));
    }
  }
  snapshot_.translation_enabled = enabled;
  mark_dirty();
  queue_event(EngineEvent::TranslationEnabledChanged{enabled});
  apply_assembly();
}

void Engine::update_translation_volume() {
  inbound_.downlink.set_translation_volume(settings().translation_volume_percent);
}

void Engine::dispatch_outputs(Direction d) {
  DirectionBlock& b = block(d);
  SessionMachine& machine = *b.machine;
  const bool downlink_takes = !b.sentence && !b.recording;
  while (auto output = machine.pop_output()) {
    std::visit(
        Overloaded{
            [&](MachineOutput::StateChanged& o) {
              b.status.state = o.state;
              // A device failure outlasts the service errors that followed it.
              if (o.state == SessionState::streaming() && b.status.last_error != kNoError &&
                  !is_device_error(b.status.last_error)) {
                b.status.last_error = to_byte(b.device_error);
              }
              b.changed = true;
              quality_session_state(d, o.state);
              queue_event(EngineEvent::StateChanged{d, o.state});
            },
            [&](MachineOutput::OutputRoute& o) {
              b.downlink.set_route(o.route);
              b.status.output = o.route;
              b.changed = true;
              queue_event(EngineEvent::OutputRouteChanged{d, o.route});
            },
            [&](MachineOutput::Error& o) {
              if (is_device_error(to_byte(o.code))) b.device_error = o.code;
              b.status.last_error = to_byte(o.code);
              b.changed = true;
              if (o.code == ErrorCode::Network || o.code == ErrorCode::Protocol) {
                quality_count_failure(d);
              }
              queue_error(d, o.code);
            },
            [&](MachineOutput::Audio& o) {
              untranslated_translation(d, holds_translated_speech(o.samples));
              if (b.sentence) {
                b.sentence->push(o.samples);
              } else if (b.recording) {
                b.recording->push(o.samples);
              } else {
                b.downlink.push(o.samples);
              }
            },
            [&](MachineOutput::PlaybackReset&) {
              if (downlink_takes) b.downlink.reset_utterance();
            },
            [&](MachineOutput::UsageDelta& o) {
              b.usage.input_tokens = sat_add(b.usage.input_tokens, o.prompt_tokens);
              b.usage.output_tokens = sat_add(b.usage.output_tokens, o.response_tokens);
              b.usage_changed = true;
            },
            [&](MachineOutput::SessionFailed& o) { quality_session_failed(d, o.failure); },
        },
        output->kind);
  }
  if (const std::uint64_t dropped = machine.dropped_translation();
      dropped != b.status.dropped_translation) {
    b.status.dropped_translation = dropped;
    b.slow_changed = true;
  }
}

void Engine::set_direction_state(Direction d, SessionState state) {
  DirectionBlock& b = block(d);
  if (b.status.state == state) return;
  b.status.state = state;
  b.changed = true;
  quality_session_state(d, state);
  queue_event(EngineEvent::StateChanged{d, state});
}

void Engine::status_step(base::Instant now) {
  ++status_steps_;

  // 1. Usage changes.
  for (DirectionBlock* b : {&outbound_, &inbound_}) {
    if (std::exchange(b->usage_changed, false)) usage_dirty_ = true;
  }
  bool announce = usage_dirty_ && due(usage_announced_at_, now, kUsageAnnouncePace);

  // 2. Calendar: a new day or month rolls the periods over.
  if (due(calendar_read_at_, now, kCalendarPace)) {
    calendar_read_at_ = now;
    const LocalDate today = config_.calendar->today();
    if (today != usage_.periods().date) {
      take_usage_totals();
      if (roll_usage_to(today)) announce = true;
    }
  }

  // 3. Saved usage that could not be read yet.
  if (snapshot_.saved_usage == SavedUsage::Unread &&
      due(usage_load_tried_at_, now, kUsageLoadRetry) && retry_saved_usage(now)) {
    announce = true;
  }

  // 4. Announcement.
  if (announce) {
    usage_dirty_ = false;
    usage_announced_at_ = now;
    take_usage_totals();
    if (UsageView view = usage_view(); view != snapshot_.usage) {
      snapshot_.usage = view;
      mark_dirty();
      queue_event(EngineEvent::UsageChanged{std::move(view)});
    }
    spending_check();
  }

  // 5. A stop or a switch-off takes the totals as they are now.
  const bool flush = std::exchange(usage_flush_, false);
  if (stopped_ || flush) take_usage_totals();

  // 6. Saving; an unreadable usage file is never replaced by this run's counts alone.
  if (stopped_ && snapshot_.saved_usage == SavedUsage::Unread) retry_saved_usage(now);
  if (snapshot_.saved_usage != SavedUsage::Unread) {
    if (!usage_saved_at_) usage_saved_at_ = now;
    if (usage_unsaved() &&
        (since(now, *usage_saved_at_) >= kUsageSavePace || stopped_ || flush)) {
      usage_saved_at_ = now;
      if (auto saved = config_.usage_store->save(usage_.periods())) {
        mark_usage_saved();
        usage_save_failing_ = false;
      } else {
        // One error per run of failures.
        if (!usage_save_failing_) queue_error(std::nullopt, saved.error());
        usage_save_failing_ = true;
      }
    }
  }

  // 7. Spending stop.
  if (!stopped_) spending_stop();

  // 8. Elapsed time, in whole seconds, announced while translation is on.
  const std::uint64_t elapsed = enabled_since_ ? since(now, *enabled_since_).secs() : 0;
  if (elapsed != announced_elapsed_secs_) {
    announced_elapsed_secs_ = elapsed;
    snapshot_.translation_elapsed = base::Duration::from_secs(elapsed);
    mark_dirty();
    if (enabled_since_) queue_event(EngineEvent::TranslationElapsed{snapshot_.translation_elapsed});
  }

  // 9. Direction status: changes at once, slow ones at most once a second.
  for (DirectionBlock* b : {&outbound_, &inbound_}) {
    if (b->slow_changed) status_dirty_ = true;
  }
  const bool slow_due = status_dirty_ && due(status_published_at_, now, kSlowStatusPace);
  if (outbound_.changed || inbound_.changed || slow_due) {
    snapshot_.outbound = outbound_.status;
    snapshot_.inbound = inbound_.status;
    mark_dirty();
    if (status_dirty_) {
      status_dirty_ = false;
      status_published_at_ = now;
    }
  }
  for (DirectionBlock* b : {&outbound_, &inbound_}) b->changed = b->slow_changed = false;

  // 10. Voice trial. The outcome shown is the engine's, which outlives the trial's player.
  TryVoiceState trial;
  if (const WholeSentence* p = outbound_.sentence.get(); p && p->kind() == SentenceKind::OnRequest) {
    trial.max_sentence_secs = saturate_u32(p->max_sentence_secs());
    trial.phase = static_cast<TrialPhase>(p->phase());
    trial.too_long = p->too_long();
  }
  trial.outcome = last_trial_outcome_;
  if (trial != snapshot_.sentence) {
    snapshot_.sentence = trial;
    mark_dirty();
    queue_event(EngineEvent::TryVoiceChanged{trial});
  }

  // 11. Recording: whole seconds while it runs, the exact length once finished (24 kHz samples).
  RecordingStatus recording;
  recording.saving = recording_saving_;
  if (outbound_.recording) {
    const std::uint64_t recorded = outbound_.recording->recorded();
    recording.state = RecordingState::Recording;
    recording.length_samples = recorded - recorded % kRate24k;
  } else if (finished_recording_) {
    recording.state = RecordingState::Finished;
    recording.length_samples = finished_recording_->samples;
  }
  if (recording != snapshot_.recording) {
    snapshot_.recording = recording;
    mark_dirty();
    queue_event(EngineEvent::RecordingChanged{recording});
  }

  // 12. Levels; the peaks are reset whether or not anyone listens.
  if (due(levels_at_, now, kLevelsPace)) {
    levels_at_ = now;
    const PeakPair outbound = take_level_peaks(Direction::Outbound);
    const PeakPair inbound = take_level_peaks(Direction::Inbound);
    if (levels_subscribed_) queue_event(EngineEvent::Levels{outbound, inbound});
  }

  // 13. Envelope batches; without a listener the pending points are dropped.
  if (due(envelope_at_, now, kEnvelopePace)) {
    envelope_at_ = now;
    for (DirectionBlock* b : {&outbound_, &inbound_}) {
      if (levels_subscribed_ && direction_has_stream(b->direction)) {
        if (auto batch = b->envelope.take()) {
          queue_event(EngineEvent::Envelope{b->direction, std::move(*batch)});
        }
      } else {
        b->envelope.clear_changed();
      }
    }
  }
}

bool Engine::retry_saved_usage(base::Instant now) {
  usage_load_tried_at_ = now;
  SavedUsage state = snapshot_.saved_usage;
  bool loaded_record = false;
  if (auto loaded = config_.usage_store->load()) {
    if (*loaded) {
      merge_saved_usage(std::move(**loaded));
      loaded_record = true;
    }
    state = SavedUsage::Read;
  } else if (loaded.error() == ErrorCode::UsageInvalid) {
    queue_error(std::nullopt, ErrorCode::UsageInvalid);
    state = SavedUsage::Reset;
  }  // any other failure: still unread, tried again later
  if (state != snapshot_.saved_usage) {
    snapshot_.saved_usage = state;
    mark_dirty();
    queue_event(EngineEvent::SavedUsageChanged{state});
  }
  return loaded_record;
}

void Engine::spending_stop() {
  const bool reached = budget_reached();
  // An always-on trial is told once, when the cap is first found reached.
  if (reached && (enabled_since_ || (!budget_seen_ && assembly_.is_voice_trial()))) {
    queue_error(std::nullopt, ErrorCode::BudgetReached);
    set_translation_enabled(false);
  }
  budget_seen_ = reached;
  for (const Direction d : {Direction::Outbound, Direction::Inbound}) {
    SessionMachine* machine = block(d).machine.get();
    if (!machine) continue;
    const auto reason = machine->block_reason();
    if (!reason && reached) {
      machine->block_quietly(BlockReason::Budget);  // reported above, not again per direction
    } else if (reason == BlockReason::Budget && !reached) {
      machine->feed(MachineInput::Unblock{});
    } else {
      continue;
    }
    pump_machine(d);
  }
}

void Engine::reset_status_pacing() {
  usage_announced_at_.reset();
  levels_at_.reset();
}

}  // namespace quorel::core
