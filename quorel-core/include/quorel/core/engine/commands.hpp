/*
 * Defines one nested struct per request and wraps whichever was sent in a variant, so a single
 * type can carry them all. The sender builds a payload struct, the converting constructor moves or
 * copies it into the variant, and the receiver tells the kinds apart by the variant's index. The
 * order of the variant's list therefore fixes the tag numbers, and the constants at the end depend
 * on it. StoreApiKey, SelectApiKey and TakeRecording also carry a reply sender; the other kinds
 * give their sender no answer.
 */
#pragma once
// EngineCommand: the only way for other threads to change the engine. One tagged record; the tag
// is the kind's position (0-46). Owned payloads go with the command: key bytes are zeroed when it
// is released, and a reply sender released unused closes its channel, so a waiting caller learns
// that no answer will come.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorel/base/channel.hpp"
#include "quorel/base/secret_bytes.hpp"
#include "quorel/core/engine/recording.hpp"
#include "quorel/core/engine/types.hpp"
#include "quorel/core/settings.hpp"

namespace quorel::core {

// Answers one ErrorCode byte, kNoError for success.
using ByteReply = base::ReplySender<std::uint8_t>;
// Answers the finished recording, or null when there is none.
using RecordingReply = base::ReplySender<RecordingRef>;

struct EngineCommand {
  struct SetTranslationEnabled {
    bool enabled;
  };
  // Carries no wanted state, unlike SetTranslationEnabled, so its outcome depends on the state
  // when it is handled and sending it twice is not the same as sending it once.
  struct ToggleTranslation {};
  struct SetCallScope {
    CallScope scope;
  };
  struct SetLanguages {
    std::optional<LanguagePair> languages;
  };
  struct SetVoice {
    std::optional<std::string> voice;
  };
  struct SelectMicrophone {
    std::optional<std::string> device_id;
  };
  struct SelectHeadphones {
    std::optional<std::string> device_id;
  };
  struct SelectCallApp {
    std::optional<std::string> app_id;
  };
  struct SelectListenApp {
    std::optional<std::string> app_id;
  };
  struct SetOriginalVolume {
    // The type admits 0 to 255, so a value above 100 can arrive here.
    std::uint8_t percent;
  };
  struct SetDailyCap {
    // Millionths of a dollar: 2,500,000 is $2.50. An absent value is distinct from a cap of 0.
    std::optional<std::uint64_t> usd_micros;
  };
  struct SetMonthlyCap {
    std::optional<std::uint64_t> usd_micros;
  };
  struct SetStopAtCap {
    bool value;
  };
  struct SetNotifySpending {
    bool value;
  };
  struct SetCheckUpdates {
    bool value;
  };
  struct DismissUsageReset {};
  struct SetStartMode {
    StartMode mode;
  };
  struct SetToggleShortcut {
    std::optional<std::string> shortcut;
  };
  struct SetCurrency {
    std::optional<std::string> code;
  };
  struct SetUiLanguage {
    std::optional<std::string> tag;
  };
  struct SetPillVisible {
    bool value;
  };
  struct SetFavoriteLanguages {
    std::vector<std::string> tags;
  };
  struct SetFavoriteVoices {
    std::vector<std::string> names;
  };
  struct SetCloseAction {
    CloseAction action;
  };
  struct SetBubbleStyle {
    BubbleStyle style;
  };
  struct SetSpeakerMode {
    bool value;
  };
  struct SetTranslationVolume {
    std::uint8_t percent;
  };
  struct SetHearOwnTranslation {
    bool value;
  };
  struct SetTheme {
    Theme theme;
  };
  struct SetOnboardingDone {
    bool value;
  };
  struct SetConsentAccepted {
    bool value;
  };
  struct PutApiKey {
    KeySlot slot;
    base::SecretBytes key;
  };
  // Same payload as PutApiKey plus a reply, for a caller that has to learn the outcome.
  struct StoreApiKey {
    KeySlot slot;
    base::SecretBytes key;
    ByteReply reply;
  };
  struct ClearApiKey {
    KeySlot slot;
  };
  struct SelectApiKey {
    KeySlot slot;
    ByteReply reply;
  };
  struct SetLevelsSubscribed {
    bool value;
  };
  struct SetMode {
    EngineMode mode;
  };
  struct FinishTryVoice {};
  struct SetSpeakOutput {
    SpeakOutput output;
  };
  struct SetSpeakPlayback {
    SpeakPlayback playback;
  };
  struct SetSpeakEchoGuard {
    bool value;
  };
  struct SetRecordingFolder {
    std::optional<FolderPath> folder;
  };
  struct TakeRecording {
    RecordingReply reply;
  };
  struct DiscardRecording {};
  struct RecordingSaved {
    RecordingRef recording;
  };
  struct SetRecordingSaving {
    bool value;
  };
  struct Shutdown {};

  using Kind =
      std::variant<SetTranslationEnabled, ToggleTranslation, SetCallScope, SetLanguages, SetVoice,
                   SelectMicrophone, SelectHeadphones, SelectCallApp, SelectListenApp,
                   SetOriginalVolume, SetDailyCap, SetMonthlyCap, SetStopAtCap, SetNotifySpending,
                   SetCheckUpdates, DismissUsageReset, SetStartMode, SetToggleShortcut, SetCurrency,
                   SetUiLanguage, SetPillVisible, SetFavoriteLanguages, SetFavoriteVoices,
                   SetCloseAction, SetBubbleStyle, SetSpeakerMode, SetTranslationVolume,
                   SetHearOwnTranslation, SetTheme, SetOnboardingDone, SetConsentAccepted,
                   PutApiKey, StoreApiKey, ClearApiKey, SelectApiKey, SetLevelsSubscribed, SetMode,
                   FinishTryVoice, SetSpeakOutput, SetSpeakPlayback, SetSpeakEchoGuard,
                   SetRecordingFolder, TakeRecording, DiscardRecording, RecordingSaved,
                   SetRecordingSaving, Shutdown>;

  Kind kind;

  // The constraint admits only what the variant can be built from, so copying or moving an
  // EngineCommand still goes to its own constructors. A bare value such as true does not convert;
  // the kind has to be named.
  template <class K>
  requires std::is_constructible_v<Kind, K&&> EngineCommand(K&& k)
      : kind(std::forward<K>(k)) {}  // NOLINT: every kind converts

  // The cast loses nothing for 47 kinds. A variant left valueless by an exception would give 255,
  // which is no kind's tag.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(kind.index()); }
};

inline constexpr std::size_t kEngineCommandKinds = std::variant_size_v<EngineCommand::Kind>;
// Stops the build when a kind is added or removed, but not when two are swapped, which changes
// their tags silently.
static_assert(kEngineCommandKinds == 47);
// Shutdown is last of the 47, hence 46; a kind inserted before it moves it to 47, and this
// constant has to follow.
inline constexpr std::uint8_t kShutdownTag = 46;

}  // namespace quorel::core
