/*
 * Flattens one engine command into a single string that a test can compare with plain equality.
 * describe visits the command's kind, selects the branch for its exact type at compile time and
 * builds the payload text with opt_text, list_text and two small lambdas for flags and numbers.
 * Absent optional values read as a bare none, while present strings in optionals and lists are
 * quoted. The functions are inline and keep no state, so several test sources can include them. A
 * command type without a branch of its own still compiles and is reported by its numeric tag.
 */
#pragma once
// One engine command as a short text with its tag and payload, so that tables of commands can
// name the exact record a call sent: "SetOriginalVolume(5)", "SelectMicrophone(none)".

#include <string>
#include <type_traits>
#include <variant>

#include "quorel/core/engine/commands.hpp"

namespace quorel::desktop::testing {

// The quotes keep a present value apart from an absent one: a string holding the word none gives
// 'none' with quotes, an empty optional gives none without them, and a present empty string gives
// two quotes with nothing between.
inline std::string opt_text(const std::optional<std::string>& s) {
  return s ? "'" + *s + "'" : "none";
}

// Keeps the order of the items, so lists that differ only in order give different texts. Two tags
// de and fr become ['de','fr'], and an empty list becomes [].
inline std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  // The parentheses around the quoted item make it a std::string first; without them the separator
  // and the quote would be two character pointers, which cannot be added.
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + ("'" + items[i] + "'");
  return out + "]";
}

inline std::string describe(const core::EngineCommand& command) {
  using C = core::EngineCommand;
  // The lambda names std::string as its return type because some branches return a literal and
  // others a string, and std::visit needs one type for every alternative. It captures the command
  // itself only for the tag in the last branch.
  return std::visit(
      [&command](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        auto b = [](bool v) { return std::string(v ? "true" : "false"); };
        // The cast lets one lambda print integers and enums alike, since std::to_string takes no
        // scoped enum. Enums therefore appear as numbers, and expected texts change if enumerators
        // are renumbered.
        auto n = [](auto v) { return std::to_string(static_cast<unsigned long long>(v)); };
        // With if constexpr inside this generic lambda, only the matching branch is compiled for
        // each type, so a branch may read members that other commands do not have.
        if constexpr (std::is_same_v<K, C::SetTranslationEnabled>) {
          return "SetTranslationEnabled(" + b(k.enabled) + ")";
        } else if constexpr (std::is_same_v<K, C::ToggleTranslation>) {
          return "ToggleTranslation";
        } else if constexpr (std::is_same_v<K, C::SetCallScope>) {
          return "SetCallScope(" + n(k.scope) + ")";
        } else if constexpr (std::is_same_v<K, C::SetLanguages>) {
          // The pair is present or absent as a whole. With de as mine and en as theirs the text is
          // SetLanguages(de>en); these two parts carry no quotes.
          return "SetLanguages(" +
                 (k.languages ? k.languages->mine + ">" + k.languages->theirs
                              : std::string("none")) +
                 ")";
        } else if constexpr (std::is_same_v<K, C::SetVoice>) {
          return "SetVoice(" + opt_text(k.voice) + ")";
        } else if constexpr (std::is_same_v<K, C::SelectMicrophone>) {
          return "SelectMicrophone(" + opt_text(k.device_id) + ")";
        } else if constexpr (std::is_same_v<K, C::SelectHeadphones>) {
          return "SelectHeadphones(" + opt_text(k.device_id) + ")";
        } else if constexpr (std::is_same_v<K, C::SelectCallApp>) {
          return "SelectCallApp(" + opt_text(k.app_id) + ")";
        } else if constexpr (std::is_same_v<K, C::SelectListenApp>) {
          return "SelectListenApp(" + opt_text(k.app_id) + ")";
        } else if constexpr (std::is_same_v<K, C::SetOriginalVolume>) {
          return "SetOriginalVolume(" + n(k.percent) + ")";
        } else if constexpr (std::is_same_v<K, C::SetTranslationVolume>) {
          return "SetTranslationVolume(" + n(k.percent) + ")";
        } else if constexpr (std::is_same_v<K, C::SetDailyCap>) {
          // A cap of zero and no cap stay distinct: 0 prints SetDailyCap(0) and an empty optional
          // prints SetDailyCap(none). The amount is printed in its stored unit, without
          // conversion.
          return "SetDailyCap(" + (k.usd_micros ? n(*k.usd_micros) : "none") + ")";
        } else if constexpr (std::is_same_v<K, C::SetMonthlyCap>) {
          return "SetMonthlyCap(" + (k.usd_micros ? n(*k.usd_micros) : "none") + ")";
        } else if constexpr (std::is_same_v<K, C::SetStopAtCap>) {
          return "SetStopAtCap(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetNotifySpending>) {
          return "SetNotifySpending(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetCheckUpdates>) {
          return "SetCheckUpdates(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::DismissUsageReset>) {
          return "DismissUsageReset";
        } else if constexpr (std::is_same_v<K, C::SetStartMode>) {
          return "SetStartMode(" + n(k.mode) + ")";
        } else if constexpr (std::is_same_v<K, C::SetCurrency>) {
          return "SetCurrency(" + opt_text(k.code) + ")";
        } else if constexpr (std::is_same_v<K, C::SetUiLanguage>) {
          return "SetUiLanguage(" + opt_text(k.tag) + ")";
        } else if constexpr (std::is_same_v<K, C::SetPillVisible>) {
          return "SetPillVisible(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetFavoriteLanguages>) {
          return "SetFavoriteLanguages(" + list_text(k.tags) + ")";
        } else if constexpr (std::is_same_v<K, C::SetFavoriteVoices>) {
          return "SetFavoriteVoices(" + list_text(k.names) + ")";
        } else if constexpr (std::is_same_v<K, C::SetCloseAction>) {
          return "SetCloseAction(" + n(k.action) + ")";
        } else if constexpr (std::is_same_v<K, C::SetBubbleStyle>) {
          return "SetBubbleStyle(" + n(k.style) + ")";
        } else if constexpr (std::is_same_v<K, C::SetSpeakerMode>) {
          return "SetSpeakerMode(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetHearOwnTranslation>) {
          return "SetHearOwnTranslation(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetTheme>) {
          return "SetTheme(" + n(k.theme) + ")";
        } else if constexpr (std::is_same_v<K, C::SetOnboardingDone>) {
          return "SetOnboardingDone(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetConsentAccepted>) {
          return "SetConsentAccepted(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetMode>) {
          return "SetMode(" + n(k.mode) + ")";
        } else if constexpr (std::is_same_v<K, C::FinishTryVoice>) {
          return "FinishTryVoice";
        } else if constexpr (std::is_same_v<K, C::SetSpeakOutput>) {
          // The file output ignores the device id. Otherwise the id is appended as optional text,
          // so a device output without an id reads device:none and one with the id x reads
          // device:'x'.
          return std::string("SetSpeakOutput(") +
                 (k.output.is_file() ? "file" : "device:" + opt_text(k.output.device_id)) + ")";
        } else if constexpr (std::is_same_v<K, C::SetSpeakPlayback>) {
          return "SetSpeakPlayback(" + n(k.playback) + ")";
        } else if constexpr (std::is_same_v<K, C::SetSpeakEchoGuard>) {
          return "SetSpeakEchoGuard(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::SetLevelsSubscribed>) {
          return "SetLevelsSubscribed(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::ClearApiKey>) {
          return "ClearApiKey(" + n(k.slot) + ")";
        } else if constexpr (std::is_same_v<K, C::SetRecordingSaving>) {
          return "SetRecordingSaving(" + b(k.value) + ")";
        } else if constexpr (std::is_same_v<K, C::TakeRecording>) {
          return "TakeRecording";
        } else if constexpr (std::is_same_v<K, C::DiscardRecording>) {
          return "DiscardRecording";
        } else if constexpr (std::is_same_v<K, C::RecordingSaved>) {
          return "RecordingSaved";
        } else if constexpr (std::is_same_v<K, C::SetRecordingFolder>) {
          return "SetRecordingFolder(" + opt_text(k.folder) + ")";
        } else if constexpr (std::is_same_v<K, C::Shutdown>) {
          return "Shutdown";
        } else {
          // Here the payload is lost: two commands of the same unlisted type give the same text
          // even when their fields differ. A command whose payload a table must check needs a
          // branch above.
          return "tag " + std::to_string(command.tag());
        }
      },
      command.kind);
}

}  // namespace quorel::desktop::testing
