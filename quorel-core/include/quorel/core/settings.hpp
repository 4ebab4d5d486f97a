#pragma once
// The user's settings as the engine holds them, the one-byte value sets they use, and the checks
// other components run on language tags, currency codes, dates, key texts and the language catalog.
//
// `Settings{}` is the default record; copies are deep (plain value semantics) and `==` is the
// comparison that decides whether a change is saved and announced.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorel/core/error_code.hpp"

namespace quorel::core {

// ---- one-byte value sets ---------------------------------------------------------------------
// The byte is the position in the set; the stored text is the one in settings.json, the page text
// the one the pages use (they differ only for SpeakPlayback).

enum class CallScope : std::uint8_t { Both = 0, Mine = 1, Other = 2 };
enum class Theme : std::uint8_t { System = 0, Light = 1, Dark = 2 };
enum class SpeakPlayback : std::uint8_t { Continuous = 0, BySentence = 1 };
enum class CloseAction : std::uint8_t { Tray = 0, Quit = 1 };
enum class BubbleStyle : std::uint8_t { Full = 0, Compact = 1 };
// Not the engine's mode: that one has four values (call, tryVoice, listen, speak).
enum class StartMode : std::uint8_t { Call = 0, Listen = 1, Speak = 2 };

struct ValueText {
  std::string_view stored;
  std::string_view page;
};

template <class E>
struct ValueSet;

template <>
struct ValueSet<CallScope> {
  static constexpr std::array<ValueText, 3> texts{{{"both", "both"}, {"mine", "mine"}, {"other", "other"}}};
};
template <>
struct ValueSet<Theme> {
  static constexpr std::array<ValueText, 3> texts{
      {{"system", "system"}, {"light", "light"}, {"dark", "dark"}}};
};
template <>
struct ValueSet<KeySlot> {
  static constexpr std::array<ValueText, 2> texts{{{"free", "free"}, {"paid", "paid"}}};
};
template <>
struct ValueSet<SpeakPlayback> {
  static constexpr std::array<ValueText, 2> texts{
      {{"continuous", "continuous"}, {"by_sentence", "bySentence"}}};
};
template <>
struct ValueSet<CloseAction> {
  static constexpr std::array<ValueText, 2> texts{{{"tray", "tray"}, {"quit", "quit"}}};
};
template <>
struct ValueSet<BubbleStyle> {
  static constexpr std::array<ValueText, 2> texts{{{"full", "full"}, {"compact", "compact"}}};
};
template <>
struct ValueSet<StartMode> {
  static constexpr std::array<ValueText, 3> texts{
      {{"call", "call"}, {"listen", "listen"}, {"speak", "speak"}}};
};

template <class E>
constexpr std::string_view stored_text(E v) {
  return ValueSet<E>::texts[static_cast<std::uint8_t>(v)].stored;
}
template <class E>
constexpr std::string_view page_text(E v) {
  return ValueSet<E>::texts[static_cast<std::uint8_t>(v)].page;
}
template <class E>
constexpr std::optional<E> value_from_byte(std::uint8_t b) {
  if (b >= ValueSet<E>::texts.size()) return std::nullopt;
  return static_cast<E>(b);
}
template <class E>
constexpr std::optional<E> value_from_stored_text(std::string_view text) {
  for (std::size_t i = 0; i < ValueSet<E>::texts.size(); ++i) {
    if (ValueSet<E>::texts[i].stored == text) return static_cast<E>(i);
  }
  return std::nullopt;
}
template <class E>
constexpr std::optional<E> value_from_page_text(std::string_view text) {
  for (std::size_t i = 0; i < ValueSet<E>::texts.size(); ++i) {
    if (ValueSet<E>::texts[i].page == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// ---- records ---------------------------------------------------------------------------------

// A valid Gregorian date; every producer checks it before making one.
struct LocalDate {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;

  friend constexpr bool operator==(const LocalDate&, const LocalDate&) = default;
};

// The inbound direction translates into `mine`, the outbound one into `theirs`.
struct LanguagePair {
  std::string mine;
  std::string theirs;

  friend bool operator==(const LanguagePair&, const LanguagePair&) = default;
};

// Where speak mode sends its translation: the recording, the default playback device, or a
// playback device by endpoint id.
struct SpeakOutput {
  enum class Kind : std::uint8_t { File = 0, Device = 1 };

  Kind kind = Kind::Device;
  std::optional<std::string> device_id;  // only meaningful for Device

  static SpeakOutput file() { return {Kind::File, std::nullopt}; }
  static SpeakOutput default_device() { return {Kind::Device, std::nullopt}; }
  static SpeakOutput device(std::string id) { return {Kind::Device, std::move(id)}; }

  bool is_file() const { return kind == Kind::File; }

  friend bool operator==(const SpeakOutput& a, const SpeakOutput& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::File || a.device_id == b.device_id;
  }
};

// A folder as the user chose it: a Windows path, kept as the bytes it arrived in (it may hold text
// that is not valid Unicode).
using FolderPath = std::string;

// True when both name the same Windows path component by component: separators may be "\" or "/",
// doubled separators and "." components do not count, and the drive letter ignores case.
bool same_windows_path(std::string_view a, std::string_view b);

std::string default_toggle_shortcut();

struct Settings {
  std::uint32_t version = 1;
  std::optional<LanguagePair> languages;
  // None is the reproduced voice: the session asks for no prebuilt voice.
  std::optional<std::string> voice_outbound;
  CallScope call_scope = CallScope::Other;
  std::optional<std::string> microphone;  // none = the system's default microphone
  std::optional<std::string> headphones;  // none = the system's default playback device
  std::optional<std::string> call_app;
  std::optional<std::uint64_t> monthly_cap_usd_micros;
  std::optional<std::uint64_t> daily_cap_usd_micros;
  bool stop_at_cap = true;
  bool notify_spending = true;
  bool check_updates = true;
  std::optional<std::string> currency;  // three upper-case ASCII letters
  std::optional<std::string> ui_language;
  std::vector<std::string> recent_languages;  // kept as loaded; nothing changes it
  bool pill_visible = true;
  bool speaker_mode = false;
  std::uint8_t translation_volume_percent = 100;
  bool hear_own_translation = false;
  Theme theme = Theme::System;
  bool onboarding_done = false;
  bool consent_accepted = false;
  KeySlot active_key = KeySlot::Free;
  std::optional<std::string> listen_app;
  std::uint8_t original_volume_percent = 25;
  SpeakOutput speak_output = SpeakOutput::default_device();
  SpeakPlayback speak_playback = SpeakPlayback::Continuous;
  bool speak_echo_guard = true;
  std::optional<FolderPath> recording_folder;
  std::vector<std::string> favorite_languages;  // at most 50, no two equal ignoring ASCII case
  std::vector<std::string> favorite_voices;     // at most 50, no two equal
  CloseAction close_action = CloseAction::Tray;
  BubbleStyle bubble_style = BubbleStyle::Full;
  StartMode start_mode = StartMode::Call;
  std::optional<std::string> toggle_shortcut = default_toggle_shortcut();  // none = no shortcut

  // Every field compares by exact bytes, except the recording folder (same_windows_path).
  friend bool operator==(const Settings& a, const Settings& b);
};

// ---- checks ----------------------------------------------------------------------------------

// A well-formed BCP 47 language tag (langtag production, any letter case), 1-64 bytes.
bool is_language_tag(std::string_view text);

// Three ASCII letters of either case, upper-cased; anything else gives none.
std::optional<std::string> normalize_currency_code(std::string_view text);

// The date when the three make a Gregorian calendar date.
std::optional<LocalDate> is_valid_date(std::int32_t year, std::uint8_t month, std::uint8_t day);

// YYYY-MM-DD with a month of 01-12 and a day of 01-31 (not checked against the month).
bool is_iso_date(std::string_view text);

// A text read from the key store that can be an API key: after trimming Unicode white space it is
// not empty and every byte is printable ASCII (inner blanks pass).
bool is_key_text(std::string_view text);

// ---- language catalog ------------------------------------------------------------------------

enum class CatalogError : std::uint8_t {
  MalformedDate = 0,
  Empty = 1,
  TooLarge = 2,
  MalformedCode = 3,
  Duplicate = 4,
  UnknownLanguage = 5,
  MalformedRegion = 6,
};

std::string_view catalog_error_name(CatalogError e);

inline constexpr std::size_t kCatalogMaxLanguages = 500;
inline constexpr std::size_t kCatalogMaxAliases = 100;
inline constexpr std::size_t kCatalogMaxRegions = 500;

struct LanguageCatalog {
  std::string retrieved;  // YYYY-MM-DD
  std::vector<std::string> languages;
  std::vector<std::pair<std::string, std::string>> aliases;  // (alias, listed language)
  std::vector<std::pair<std::string, std::string>> regions;  // (listed language, country)
};

std::expected<std::string, CatalogError> check_language_code(std::string code);

std::expected<LanguageCatalog, CatalogError> validate_language_catalog(
    std::string retrieved, std::vector<std::string> languages,
    std::vector<std::pair<std::string, std::string>> aliases,
    std::vector<std::pair<std::string, std::string>> regions);

}  // namespace quorel::core
