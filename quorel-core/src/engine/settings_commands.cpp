// Settings changes and the mode's assembly.

#include <array>
#include <unordered_set>

#include "quorel/base/text.hpp"
#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {

// Only speaker mode lets the played translation reach the microphone, so otherwise it stays open.
MicClosing call_mic_closing(const Settings& s) {
  return s.speaker_mode ? MicClosing::WhileListenPlays : MicClosing::Never;
}

VoicePart speak_voice_part(const Settings& s) {
  VoicePart voice;
  // A file target wins over a chosen device, and without either the default device is used.
  if (s.speak_output.is_file()) {
    voice.output = {VoiceOutput::Kind::Memory, std::nullopt};
  } else if (s.speak_output.device_id) {
    voice.output = {VoiceOutput::Kind::Device, s.speak_output.device_id};
  } else {
    voice.output = {VoiceOutput::Kind::DefaultDevice, std::nullopt};
  }
  voice.original = OriginalSound::Mute;
  if (s.speak_output.is_file()) {
    // Nothing plays: the translation goes to the recording, sentences or not.
    voice.playback = PlaybackKind::Continuous;
    voice.mic_closing = MicClosing::Never;
  } else if (s.speak_playback == SpeakPlayback::BySentence) {
    voice.playback = PlaybackKind::BySentence;
    voice.mic_closing = MicClosing::Never;
  } else {
    voice.playback = PlaybackKind::Continuous;
    // The echo guard setting matters only for continuous playback to a device; the other two cases
    // leave the microphone open.
    voice.mic_closing = s.speak_echo_guard ? MicClosing::WhileOwnOutputPlays : MicClosing::Never;
  }
  return voice;
}

// Causes the user may have mended while the direction was off. A missing key, quota and budget
// stay until their own cause clears.
bool cleared_by_enabling(BlockReason r) {
  return r == BlockReason::KeyRejected || r == BlockReason::KeyVerification ||
         r == BlockReason::BillingStopped || r == BlockReason::Configuration;
}

}  // namespace

// Depends only on its arguments and changes nothing in the engine. A part left empty means that
// the mode does not use that direction.
Assembly build_assembly(EngineMode mode, const Settings& s) {
  Assembly a;
  switch (mode) {
    case EngineMode::Call:
      // The two tests are independent: Mine drops the listen part, Other drops the voice part, and
      // any other scope gets both.
      if (s.call_scope != CallScope::Mine) a.listen = ListenPart{s.call_app, true};
      if (s.call_scope != CallScope::Other) {
        a.voice = VoicePart{{VoiceOutput::Kind::Cable, std::nullopt},
                            OriginalSound::Pass,
                            false,
                            PlaybackKind::Continuous,
                            call_mic_closing(s)};
      }
      break;
    case EngineMode::TryVoice: {
      VoiceOutput out = s.headphones ? VoiceOutput{VoiceOutput::Kind::Device, s.headphones}
                                     : VoiceOutput{VoiceOutput::Kind::DefaultDevice, std::nullopt};
      a.voice = VoicePart{std::move(out), OriginalSound::Mute, true, PlaybackKind::OnRequest,
                          call_mic_closing(s)};
      break;
    }
    case EngineMode::Listen:
      a.listen = ListenPart{s.listen_app, true};
      break;
    case EngineMode::Speak:
      a.voice = speak_voice_part(s);
      break;
  }
  return a;
}

std::vector<std::string> prepare_favorites(std::vector<std::string> items, bool ignore_ascii_case) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto& item : items) {
    // The limit counts kept entries, so duplicates use up no place; whatever follows a full list
    // is dropped.
    if (kept.size() == kMaxFavorites) break;
    // The first spelling wins: ignoring case, "Hello" then "hello" keeps "Hello". The set gets its
    // own copy, so the item can still be moved below.
    if (!seen.insert(ignore_ascii_case ? base::ascii_lowercase(item) : item).second) continue;
    kept.push_back(std::move(item));
  }
  return kept;
}

// The change is made on a copy, so one that alters nothing is noticed and causes no save and no
// event. Returns whether the settings changed.
bool Engine::apply_settings_change(const std::function<void(Settings&)>& change) {
  Settings next = settings();
  change(next);
  if (next == settings()) return false;
  // A failed save keeps the change in memory; the file keeps its previous content.
  if (auto saved = config_.settings_file->save(next); !saved) {
    queue_error(std::nullopt, saved.error());
  }
  // Stored before refresh_assembly, which builds from the current settings. The event takes the
  // copy last, by move.
  snapshot_.settings = next;
  refresh_assembly();
  mark_dirty();
  queue_event(EngineEvent::SettingsChanged{std::move(next)});
  return true;
}

// True means the caller must refuse the change. That happens only when the value would differ, the
// engine is enabled and the current mode is the one using the setting.
bool Engine::live_locked(EngineMode uses, bool unchanged) {
  if (unchanged || !enabled_since_ || mode() != uses) return false;
  queue_error(std::nullopt, ErrorCode::LockedWhileLive);
  return true;
}

// Recomputes the stored assembly and publishes it if it differs; directions and players follow
// only when apply_assembly runs.
void Engine::refresh_assembly() {
  Assembly next = build_assembly(mode(), settings());
  // The cable's own output is not heard by the user: nothing to guard against.
  if (next.voice && next.voice->mic_closing == MicClosing::WhileOwnOutputPlays &&
      voice_output_resolves_to_cable(next)) {
    next.voice->mic_closing = MicClosing::Never;
  }
  assembly_ = std::move(next);
  if (snapshot_.assembly != assembly_) {
    snapshot_.assembly = assembly_;
    mark_dirty();
  }
}

void Engine::apply_assembly() {
  // Set before the directions are switched, because the machine's Enable rule chooses between
  // Dormant and a session by it.
  set_continuous_mode(mode() == EngineMode::Listen);
  const bool on = enabled_since_.has_value();
  // A voice part marked always_on runs even when the engine is not enabled, while listening also
  // needs an app to be chosen.
  const bool outbound = assembly_.voice && (on || assembly_.voice->always_on);
  const bool inbound = on && assembly_.listen && assembly_.listen->app.has_value();
  set_direction_wanted(Direction::Outbound, outbound);
  set_direction_wanted(Direction::Inbound, inbound);

  if (assembly_.voice && assembly_.voice->playback != PlaybackKind::Continuous) {
    std::optional<SentenceKind> kind;
    if (outbound) {
      kind = assembly_.voice->playback == PlaybackKind::BySentence ? SentenceKind::BySentence
                                                                    : SentenceKind::OnRequest;
    }
    // With the outbound direction off, kind is empty and an existing player is removed.
    set_sentence_player(kind);
  }

  if (!assembly_.listen || !assembly_.listen->voice_over || !assembly_.listen->app || !inbound) {
    release_app_volumes();
  }

  const bool records =
      outbound && assembly_.voice && assembly_.voice->output.kind == VoiceOutput::Kind::Memory;
  if (records) {
    // A finished recording waits to be saved or discarded before the next one starts.
    if (!outbound_.recording && !finished_recording_) {
      outbound_.recording.emplace(outbound_.recording_limit, timings_.audible_threshold);
    }
  } else if (outbound_.recording) {
    // Recording ends as soon as the voice is off or goes elsewhere, and what was captured is kept
    // as the finished recording.
    close_recording_tap();
  }
}

// A recording must exist, as it is dereferenced unchecked. One without samples is dropped and
// leaves an earlier finished recording in place.
void Engine::close_recording_tap() {
  RecordingTap& tap = *outbound_.recording;
  if (tap.recorded() > 0) {
    auto finished = std::make_shared<FinishedRecording>();
    finished->samples = tap.recorded();
    finished->chunks = tap.take_chunks();
    finished_recording_ = std::move(finished);  // replaces an earlier one
  }
  outbound_.recording.reset();
}

void Engine::set_direction_wanted(Direction d, bool wanted) {
  DirectionBlock& b = block(d);
  // Repeated calls with the same value do nothing, so apply_assembly can run often without
  // restarting a direction.
  if (b.wanted == wanted) return;
  b.wanted = wanted;
  reset_latency_and_untranslated(d);
  if (wanted) {
    if (b.machine) {
      // Speech already under way began before the direction was on, so its latency is measured
      // from now.
      if (uplink_speaking(d)) set_latency_mark(d, now_);
      if (const auto reason = b.machine->block_reason(); reason && cleared_by_enabling(*reason)) {
        // Fed before Enable: the machine is off, and a reason still set would send it straight to
        // Blocked.
        b.machine->feed(MachineInput::Unblock{});
      }
      b.machine->feed(MachineInput::Enable{});
    }
  } else {
    b.downlink.stop();
    if (b.machine) b.machine->feed(MachineInput::Disable{});
  }
  if (b.machine) run_machine(d);
}

void Engine::set_continuous_mode(bool continuous) {
  DirectionBlock& b = inbound_;
  // Stored even when there is no machine yet; an existing one is told only of a real change and is
  // run only while the direction is wanted.
  b.continuous = continuous;
  if (!b.machine || b.machine->continuous() == continuous) return;
  b.machine->set_continuous(continuous);
  if (b.wanted) run_machine(Direction::Inbound);
}

void Engine::set_sentence_player(std::optional<SentenceKind> kind) {
  DirectionBlock& b = outbound_;
  // Only presence is compared: a player that exists is kept even if another kind is asked for. To
  // change the kind, remove it first, as speak_reapply does.
  if (kind.has_value() == (b.sentence != nullptr)) return;
  if (kind) {
    // A player created in the middle of speech is told that speech is under way as of now.
    const base::OptInstant speaking_at =
        uplink_speaking(Direction::Outbound) ? base::OptInstant(now_) : std::nullopt;
    b.sentence = std::make_unique<WholeSentence>(b.sentence_config, *kind, speaking_at);
    return;
  }
  // A sentence cut off mid-playback fades out over one frame instead of stopping with a click.
  std::array<float, kFrameSamples> frame;
  if (b.sentence->final_frame(now_, frame)) write_playback_frame(Direction::Outbound, frame);
  b.sentence.reset();
}

void Engine::rebuild_directions() {
  ensure_session_machine(Direction::Outbound);
  ensure_session_machine(Direction::Inbound);
}

void Engine::release_app_volumes() {
  const std::optional<ErrorCode> failed = restore_lowered_app_volumes();
  // The compensation is reset even if restoring a volume failed; the failure is reported
  // afterwards.
  reset_app_gain_compensation(Direction::Inbound);
  if (failed) queue_error(std::nullopt, *failed);
}

void Engine::reapply_own_sound() {
  // Without a voice part this is false, so captured sound is not left muted from an earlier mode.
  outbound_.downlink.set_mute_captured(assembly_.voice &&
                                       assembly_.voice->original == OriginalSound::Mute);
}

void Engine::speak_reapply() {
  // The player goes first so that apply_assembly builds one of the right kind. With continuous
  // playback apply_assembly does not touch the player, so an old one would otherwise remain.
  set_sentence_player(std::nullopt);
  reapply_own_sound();
  clear_render_error(Direction::Outbound);
  refresh_devices();
  apply_assembly();
}

}  // namespace quorel::core
