/*
 * Supplies one constant table of calls, each made of a command name, its JSON arguments and the
 * outcome as text. The rows are plain strings and use no command type, so a test that walks the
 * table has to turn its own result into the same text before comparing. Rows for one command stand
 * together and usually bracket a limit from both sides, such as 4, 5, 100 and 101 for the original
 * volume. A change to a command's checks, to its accepted spellings or to the way engine commands
 * are described has to be matched here.
 */
#pragma once
// The settings and mode commands, case by case: the arguments a page sends and what must come
// of them: "sent:" and the exact engine command, "invalid_argument", or "refused" (the reader's
// rejection). A refused or invalid call sends nothing.

#include <string>
#include <vector>

namespace quorel::desktop::testing {

// The three pointers refer to string literals, which live as long as the program, so a case owns
// nothing and can be copied freely. Compare the fields as strings, since == on them would compare
// addresses.
struct SettingCase {
  const char* command;
  const char* args;
  // Compared as exact text, so quotes, case and spaces count. Strings stand in single quotes, a
  // missing value is none, a language pair reads mine>theirs, and choices appear as numbers: mode
  // "listen" becomes SetMode(2). Renumbering such an enum changes the text expected here.
  const char* expected;
};

// The table is built on the first call and shared by every file that includes this header, because
// a static local of an inline function exists once in the program. The reference stays valid until
// the program exits.
inline const std::vector<SettingCase>& setting_cases() {
  // The two kinds of failure mark two stages. For a volume, 101 can be read and then fails the
  // range check, while 256, -1 and 50.0 already fail in the reader. Ids that are blank, including
  // a lone no-break space, are invalid, but other ids keep their outer spaces: " {mic} " is sent
  // as it came. Currency codes are raised to capitals, so "Chf" becomes CHF, and need three plain
  // letters. Favourite lists keep their order and duplicates. The monthly cap of
  // 18446744073709551615 is the largest unsigned 64-bit value and must pass without loss.
  static const std::vector<SettingCase> cases{
      {"set_original_volume", R"({"percent":4})", "invalid_argument"},
      {"set_original_volume", R"({"percent":5})", "sent:SetOriginalVolume(5)"},
      {"set_original_volume", R"({"percent":100})", "sent:SetOriginalVolume(100)"},
      {"set_original_volume", R"({"percent":101})", "invalid_argument"},
      {"set_original_volume", R"({"percent":256})", "refused"},
      {"set_original_volume", R"({"percent":-1})", "refused"},
      {"set_original_volume", R"({"percent":50.0})", "refused"},
      {"set_original_volume", R"({})", "refused"},
      {"set_translation_volume", R"({"percent":0})", "sent:SetTranslationVolume(0)"},
      {"set_translation_volume", R"({"percent":100})", "sent:SetTranslationVolume(100)"},
      {"set_translation_volume", R"({"percent":101})", "invalid_argument"},
      {"select_microphone", R"({"id":null})", "sent:SelectMicrophone(none)"},
      {"select_microphone", R"({})", "sent:SelectMicrophone(none)"},
      {"select_microphone", R"({"id":"   "})", "invalid_argument"},
      {"select_microphone", R"({"id":" {mic} "})", "sent:SelectMicrophone(' {mic} ')"},
      {"select_microphone", R"({"id":7})", "refused"},
      {"select_headphones", R"({"id":"{hp}"})", "sent:SelectHeadphones('{hp}')"},
      {"select_headphones", R"({"id":"\u00a0"})", "invalid_argument"},
      {"select_call_app", R"({"id":"C:\\a.exe"})", "sent:SelectCallApp('C:\\a.exe')"},
      {"select_call_app", R"({"id":null})", "sent:SelectCallApp(none)"},
      {"select_listen_app", R"({"id":"\t"})", "invalid_argument"},
      {"select_listen_app", R"({"id":"x"})", "sent:SelectListenApp('x')"},
      {"set_daily_cap", R"({"capUsdMicros":0})", "sent:SetDailyCap(0)"},
      {"set_daily_cap", R"({})", "sent:SetDailyCap(none)"},
      {"set_daily_cap", R"({"capUsdMicros":null})", "sent:SetDailyCap(none)"},
      {"set_daily_cap", R"({"capUsdMicros":-1})", "refused"},
      {"set_monthly_cap", R"({"capUsdMicros":18446744073709551615})",
       "sent:SetMonthlyCap(18446744073709551615)"},
      {"set_monthly_cap", R"({"capUsdMicros":1e6})", "refused"},
      {"set_stop_at_cap", R"({"enabled":false})", "sent:SetStopAtCap(false)"},
      {"set_notify_spending", R"({"enabled":true})", "sent:SetNotifySpending(true)"},
      {"set_check_updates", R"({"enabled":false,"extra":1})", "sent:SetCheckUpdates(false)"},
      {"set_check_updates", R"({})", "refused"},
      {"set_check_updates", R"({"enabled":"false"})", "refused"},
      {"dismiss_usage_reset", R"({})", "sent:DismissUsageReset"},
      {"set_start_mode", R"({"mode":"speak"})", "sent:SetStartMode(2)"},
      {"set_start_mode", R"({"mode":"tryVoice"})", "refused"},
      {"set_currency", R"({"currency":"eur"})", "sent:SetCurrency('EUR')"},
      {"set_currency", R"({"currency":"Chf"})", "sent:SetCurrency('CHF')"},
      {"set_currency", R"({"currency":"EU"})", "invalid_argument"},
      {"set_currency", R"({"currency":"EURO"})", "invalid_argument"},
      {"set_currency", R"({"currency":"E R"})", "invalid_argument"},
      {"set_currency", R"({"currency":" EUR"})", "invalid_argument"},
      {"set_currency", R"({"currency":"\u00e9ur"})", "invalid_argument"},
      {"set_currency", R"({"currency":null})", "sent:SetCurrency(none)"},
      {"set_ui_language", R"({"language":"fr-CA"})", "sent:SetUiLanguage('fr-CA')"},
      {"set_ui_language", R"({"language":null})", "sent:SetUiLanguage(none)"},
      {"set_ui_language", R"({"language":"french!"})", "invalid_argument"},
      {"set_pill_visible", R"({"visible":false})", "sent:SetPillVisible(false)"},
      {"set_favorite_languages", R"({"codes":[]})", "sent:SetFavoriteLanguages([])"},
      {"set_favorite_languages", R"({"codes":["de","DE","en-GB"]})",
       "sent:SetFavoriteLanguages(['de','DE','en-GB'])"},
      {"set_favorite_languages", R"({"codes":["de","no tag"]})", "invalid_argument"},
      {"set_favorite_languages", R"({"codes":null})", "refused"},
      {"set_favorite_voices", R"({"names":[" Puck ","Kore","Kore"]})",
       "sent:SetFavoriteVoices([' Puck ','Kore','Kore'])"},
      {"set_favorite_voices", R"({"names":["Puck","\t "]})", "invalid_argument"},
      {"set_favorite_voices", R"({"names":[]})", "sent:SetFavoriteVoices([])"},
      {"set_close_action", R"({"action":"quit"})", "sent:SetCloseAction(1)"},
      {"set_close_action", R"({"action":"Quit"})", "refused"},
      {"set_bubble_style", R"({"style":"compact"})", "sent:SetBubbleStyle(1)"},
      {"set_speaker_mode", R"({"enabled":true})", "sent:SetSpeakerMode(true)"},
      {"set_hear_own_translation", R"({"enabled":true})", "sent:SetHearOwnTranslation(true)"},
      {"set_theme", R"({"theme":"dark"})", "sent:SetTheme(2)"},
      {"set_theme", R"({"theme":"auto"})", "refused"},
      {"set_consent_accepted", R"({"accepted":true})", "sent:SetConsentAccepted(true)"},
      {"set_speak_output", R"({"output":{"kind":"file","deviceId":"x"}})",
       "sent:SetSpeakOutput(file)"},
      {"set_speak_output", R"({"output":{"kind":"device","deviceId":" {r} "}})",
       "sent:SetSpeakOutput(device:' {r} ')"},
      {"set_speak_output", R"({"output":{"kind":"device","deviceId":null}})",
       "sent:SetSpeakOutput(device:none)"},
      {"set_speak_output", R"({"output":{"kind":"device","deviceId":""}})", "invalid_argument"},
      {"set_speak_output", R"({"output":{"kind":"device","deviceId":"  "}})", "invalid_argument"},
      {"set_speak_output", R"({"output":{"kind":"device"}})", "refused"},
      {"set_speak_output", R"({"output":null})", "refused"},
      {"set_speak_playback", R"({"playback":"bySentence"})", "sent:SetSpeakPlayback(1)"},
      {"set_speak_playback", R"({"playback":"by_sentence"})", "refused"},
      {"set_speak_echo_guard", R"({"enabled":false})", "sent:SetSpeakEchoGuard(false)"},
      {"set_call_scope", R"({"scope":"other"})", "sent:SetCallScope(2)"},
      {"set_call_scope", R"({"scope":"Both"})", "refused"},
      {"set_call_scope", R"({"scope":1})", "refused"},
      {"set_languages", R"({"languages":{"mine":"de","theirs":"ja"}})", "sent:SetLanguages(de>ja)"},
      {"set_languages", R"({"languages":["pt-BR","en"]})", "sent:SetLanguages(pt-BR>en)"},
      {"set_languages", R"({"languages":{"mine":"de","theirs":"not a tag"}})", "invalid_argument"},
      {"set_languages", R"({"languages":{"mine":"de","theirs":""}})", "invalid_argument"},
      {"set_languages", R"({"languages":null})", "refused"},
      {"set_translation_enabled", R"({"enabled":true})", "sent:SetTranslationEnabled(true)"},
      {"set_translation_enabled", R"({"enabled":false})", "sent:SetTranslationEnabled(false)"},
      {"toggle_translation", R"({})", "sent:ToggleTranslation"},
      {"set_mode", R"({"mode":"listen"})", "sent:SetMode(2)"},
      {"set_mode", R"({"mode":"tryVoice"})", "sent:SetMode(1)"},
      {"set_mode", R"({"mode":"try_voice"})", "refused"},
      {"finish_try_voice", R"({})", "sent:FinishTryVoice"},
      {"set_onboarding_done", R"({"done":true})", "sent:SetOnboardingDone(true)"},
      {"set_onboarding_done", R"({"done":1})", "refused"},
  };
  // Callers get the shared table itself, not a copy, and can't change it for one another.
  return cases;
}

}  // namespace quorel::desktop::testing
