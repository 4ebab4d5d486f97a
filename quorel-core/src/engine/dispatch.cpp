// The dispatcher: one handler per command kind, in tag order. Every dispatched command sees one
// time, read at its start, and ends with the status step at that time.

#include <algorithm>

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::handle_command(EngineCommand command) {
  if (stopped_) return;  // released unprocessed: keys zeroed, reply senders closed
  now_ = config_.clock->elapsed();
  // A local copy, because a handler may move now_ on: shutdown reads the clock again. The status
  // step still gets the time from the start.
  const base::Instant now = now_;
  // Overload resolution picks the handler by the type held in the variant. Handlers take it by
  // non-const reference so they can move out strings and reply senders, or wipe a key in place.
  std::visit([this](auto& kind) { on(kind); }, command.kind);
  status_step(now);
}

void Engine::on(EngineCommand::SetTranslationEnabled& c) { toggle_translation(c.enabled); }

// enabled_since_ holds a value while translation is on, so its absence means switch on.
void Engine::on(EngineCommand::ToggleTranslation&) { toggle_translation(!enabled_since_); }

void Engine::on(EngineCommand::SetCallScope& c) {
  // Must be read before set_setting, because the comparison below needs the state from before the
  // change.
  const bool had_voice = assembly_.voice.has_value();
  if (!set_setting(&Settings::call_scope, c.scope)) return;
  // A voice part that comes or goes reports its render failure afresh.
  if (had_voice != assembly_.voice.has_value()) clear_render_error(Direction::Outbound);
  refresh_devices();
  apply_assembly();
}

void Engine::on(EngineCommand::SetLanguages& c) {
  // The rebuild depends on the result of set_setting, so a call that returns false leaves the
  // running machines alone.
  if (set_setting(&Settings::languages, std::move(c.languages))) rebuild_directions();
}

void Engine::on(EngineCommand::SetVoice& c) {
  if (set_setting(&Settings::voice_outbound, std::move(c.voice))) rebuild_directions();
}

void Engine::on(EngineCommand::SelectMicrophone& c) {
  // The other device choices below follow the same pattern, but an app choice also needs
  // apply_assembly after the refresh.
  if (set_setting(&Settings::microphone, std::move(c.device_id))) refresh_devices();
}

void Engine::on(EngineCommand::SelectHeadphones& c) {
  if (set_setting(&Settings::headphones, std::move(c.device_id))) refresh_devices();
}

void Engine::on(EngineCommand::SelectCallApp& c) {
  // The comparison has to come before c.app_id is moved on the next line; afterwards its content
  // is no longer reliable. The listen app and the speak output follow the same order.
  if (live_locked(EngineMode::Call, c.app_id == settings().call_app)) return;
  if (!set_setting(&Settings::call_app, std::move(c.app_id))) return;
  refresh_devices();
  apply_assembly();
}

void Engine::on(EngineCommand::SelectListenApp& c) {
  if (live_locked(EngineMode::Listen, c.app_id == settings().listen_app)) return;
  if (!set_setting(&Settings::listen_app, std::move(c.app_id))) return;
  refresh_devices();
  apply_assembly();
}

void Engine::on(EngineCommand::SetOriginalVolume& c) {
  // The original is kept faintly audible: a request for 0 is stored as 5, which gives a gain of
  // 0.05. There is no upper limit here, but original_gain_for stops at 1.0, so 150 plays like 100.
  const std::uint8_t percent = std::max<std::uint8_t>(c.percent, 5);
  if (set_setting(&Settings::original_volume_percent, percent)) {
    original_gain_ = original_gain_for(percent);
  }
}

void Engine::on(EngineCommand::SetDailyCap& c) {
  // Only the period whose cap was changed is passed on; the monthly handler does the same for its
  // own.
  if (set_setting(&Settings::daily_cap_usd_micros, c.usd_micros)) cap_changed(SpendingPeriod::Day);
}

void Engine::on(EngineCommand::SetMonthlyCap& c) {
  if (set_setting(&Settings::monthly_cap_usd_micros, c.usd_micros)) {
    cap_changed(SpendingPeriod::Month);
  }
}

// Handlers that ignore the result of set_setting, like this one, only store the choice and start
// no follow-up work here.
void Engine::on(EngineCommand::SetStopAtCap& c) { set_setting(&Settings::stop_at_cap, c.value); }

void Engine::on(EngineCommand::SetNotifySpending& c) {
  set_setting(&Settings::notify_spending, c.value);
}

void Engine::on(EngineCommand::SetCheckUpdates& c) {
  set_setting(&Settings::check_updates, c.value);
}

void Engine::on(EngineCommand::DismissUsageReset&) { dismiss_usage_reset(); }

void Engine::on(EngineCommand::SetStartMode& c) { set_setting(&Settings::start_mode, c.mode); }

void Engine::on(EngineCommand::SetToggleShortcut& c) {
  set_setting(&Settings::toggle_shortcut, std::move(c.shortcut));
}

void Engine::on(EngineCommand::SetCurrency& c) {
  set_setting(&Settings::currency, std::move(c.code));
}

void Engine::on(EngineCommand::SetUiLanguage& c) {
  set_setting(&Settings::ui_language, std::move(c.tag));
}

void Engine::on(EngineCommand::SetPillVisible& c) { set_setting(&Settings::pill_visible, c.value); }

void Engine::on(EngineCommand::SetFavoriteLanguages& c) {
  set_setting(&Settings::favorite_languages, prepare_favorites(std::move(c.tags), true));
}

void Engine::on(EngineCommand::SetFavoriteVoices& c) {
  set_setting(&Settings::favorite_voices, prepare_favorites(std::move(c.names), false));
}

void Engine::on(EngineCommand::SetCloseAction& c) {
  set_setting(&Settings::close_action, c.action);
}

void Engine::on(EngineCommand::SetBubbleStyle& c) { set_setting(&Settings::bubble_style, c.style); }

void Engine::on(EngineCommand::SetSpeakerMode& c) {
  // Speaker mode and the volume percentage both end in update_translation_volume, so a change to
  // either takes effect at once.
  if (set_setting(&Settings::speaker_mode, c.value)) update_translation_volume();
}

void Engine::on(EngineCommand::SetTranslationVolume& c) {
  if (set_setting(&Settings::translation_volume_percent, c.percent)) update_translation_volume();
}

void Engine::on(EngineCommand::SetHearOwnTranslation& c) {
  set_setting(&Settings::hear_own_translation, c.value);
}

void Engine::on(EngineCommand::SetTheme& c) { set_setting(&Settings::theme, c.theme); }

void Engine::on(EngineCommand::SetOnboardingDone& c) {
  set_setting(&Settings::onboarding_done, c.value);
}

void Engine::on(EngineCommand::SetConsentAccepted& c) {
  set_setting(&Settings::consent_accepted, c.value);
}

// This form has no reply sender, so a failure can only show up as a queued error. A result byte
// that maps to no error code queues nothing.
void Engine::on(EngineCommand::PutApiKey& c) {
  const std::uint8_t result = store_api_key(c.slot, c.key);
  // Wiped straight after the store call and whatever its result, so the key does not linger in the
  // command while the rest of the handler runs.
  c.key.wipe();
  if (const auto code = error_code_from_byte(result)) queue_error(std::nullopt, *code);
}

// Stores like PutApiKey but hands the result byte, success or failure, to the caller and queues no
// error of its own.
void Engine::on(EngineCommand::StoreApiKey& c) {
  const std::uint8_t result = store_api_key(c.slot, c.key);
  c.key.wipe();
  queue_reply(std::move(c.reply), result);
}

void Engine::on(EngineCommand::ClearApiKey& c) { clear_api_key(c.slot); }

void Engine::on(EngineCommand::SelectApiKey& c) {
  queue_reply(std::move(c.reply), select_api_key(c.slot));
}

void Engine::on(EngineCommand::SetLevelsSubscribed& c) { levels_subscribed_ = c.value; }

void Engine::on(EngineCommand::SetMode& c) {
  // Cleared before set_mode and not after it, so an outcome recorded during the mode change would
  // survive.
  last_trial_outcome_ = TrialOutcome::None;
  set_mode(c.mode);
}

void Engine::on(EngineCommand::FinishTryVoice&) { finish_try_voice(); }

void Engine::on(EngineCommand::SetSpeakOutput& c) {
  if (live_locked(EngineMode::Speak, c.output == settings().speak_output)) return;
  // Outside Speak mode the choice is only stored. The mode test comes second, so the setting is
  // written in every mode.
  if (set_setting(&Settings::speak_output, std::move(c.output)) && mode() == EngineMode::Speak) {
    speak_reapply();
  }
}

void Engine::on(EngineCommand::SetSpeakPlayback& c) {
  if (live_locked(EngineMode::Speak, c.playback == settings().speak_playback)) return;
  if (set_setting(&Settings::speak_playback, c.playback) && mode() == EngineMode::Speak) {
    speak_reapply();
  }
}

void Engine::on(EngineCommand::SetSpeakEchoGuard& c) {
  set_setting(&Settings::speak_echo_guard, c.value);
}

void Engine::on(EngineCommand::SetRecordingFolder& c) {
  set_setting(&Settings::recording_folder, std::move(c.folder));
}

// Answers at once: the recording stays with the engine until it is saved or discarded.
void Engine::on(EngineCommand::TakeRecording& c) { c.reply.send(finished_recording_); }

void Engine::on(EngineCommand::DiscardRecording&) { finished_recording_.reset(); }

void Engine::on(EngineCommand::RecordingSaved& c) {
  // The held recording is dropped only if it is the one that was saved. If recording B is held by
  // the time the confirmation for A arrives, B stays.
  if (finished_recording_ == c.recording) finished_recording_.reset();
  // Lets go of the command's own hold as well, whether or not the two matched.
  c.recording.reset();
}

void Engine::on(EngineCommand::SetRecordingSaving& c) { recording_saving_ = c.value; }

// Sets stopped_, so later commands return at the top of handle_command; this one still gets its
// closing status step.
void Engine::on(EngineCommand::Shutdown&) { shutdown(); }

}  // namespace quorel::core
