#pragma once
// settings.json: the stored form of the engine's settings, its writer, and its loader, which is
// strict about the document (readable JSON, version 1, every known key of its JSON type) and
// lenient about the values (an unusable value falls back to its default, key by key).

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/json.hpp"
#include "quorel/core/services/store.hpp"
#include "quorel/core/settings.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::store {

struct VoiceV1 {
  enum class Kind : std::uint8_t { Reproduced, Prebuilt };
  Kind kind = Kind::Reproduced;
  std::string name;  // Prebuilt only

  friend bool operator==(const VoiceV1&, const VoiceV1&) = default;
};

struct LanguagePairV1 {
  std::string mine;
  std::string theirs;

  friend bool operator==(const LanguagePairV1&, const LanguagePairV1&) = default;
};

// The record as settings.json holds it, in its declared order. The four legacy fields are only
// ever read; enumerations stay texts until the load turns them into values.
struct SettingsV1 {
  std::uint32_t version = 1;
  std::optional<LanguagePairV1> languages;
  std::optional<VoiceV1> voice_outbound;
  std::optional<VoiceV1> voice;  // legacy
  std::optional<std::string> call_scope;
  std::optional<bool> outbound_enabled;  // legacy
  std::optional<bool> inbound_enabled;   // legacy
  std::optional<std::string> microphone;
  std::optional<std::string> headphones;
  std::optional<std::string> call_app;
  std::optional<std::uint64_t> monthly_cap_usd_micros;
  std::optional<std::uint64_t> daily_cap_usd_micros;
  bool stop_at_cap = true;
  bool notify_spending = true;
  bool check_updates = true;
  std::optional<std::string> currency;
  std::optional<std::string> ui_language;
  std::vector<std::string> recent_languages;
  bool pill_visible = true;
  bool speaker_mode = false;
  std::uint8_t translation_volume_percent = 100;
  bool hear_own_translation = false;
  std::string theme;
  bool onboarding_done = false;
  bool consent_accepted = false;
  std::string active_key;
  std::optional<std::string> listen_app;
  std::optional<std::uint8_t> original_volume_percent;
  std::optional<std::uint8_t> listen_volume_percent;  // legacy
  std::string speak_output;
  std::optional<std::string> speak_device;
  std::string speak_playback;
  bool speak_echo_guard = true;
  std::optional<std::string> recording_folder;
  std::vector<std::string> favorite_languages;
  std::vector<std::string> favorite_voices;
  std::string close_action;
  std::string bubble_style;
  std::string start_mode;
  std::optional<std::string> toggle_shortcut;

  // What stands for every key a file leaves out: the engine's defaults in stored form, with
  // voice_outbound, call_scope and original_volume_percent null so a missing key can fall back
  // on its legacy key.
  static SettingsV1 defaults();

  friend bool operator==(const SettingsV1&, const SettingsV1&) = default;
};

inline constexpr std::size_t kSettingsFields = 40;
inline constexpr std::size_t kFavoritesKept = 50;
inline constexpr std::size_t kToggleShortcutMaxChars = 64;

// Why a document was refused; it is never shown, only turned into settings_unavailable.
struct SettingsRefusal {
  std::string_view key;  // the key whose value did not fit, or "document"
};

SettingsV1 settings_to_stored(const core::Settings& settings);
// The document the writer saves: the 36 written keys in their order.
base::json::OrderedJson settings_document(const SettingsV1& stored);
// An object by key, an array by position (fields past its end from the defaults).
std::expected<SettingsV1, SettingsRefusal> read_settings_record(const base::json::Value& value);
std::expected<SettingsV1, SettingsRefusal> read_settings_object(const base::json::Value& object);
core::Settings settings_from_stored(SettingsV1 stored);
// The whole load after the file was parsed: version header, record, conversion.
std::expected<core::Settings, SettingsRefusal> settings_from_document(
    const base::json::Value& document);

class SettingsFile final : public core::SettingsFile {
 public:
  explicit SettingsFile(const Path& data_folder, Files& files = posix_files());

  // Takes no lock and never changes the file.
  core::StoreResult<std::optional<core::Settings>> load() override;
  // The first save after a refused load keeps a copy of the refused file's bytes beside it
  // (settings.json.bad, then .bad.2 to .bad.5, the fifth replaced) before replacing it, so the
  // user's settings are not lost with it. A failed copy is logged and does not stop the save.
  core::StoreOutcome save(const core::Settings& settings) override;

  const Path& path() const { return path_; }

 private:
  void keep_refused_file();

  Path path_;
  Files& files_;
  SaveLock lock_;
  // Set by a refused load, cleared once the refused file is copied aside or replaced.
  std::atomic<bool> refused_file_in_place_{false};
};

}  // namespace quorel::store
