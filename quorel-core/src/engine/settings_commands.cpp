// Settings changes and the mode's assembly.

#include <unordered_set>

#include "quorel/base/text.hpp"
#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {

MicClosing call_mic_closing(const Settings& s) {
  return s.speaker_mode ? MicClosing::WhileListenPlays : MicClosing::Never;
}

VoicePart speak_voice_part(const Settings& s) {
  VoicePart voice;
  if (s.speak_output.is_file()) {
    voice.output = {VoiceOutput::Kind::Memory, std::nullopt};
  } else if (s.speak_output.device_id) {
    voice.output = {VoiceOutput::Kind::Device, s.speak_output.device_id};
  } else {
    voice.output = {VoiceOutput::Kind::DefaultDevice, std::nullopt};
  }
  voice.original = OriginalSound::Mute;
  if (s.speak_playback == SpeakPlayback::BySentence) {
    voice.playback = PlaybackKind::BySentence;
    voice.mic_closing = MicClosing::Never;
  } else {
    voice.playback = PlaybackKind::Continuous;
    voice.mic_closing = s.speak_echo_guard ? MicClosing::WhileOwnOutputPlays : MicClosing::Never;
  }
  return voice;
}

}  // namespace

Assembly build_assembly(EngineMode mode, const Settings& s) {
  Assembly a;
  switch (mode) {
    case EngineMode::Call:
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
    if (kept.size() == kMaxFavorites) break;
    if (!seen.insert(ignore_ascii_case ? base::ascii_lowercase(item) : item).second) continue;
    kept.push_back(std::move(item));
  }
  return kept;
}

bool Engine::apply_settings_change(const std::function<void(Settings&)>& change) {
  Settings next = settings();
  change(next);
  if (next == settings()) return false;
  // A failed save keeps the change in memory; the file keeps its previous content.
  if (auto saved = config_.settings_file->save(next); !saved) {
    queue_error(std::nullopt, saved.error());
  }
  snapshot_.settings = next;
  refresh_assembly();
  mark_dirty();
  queue_event(EngineEvent::SettingsChanged{std::move(next)});
  return true;
}

bool Engine::live_locked(EngineMode uses, bool unchanged) {
  if (unchanged || !enabled_since_ || mode() != uses) return false;
  queue_error(std::nullopt, ErrorCode::LockedWhileLive);
  return true;
}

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
  // The inbound uplink's continuous mode (listen mode only) is set here once the uplink exists.
  const bool on = enabled_since_.has_value();
  const bool outbound = assembly_.voice && (on || assembly_.voice->always_on);
  const bool inbound = on && assembly_.listen && assembly_.listen->app.has_value();
  set_direction_wanted(Direction::Outbound, outbound);
  set_direction_wanted(Direction::Inbound, inbound);
  // The outbound sentence player (by sentence, on request) is set here with the sentence playback.
  if (!assembly_.listen || !assembly_.listen->voice_over || !assembly_.listen->app || !inbound) {
    release_app_volumes();
  }
  // The recording tap starts or closes here once it exists.
}

void Engine::set_direction_wanted(Direction d, bool wanted) {
  DirectionBlock& b = block(d);
  if (b.wanted == wanted) return;
  b.wanted = wanted;
  // The latency and untranslated counters, the downlink and the machine's Enable, Disable and
  // Unblock follow here with the session machine and the pipelines.
}

void Engine::rebuild_directions() {
  ensure_session_machine(Direction::Outbound);
  ensure_session_machine(Direction::Inbound);
}

void Engine::release_app_volumes() {
  // Restores every application volume the engine lowered and updates the journal; resets the
  // inbound gain ramp. Comes with the application volume state.
}

void Engine::reapply_mic_closing() {
  // The outbound echo mode follows the assembly's micClosing; comes with the echo guard.
}

void Engine::speak_reapply() {
  // The outbound sentence player is removed and the own-sound mute re-applied here once the
  // sentence playback and the downlink exist.
  reapply_mic_closing();
  clear_render_error(Direction::Outbound);
  refresh_devices();
  apply_assembly();
}

}  // namespace quorel::core
