/*
 * Turns a UI command id and its arguments into the one core::EngineCommand that changes a setting,
 * or into a SetterFailure. builds_engine_command tells whether an id belongs here, and
 * build_setting_command then picks the branch for it. Most branches go through from, which reads
 * one argument, stops on a refusal and hands the value to a small maker that checks it and wraps
 * it. Nothing is stored or sent here: the caller gets the command back and has to pass it on.
 */
#include "quorel/desktop/commands/setting_commands.hpp"

#include <utility>

namespace quorel::desktop {

namespace {

using core::EngineCommand;
using Built = std::expected<EngineCommand, SetterFailure>;

// Keeps the argument reader's own refusal inside the failure, so the caller can still say what was
// wrong with the argument.
Built refused(ArgumentRefusal r) { return std::unexpected(SetterFailure{std::move(r)}); }
// The argument was readable but its value is not acceptable. The failure then carries no
// ArgumentRefusal, which is how it differs from refused.
Built invalid_argument() { return std::unexpected(SetterFailure{std::nullopt}); }

// Reads one argument and makes the command of it; a refusal stops there.
template <class T, class Make>
Built from(ArgResult<T> value, Make&& make) {
  // make must not run without a value, so a refusal returns before the dereference below.
  if (!value) return refused(std::move(value.error()));
  // The value is moved out of the result, so makers take it by value and can move strings on into
  // the command.
  return make(std::move(*value));
}

// Shared by both volume commands; low is the smallest accepted percentage and original picks the
// command. With low 5, a value of 3 fails and 5 passes; with low 0, silence is allowed.
Built percent(const Arguments& args, std::uint8_t low, bool original) {
  return from(args.u8("percent"), [&](std::uint8_t p) -> Built {
    // A u8 can hold up to 255, so the upper bound has to be checked here: 100 passes, 101 fails.
    if (p < low || p > 100) return invalid_argument();
    if (original) return EngineCommand::SetOriginalVolume{p};
    return EngineCommand::SetTranslationVolume{p};
  });
}

// An optional id: null is no choice, a blank text is refused, a text is sent untrimmed.
template <class Command>
Built choice(const Arguments& args) {
  // Null arrives as an empty optional inside a successful result, so it skips the blank check and
  // becomes a command with no id. A text of spaces has a value and fails instead of counting as no
  // choice.
  return from(args.optional_text("id"), [](std::optional<std::string> id) -> Built {
    if (id && is_blank(*id)) return invalid_argument();
    return Command{std::move(id)};
  });
}

// For commands that hold a single boolean. The key is passed in because the commands name it
// differently: enabled, visible, accepted or done.
template <class Command>
Built flag(const Arguments& args, std::string_view key) {
  return from(args.boolean(key), [](bool v) -> Built { return Command{v}; });
}

// Wraps a value that the reader has already checked in full, so no further test is made. T is
// deduced from the reader's result, which lets the same helper serve the enum names and the
// optional spending caps.
template <class Command, class T>
Built named(ArgResult<T> value) {
  return from(std::move(value), [](T v) -> Built { return Command{v}; });
}

// Maps the output argument to one of three forms: the file, the default device, or a device given
// by its id.
Built speak_output(const Arguments& args) {
  return from(args.speak_output("output"), [](SpeakOutputDto o) -> Built {
    // The file kind is settled first, so a device id sent along with it is ignored.
    if (o.kind == SpeakOutputDto::Kind::File) {
      return EngineCommand::SetSpeakOutput{core::SpeakOutput::file()};
    }
    // A missing id means the default device, while a blank one is refused below; the test for a
    // missing id must come first, since the blank check dereferences it.
    if (!o.device_id) return EngineCommand::SetSpeakOutput{core::SpeakOutput::default_device()};
    if (is_blank(*o.device_id)) return invalid_argument();
    return EngineCommand::SetSpeakOutput{core::SpeakOutput::device(std::move(*o.device_id))};
  });
}

}  // namespace

// Has to list the same ids as the switch in build_setting_command. An id added there but not here
// is reported as not belonging to these commands; one added here but not there is claimed and then
// fails as an invalid argument.
bool builds_engine_command(CommandId id) {
  switch (id) {
    case CommandId::set_original_volume:
    case CommandId::set_translation_volume:
    case CommandId::select_microphone:
    case CommandId::select_headphones:
    case CommandId::select_call_app:
    case CommandId::select_listen_app:
    case CommandId::set_daily_cap:
    case CommandId::set_monthly_cap:
    case CommandId::set_stop_at_cap:
    case CommandId::set_notify_spending:
    case CommandId::set_check_updates:
    case CommandId::dismiss_usage_reset:
    case CommandId::set_start_mode:
    case CommandId::set_currency:
    case CommandId::set_ui_language:
    case CommandId::set_pill_visible:
    case CommandId::set_favorite_languages:
    case CommandId::set_favorite_voices:
    case CommandId::set_close_action:
    case CommandId::set_bubble_style:
    case CommandId::set_speaker_mode:
    case CommandId::set_hear_own_translation:
    case CommandId::set_theme:
    case CommandId::set_consent_accepted:
    case CommandId::set_speak_output:
    case CommandId::set_speak_playback:
    case CommandId::set_speak_echo_guard:
    case CommandId::set_call_scope:
    case CommandId::set_languages:
    case CommandId::set_translation_enabled:
    case CommandId::toggle_translation:
    case CommandId::set_mode:
    case CommandId::finish_try_voice:
    case CommandId::set_onboarding_done:
      return true;
    default:
      return false;
  }
}

// Reads just the arguments that the chosen command needs and ignores others. The first problem
// found ends the work, so a failure never comes with a half-built command.
std::expected<EngineCommand, SetterFailure> build_setting_command(CommandId id,
                                                                  const Arguments& args) {
  switch (id) {
    case CommandId::set_original_volume:
      return percent(args, 5, true);
    case CommandId::set_translation_volume:
      return percent(args, 0, false);
    case CommandId::select_microphone:
      return choice<EngineCommand::SelectMicrophone>(args);
    case CommandId::select_headphones:
      return choice<EngineCommand::SelectHeadphones>(args);
    case CommandId::select_call_app:
      return choice<EngineCommand::SelectCallApp>(args);
    case CommandId::select_listen_app:
      return choice<EngineCommand::SelectListenApp>(args);
    case CommandId::set_daily_cap:
      // An absent cap passes through as an empty optional, which is distinct from a cap of 0. The
      // amount is in millionths of a dollar, so 2500000 stands for 2.50 USD.
      return named<EngineCommand::SetDailyCap>(args.optional_u64("capUsdMicros"));
    case CommandId::set_monthly_cap:
      return named<EngineCommand::SetMonthlyCap>(args.optional_u64("capUsdMicros"));
    case CommandId::set_stop_at_cap:
      return flag<EngineCommand::SetStopAtCap>(args, "enabled");
    case CommandId::set_notify_spending:
      return flag<EngineCommand::SetNotifySpending>(args, "enabled");
    case CommandId::set_check_updates:
      return flag<EngineCommand::SetCheckUpdates>(args, "enabled");
    case CommandId::dismiss_usage_reset:
      // Takes no arguments, so this branch cannot fail; the same holds for toggle_translation and
      // finish_try_voice.
      return EngineCommand::DismissUsageReset{};
    case CommandId::set_start_mode:
      return named<EngineCommand::SetStartMode>(start_mode_from_name(args, "mode"));
    case CommandId::set_currency:
      return from(args.optional_text("currency"), [](std::optional<std::string> code) -> Built {
        // Null clears the choice of currency and must be handled before the code is normalized, as
        // there is no text to look at.
        if (!code) return EngineCommand::SetCurrency{std::nullopt};
        // The command gets the normalized code, not the text as it was sent; a text that cannot be
        // normalized gives no value and is refused.
        auto upper = core::normalize_currency_code(*code);
        if (!upper) return invalid_argument();
        return EngineCommand::SetCurrency{std::move(upper)};
      });
    case CommandId::set_ui_language:
      return from(args.optional_text("language"), [](std::optional<std::string> tag) -> Built {
        // Null passes as no chosen language. A tag is tested but not rewritten, so it goes on
        // exactly as sent.
        if (tag && !core::is_language_tag(*tag)) return invalid_argument();
        return EngineCommand::SetUiLanguage{std::move(tag)};
      });
    case CommandId::set_pill_visible:
      return flag<EngineCommand::SetPillVisible>(args, "visible");
    case CommandId::set_favorite_languages:
      return from(args.text_list("codes"), [](std::vector<std::string> codes) -> Built {
        // The check takes over the list and returns the one to use. Build the command from
        // checked, since codes has been moved from.
        auto checked = favorite_languages_check(std::move(codes));
        if (!checked) return invalid_argument();
        return EngineCommand::SetFavoriteLanguages{std::move(*checked)};
      });
    case CommandId::set_favorite_voices:
      return from(args.text_list("names"), [](std::vector<std::string> names) -> Built {
        auto checked = favorite_voices_check(std::move(names));
        if (!checked) return invalid_argument();
        return EngineCommand::SetFavoriteVoices{std::move(*checked)};
      });
    case CommandId::set_close_action:
      return named<EngineCommand::SetCloseAction>(close_action_from_name(args, "action"));
    case CommandId::set_bubble_style:
      return named<EngineCommand::SetBubbleStyle>(bubble_style_from_name(args, "style"));
    case CommandId::set_speaker_mode:
      return flag<EngineCommand::SetSpeakerMode>(args, "enabled");
    case CommandId::set_hear_own_translation:
      return flag<EngineCommand::SetHearOwnTranslation>(args, "enabled");
    case CommandId::set_theme:
      return named<EngineCommand::SetTheme>(theme_from_name(args, "theme"));
    case CommandId::set_consent_accepted:
      return flag<EngineCommand::SetConsentAccepted>(args, "accepted");
    case CommandId::set_speak_output:
      return speak_output(args);
    case CommandId::set_speak_playback:
      return named<EngineCommand::SetSpeakPlayback>(speak_playback_from_name(args, "playback"));
    case CommandId::set_speak_echo_guard:
      return flag<EngineCommand::SetSpeakEchoGuard>(args, "enabled");
    case CommandId::set_call_scope:
      return named<EngineCommand::SetCallScope>(call_scope_from_name(args, "scope"));
    case CommandId::set_languages:
      return from(args.language_pair("languages"), [](LanguagePairDto pair) -> Built {
        // The pair is checked as a whole, and both languages are taken from the checked result
        // because pair has been moved from.
        auto checked = language_pair_check(std::move(pair));
        if (!checked) return invalid_argument();
        return EngineCommand::SetLanguages{
            core::LanguagePair{std::move(checked->mine), std::move(checked->theirs)}};
      });
    case CommandId::set_translation_enabled:
      return flag<EngineCommand::SetTranslationEnabled>(args, "enabled");
    case CommandId::toggle_translation:
      return EngineCommand::ToggleTranslation{};
    case CommandId::set_mode:
      return named<EngineCommand::SetMode>(mode_from_name(args, "mode"));
    case CommandId::finish_try_voice:
      return EngineCommand::FinishTryVoice{};
    case CommandId::set_onboarding_done:
      return flag<EngineCommand::SetOnboardingDone>(args, "done");
    // An id outside the list gives the same failure as a bad value, so callers that need to tell
    // them apart must ask builds_engine_command first.
    default:
      return invalid_argument();
  }
}

}  // namespace quorel::desktop
