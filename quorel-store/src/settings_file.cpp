/*
 * Turns settings into a JSON document and back, and loads and saves the file that holds it.
 * Loading goes through SettingsV1, the record as stored, to core::Settings: a wrong JSON type
 * refuses the whole document, while a well-typed but unusable value is replaced or dropped. Saving
 * runs the same way backwards and replaces the file atomically. The kFields table drives both
 * directions. When load refuses a file it sets a flag, and the next save then tries to copy that
 * file aside before writing over it.
 */
#include "quorel/store/settings_file.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "json_reading.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"

namespace quorel::store {

namespace {

using base::json::OrderedJson;
using base::json::Value;
using core::Settings;

constexpr std::string_view kLogTarget = "quorel_store::settings";

// ---- reading one value by the JSON type of its key ---------------------------------------------

using detail::read_value;

bool read_value(const Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  // Collected in a local list, so one entry that is not text leaves `out` as it was.
  std::vector<std::string> texts;
  texts.reserve(v.items().size());
  for (const Value& item : v.items()) {
    if (!item.is_string()) return false;
    texts.push_back(item.string());
  }
  out = std::move(texts);
  return true;
}

// Takes {"mine": ..., "theirs": ...} or a two-element array in that order. A failure at the second
// text leaves the first already changed in `out`; the overload for optionals reads into a local
// value, so such a half never reaches the record.
bool read_value(const Value& v, LanguagePairV1& out) {
  if (v.is_object()) {
    const Value* mine = v.find("mine");
    const Value* theirs = v.find("theirs");
    if (mine == nullptr || theirs == nullptr) return false;
    return read_value(*mine, out.mine) && read_value(*theirs, out.theirs);
  }
  if (v.is_array()) {
    return v.items().size() == 2 && read_value(v.items()[0], out.mine) &&
           read_value(v.items()[1], out.theirs);
  }
  return false;
}

std::optional<VoiceV1::Kind> voice_kind(const Value& tag) {
  if (!tag.is_string()) return std::nullopt;
  if (tag.string() == "reproduced") return VoiceV1::Kind::Reproduced;
  if (tag.string() == "prebuilt") return VoiceV1::Kind::Prebuilt;
  return std::nullopt;
}

// Takes {"kind": "prebuilt", "name": ...} or ["prebuilt", name]. A reproduced voice needs no name:
// the object form ignores one, the array form refuses it.
bool read_value(const Value& v, VoiceV1& out) {
  const Value* tag = nullptr;
  const Value* name = nullptr;
  if (v.is_object()) {
    tag = v.find("kind");
    name = v.find("name");
  } else if (v.is_array()) {
    const auto& items = v.items();
    if (items.empty()) return false;
    tag = &items[0];
    const auto kind = voice_kind(*tag);
    // An unknown kind also allows one element here; it is refused below by the common check of the
    // tag.
    const std::size_t wanted = kind == VoiceV1::Kind::Prebuilt ? 2 : 1;
    if (items.size() > wanted) return false;
    name = items.size() > 1 ? &items[1] : nullptr;
  } else {
    return false;
  }
  if (tag == nullptr) return false;
  const auto kind = voice_kind(*tag);
  if (!kind) return false;
  out = VoiceV1{*kind, {}};
  if (*kind == VoiceV1::Kind::Reproduced) return true;
  // A prebuilt voice without a name, or with one that is not text, is refused.
  return name != nullptr && read_value(*name, out.name);
}

// A key whose type includes null: null is the absent value.
template <class T>
bool read_value(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_value(v, value)) return false;
  out = std::move(value);
  return true;
}

// ---- writing one value ------------------------------------------------------------------------

OrderedJson to_json(bool b) { return b; }
OrderedJson to_json(const std::string& s) { return s; }
// Leaving bool out of this template keeps true from being written as the number 1.
template <class U>
  requires std::is_unsigned_v<U> && (!std::is_same_v<U, bool>)
OrderedJson to_json(U n) {
  return static_cast<std::uint64_t>(n);
}
OrderedJson to_json(const std::vector<std::string>& list) {
  OrderedJson a = OrderedJson::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}
OrderedJson to_json(const LanguagePairV1& pair) {
  OrderedJson o = OrderedJson::object();
  o["mine"] = pair.mine;
  o["theirs"] = pair.theirs;
  return o;
}
OrderedJson to_json(const VoiceV1& voice) {
  OrderedJson o = OrderedJson::object();
  if (voice.kind == VoiceV1::Kind::Reproduced) {
    o["kind"] = "reproduced";
  } else {
    o["kind"] = "prebuilt";
    o["name"] = voice.name;
  }
  return o;
}
// An absent value is written as null, which the matching read_value turns back into an absent one.
// The overloads for standard types have to stay above this template, as lookup from its definition
// finds just those declared before it.
template <class T>
OrderedJson to_json(const std::optional<T>& v) {
  return v ? to_json(*v) : OrderedJson(nullptr);
}

// ---- the key table ----------------------------------------------------------------------------

struct Field {
  // Also the name a SettingsRefusal carries when the value of this key cannot be read.
  std::string_view key;
  // Returns false when the value has another JSON type than the member; the record is then given
  // up by the caller.
  bool (*read)(const Value&, SettingsV1&);
  OrderedJson (*write)(const SettingsV1&);  // null for the legacy keys, which are never written
};

// Each member pointer makes its own function, so the table can hold plain function pointers while
// the type of the member picks the read_value overload.
template <auto Member>
bool read_member(const Value& v, SettingsV1& s) {
  return read_value(v, s.*Member);
}

template <auto Member>
OrderedJson write_member(const SettingsV1& s) {
  return to_json(s.*Member);
}

template <auto Member>
constexpr Field field(std::string_view key) {
  return {key, &read_member<Member>, &write_member<Member>};
}

// A legacy key is still read, so that settings_from_stored can fall back on it when the newer key
// gave no value. Having no writer, it is gone from the file after the next save.
template <auto Member>
constexpr Field legacy(std::string_view key) {
  return {key, &read_member<Member>, nullptr};
}

using S = SettingsV1;
// The order is part of the format: read_settings_record gives element i of an array to entry i, so
// inserting or moving a key changes what such arrays mean. The table must also have exactly
// kSettingsFields entries; with fewer, the rest would be filled with empty keys and null readers.
constexpr std::array<Field, kSettingsFields> kFields{{
    field<&S::version>("version"),
    field<&S::languages>("languages"),
    field<&S::voice_outbound>("voice_outbound"),
    legacy<&S::voice>("voice"),
    field<&S::call_scope>("call_scope"),
    legacy<&S::outbound_enabled>("outbound_enabled"),
    legacy<&S::inbound_enabled>("inbound_enabled"),
    field<&S::microphone>("microphone"),
    field<&S::headphones>("headphones"),
    field<&S::call_app>("call_app"),
    field<&S::monthly_cap_usd_micros>("monthly_cap_usd_micros"),
    field<&S::daily_cap_usd_micros>("daily_cap_usd_micros"),
    field<&S::stop_at_cap>("stop_at_cap"),
    field<&S::notify_spending>("notify_spending"),
    field<&S::check_updates>("check_updates"),
    field<&S::currency>("currency"),
    field<&S::ui_language>("ui_language"),
    field<&S::recent_languages>("recent_languages"),
    field<&S::pill_visible>("pill_visible"),
    field<&S::speaker_mode>("speaker_mode"),
    field<&S::translation_volume_percent>("translation_volume_percent"),
    field<&S::hear_own_translation>("hear_own_translation"),
    field<&S::theme>("theme"),
    field<&S::onboarding_done>("onboarding_done"),
    field<&S::consent_accepted>("consent_accepted"),
    field<&S::active_key>("active_key"),
    field<&S::listen_app>("listen_app"),
    field<&S::original_volume_percent>("original_volume_percent"),
    legacy<&S::listen_volume_percent>("listen_volume_percent"),
    field<&S::speak_output>("speak_output"),
    field<&S::speak_device>("speak_device"),
    field<&S::speak_playback>("speak_playback"),
    field<&S::speak_echo_guard>("speak_echo_guard"),
    field<&S::recording_folder>("recording_folder"),
    field<&S::favorite_languages>("favorite_languages"),
    field<&S::favorite_voices>("favorite_voices"),
    field<&S::close_action>("close_action"),
    field<&S::bubble_style>("bubble_style"),
    field<&S::start_mode>("start_mode"),
    field<&S::toggle_shortcut>("toggle_shortcut"),
}};

// ---- loading helpers --------------------------------------------------------------------------

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

// Null or blank: none; else the text unchanged.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// A text that names no value of the enum gives the fallback, so one unknown word does not cost the
// user the other settings.
template <class E>
E value_or_default(const std::string& text, E fallback) {
  return core::value_from_stored_text<E>(text).value_or(fallback);
}

// Derives the scope from the two older switches. If just one is missing it counts as on: outbound
// on with inbound missing gives Both, outbound off with inbound missing gives Other, and inbound
// off with outbound missing gives Mine. With both missing the result is Other, and with both off
// it is Both.
core::CallScope legacy_call_scope(std::optional<bool> outbound, std::optional<bool> inbound) {
  using core::CallScope;
  if (!outbound) {
    if (!inbound) return CallScope::Other;
    return *inbound ? CallScope::Both : CallScope::Mine;
  }
  // Comparing the optional with false is true only for a stored false; a missing inbound does not
  // match and gives Both.
  if (*outbound) return inbound == false ? CallScope::Mine : CallScope::Both;
  if (!inbound) return CallScope::Other;
  return *inbound ? CallScope::Other : CallScope::Both;
}

std::vector<std::string> favorite_languages(std::vector<std::string> entries) {
  std::vector<std::string> kept;
  for (auto& tag : entries) {
    // Counts kept entries, not those looked at, so invalid tags and repeats take up no place.
    if (kept.size() == kFavoritesKept) break;
    if (!core::is_language_tag(tag)) continue;
    bool seen = false;
    // Tags that differ only in ASCII case are one language: of "de-DE" and "de-de" the first
    // spelling stays, at its place in the order.
    for (const auto& k : kept) seen = seen || base::equals_ignore_ascii_case(k, tag);
    if (!seen) kept.push_back(std::move(tag));
  }
  return kept;
}

std::vector<std::string> favorite_voices(std::vector<std::string> entries) {
  std::vector<std::string> kept;
  for (auto& name : entries) {
    if (kept.size() == kFavoritesKept) break;
    if (is_blank(name)) continue;
    // Voice names are compared exactly, so "a" and "A" are two favorites, unlike with language
    // tags.
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(std::move(name));
  }
  return kept;
}

// Null means no shortcut and stays so, while a text that is blank or too long gives the default.
// The length is measured after trimming, so surrounding spaces do not count.
std::optional<std::string> toggle_shortcut(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  const std::string_view trimmed = base::trim_white_space(*stored);
  if (trimmed.empty() || base::count_scalars(trimmed) > kToggleShortcutMaxChars) {
    return core::default_toggle_shortcut();
  }
  return std::string(trimmed);
}

// The version a document declares: none when absent or null; a refusal when it is not an
// unsigned 32-bit integer or the document has no place for it.
std::expected<std::optional<std::uint32_t>, SettingsRefusal> version_header(const Value& doc) {
  const Value* version = nullptr;
  if (doc.is_object()) {
    version = doc.find("version");
  } else if (doc.is_array() && doc.items().size() == 1) {
    // An array passes here only with a single element, so through settings_from_document the array
    // form can be no more than the version: [1] yields a record of defaults.
    version = &doc.items()[0];
  } else {
    return std::unexpected(SettingsRefusal{"document"});
  }
  std::optional<std::uint32_t> number;
  // A null version reads as no number and is not refused at this point.
  if (version != nullptr && !read_value(*version, number)) {
    return std::unexpected(SettingsRefusal{"version"});
  }
  return number;
}

}  // namespace

// ---- the stored record ------------------------------------------------------------------------

SettingsV1 SettingsV1::defaults() {
  // Starts from the defaults of core::Settings, so the two sets of defaults cannot drift apart.
  SettingsV1 s = settings_to_stored(Settings{});
  // These three have to start out absent. Their absence after reading is what sends
  // settings_from_stored to the legacy voice, the two legacy switches and the legacy volume; with
  // a default filled in, the old values would be ignored.
  s.voice_outbound.reset();
  s.call_scope.reset();
  s.original_volume_percent.reset();
  return s;
}

SettingsV1 settings_to_stored(const Settings& e) {
  SettingsV1 s;
  s.version = 1;
  if (e.languages) s.languages = LanguagePairV1{e.languages->mine, e.languages->theirs};
  // No voice name in the settings means a reproduced voice; settings_from_stored turns that kind
  // back into no name.
  s.voice_outbound = e.voice_outbound ? VoiceV1{VoiceV1::Kind::Prebuilt, *e.voice_outbound}
                                      : VoiceV1{VoiceV1::Kind::Reproduced, {}};
  s.call_scope = std::string(core::stored_text(e.call_scope));
  s.microphone = e.microphone;
  s.headphones = e.headphones;
  s.call_app = e.call_app;
  s.monthly_cap_usd_micros = e.monthly_cap_usd_micros;
  s.daily_cap_usd_micros = e.daily_cap_usd_micros;
  s.stop_at_cap = e.stop_at_cap;
  s.notify_spending = e.notify_spending;
  s.check_updates = e.check_updates;
  s.currency = e.currency;
  s.ui_language = e.ui_language;
  s.recent_languages = e.recent_languages;
  s.pill_visible = e.pill_visible;
  s.speaker_mode = e.speaker_mode;
  s.translation_volume_percent = e.translation_volume_percent;
  s.hear_own_translation = e.hear_own_translation;
  s.theme = std::string(core::stored_text(e.theme));
  s.onboarding_done = e.onboarding_done;
  s.consent_accepted = e.consent_accepted;
  s.active_key = std::string(core::stored_text(e.active_key));
  s.listen_app = e.listen_app;
  s.original_volume_percent = e.original_volume_percent;
  s.speak_output = e.speak_output.is_file() ? "file" : "device";
  // The device id goes out only in device mode; file mode does not carry it over.
  if (!e.speak_output.is_file()) s.speak_device = e.speak_output.device_id;
  s.speak_playback = std::string(core::stored_text(e.speak_playback));
  s.speak_echo_guard = e.speak_echo_guard;
  // A folder whose path is not valid Unicode cannot be written as JSON text.
  if (e.recording_folder && base::is_valid_utf8(*e.recording_folder)) {
    s.recording_folder = e.recording_folder;
  }
  s.favorite_languages = e.favorite_languages;
  s.favorite_voices = e.favorite_voices;
  s.close_action = std::string(core::stored_text(e.close_action));
  s.bubble_style = std::string(core::stored_text(e.bubble_style));
  s.start_mode = std::string(core::stored_text(e.start_mode));
  s.toggle_shortcut = e.toggle_shortcut;
  return s;
}

OrderedJson settings_document(const SettingsV1& stored) {
  OrderedJson doc = OrderedJson::object();
  for (const Field& f : kFields) {
    // Legacy keys have a null writer, which must not be called.
    if (f.write != nullptr) doc[std::string(f.key)] = f.write(stored);
  }
  return doc;
}

std::expected<SettingsV1, SettingsRefusal> read_settings_object(const Value& object) {
  // Keys missing from the object keep these defaults. Keys outside the table are not looked at, so
  // they are dropped by the next save.
  SettingsV1 s = SettingsV1::defaults();
  for (const Field& f : kFields) {
    // Of a key given twice only the later value counts.
    const Value* v = object.find(f.key);
    // Only the JSON type decides here: "theme": null refuses the document, "microphone": null is
    // an absent value, and an unknown theme text passes and becomes the default later.
    if (v != nullptr && !f.read(*v, s)) return std::unexpected(SettingsRefusal{f.key});
  }
  return s;
}

std::expected<SettingsV1, SettingsRefusal> read_settings_record(const Value& value) {
  if (value.is_object()) return read_settings_object(value);
  // A shorter array leaves the remaining fields at their defaults; a longer one has elements no
  // key belongs to and is refused.
  if (!value.is_array() || value.items().size() > kSettingsFields) {
    return std::unexpected(SettingsRefusal{"document"});
  }
  SettingsV1 s = SettingsV1::defaults();
  for (std::size_t i = 0; i < value.items().size(); ++i) {
    if (!kFields[i].read(value.items()[i], s)) {
      return std::unexpected(SettingsRefusal{kFields[i].key});
    }
  }
  return s;
}

// Does not fail: a value that is well typed but unusable is dropped, clamped or replaced by a
// default. The record is taken by value so that its texts can be moved out.
Settings settings_from_stored(SettingsV1 s) {
  using namespace core;
  const Settings fallback{};
  Settings e;
  e.version = 1;
  // The pair stands or falls together: one invalid tag drops both languages.
  if (s.languages && is_language_tag(s.languages->mine) && is_language_tag(s.languages->theirs)) {
    e.languages = LanguagePair{std::move(s.languages->mine), std::move(s.languages->theirs)};
  }
  // The newer key wins whenever it has a value; the legacy one counts when voice_outbound is
  // absent or null.
  const std::optional<VoiceV1>& voice = s.voice_outbound ? s.voice_outbound : s.voice;
  // A prebuilt voice with a blank name is treated like a reproduced one, leaving no name set.
  if (voice && voice->kind == VoiceV1::Kind::Prebuilt && !is_blank(voice->name)) {
    e.voice_outbound = voice->name;
  }
  if (s.call_scope) {
    // A text other than "both" or "mine" gives Other. The legacy switches are not asked once this
    // key has a value.
    e.call_scope = *s.call_scope == "both"   ? CallScope::Both
                   : *s.call_scope == "mine" ? CallScope::Mine
                                             : CallScope::Other;
  } else {
    e.call_scope = legacy_call_scope(s.outbound_enabled, s.inbound_enabled);
  }
  e.microphone = unless_blank(std::move(s.microphone));
  e.headphones = unless_blank(std::move(s.headphones));
  e.call_app = unless_blank(std::move(s.call_app));
  e.listen_app = unless_blank(std::move(s.listen_app));
  // A cap of zero is treated as no cap, the same as an absent one.
  if (s.monthly_cap_usd_micros.value_or(0) != 0) e.monthly_cap_usd_micros = s.monthly_cap_usd_micros;
  if (s.daily_cap_usd_micros.value_or(0) != 0) e.daily_cap_usd_micros = s.daily_cap_usd_micros;
  e.stop_at_cap = s.stop_at_cap;
  e.notify_spending = s.notify_spending;
  e.check_updates = s.check_updates;
  e.pill_visible = s.pill_visible;
  e.speaker_mode = s.speaker_mode;
  e.hear_own_translation = s.hear_own_translation;
  e.onboarding_done = s.onboarding_done;
  e.consent_accepted = s.consent_accepted;
  e.speak_echo_guard = s.speak_echo_guard;
  if (s.currency) e.currency = normalize_currency_code(*s.currency);
  if (s.ui_language && is_language_tag(*s.ui_language)) e.ui_language = std::move(s.ui_language);
  for (auto& tag : s.recent_languages) {
    // Invalid tags are left out one by one; the rest keep their order.
    if (is_language_tag(tag)) e.recent_languages.push_back(std::move(tag));
  }
  // Only the upper end needs a check, as the type has no negative values: 180 becomes 100, and 0
  // stays.
  e.translation_volume_percent = std::min<std::uint8_t>(s.translation_volume_percent, 100);
  e.theme = value_or_default(s.theme, fallback.theme);
  e.active_key = value_or_default(s.active_key, fallback.active_key);
  // The newer volume comes first, then the legacy one, then 25. The result is held within 5 to
  // 100, so a stored 0 becomes 5.
  const std::uint8_t original =
      s.original_volume_percent.value_or(s.listen_volume_percent.value_or(25));
  e.original_volume_percent = std::clamp<std::uint8_t>(original, 5, 100);
  // Device mode needs a usable id. "device" with a null or blank id, like an unknown word, gives
  // the default device.
  if (s.speak_output == "file") {
    e.speak_output = SpeakOutput::file();
  } else if (s.speak_output == "device" && s.speak_device && !is_blank(*s.speak_device)) {
    e.speak_output = SpeakOutput::device(std::move(*s.speak_device));
  } else {
    e.speak_output = SpeakOutput::default_device();
  }
  // Continuous is the answer to every text but "by_sentence".
  e.speak_playback = s.speak_playback == "by_sentence" ? SpeakPlayback::BySentence
                                                       : SpeakPlayback::Continuous;
  e.recording_folder = unless_blank(std::move(s.recording_folder));
  e.favorite_languages = favorite_languages(std::move(s.favorite_languages));
  e.favorite_voices = favorite_voices(std::move(s.favorite_voices));
  e.close_action = value_or_default(s.close_action, fallback.close_action);
  e.bubble_style = value_or_default(s.bubble_style, fallback.bubble_style);
  e.start_mode = value_or_default(s.start_mode, fallback.start_mode);
  e.toggle_shortcut = toggle_shortcut(s.toggle_shortcut);
  return e;
}

std::expected<Settings, SettingsRefusal> settings_from_document(const Value& document) {
  // Checked before the other keys, so a document of another version is refused for its version and
  // not for some key whose type differs there.
  const auto version = version_header(document);
  if (!version) return std::unexpected(version.error());
  // The optional is compared whole, so a missing or null version differs from 1 and is refused as
  // well.
  if (*version != 1u) return std::unexpected(SettingsRefusal{"version"});
  auto record = read_settings_record(document);
  if (!record) return std::unexpected(record.error());
  return settings_from_stored(std::move(*record));
}

// ---- the file ---------------------------------------------------------------------------------

SettingsFile::SettingsFile(const Path& data_folder, Files& files)
    : path_(data_folder / kSettingsFileName), files_(files) {}

core::StoreResult<std::optional<Settings>> SettingsFile::load() {
  StoreRead read = read_store_value(path_, files_);
  // No file yet is a normal state: the caller gets an empty value instead of an error, and there
  // is nothing to keep aside.
  if (read.outcome == StoreRead::Outcome::Missing) {
    refused_file_in_place_ = false;
    return std::optional<Settings>();
  }
  // A file that could not be read and one that is not JSON are handled alike, as a refusal of the
  // whole document.
  std::expected<Settings, SettingsRefusal> settings =
      read.outcome == StoreRead::Outcome::Parsed
          ? settings_from_document(read.value)
          : std::unexpected(SettingsRefusal{"document"});
  // Set before the error goes out, so a save after a refused load knows that the file in place
  // holds something not taken over. A good load clears it.
  refused_file_in_place_ = !settings.has_value();
  if (!settings) return std::unexpected(core::ErrorCode::SettingsUnavailable);
  return std::optional<Settings>(std::move(*settings));
}

// Copies the file instead of renaming it, so the refused one stays in place until the save
// replaces it. Failures are logged and do not stop that save.
void SettingsFile::keep_refused_file() {
  auto bytes = read_file(files_, path_);
  if (!bytes) {
    if (is_not_found(bytes.error())) {
      refused_file_in_place_ = false;  // nothing left to lose
    } else {
      base::log::warn(kLogTarget, "settings: refused settings file not copied aside: {}",
                      bytes.error().message());
    }
    return;
  }
  // Once the names run out this gives the last of them, and the older copy under it is replaced.
  const auto name = free_set_aside_name(path_, files_);
  if (!name) {
    base::log::warn(kLogTarget, "settings: refused settings file not copied aside: {}",
                    name.error().message());
    return;
  }
  if (!write_file_atomically(*name, *bytes, files_)) {
    base::log::warn(kLogTarget, "settings: refused settings file not copied aside: write failed");
    return;
  }
  // Cleared as soon as the copy exists, so that if the save itself then fails, the next try does
  // not make a second copy.
  refused_file_in_place_ = false;
}

core::StoreOutcome SettingsFile::save(const Settings& settings) {
  return lock_.run(core::ErrorCode::SettingsUnavailable, [&]() -> core::StoreOutcome {
    // Has to come before the write below, which replaces the refused file.
    if (refused_file_in_place_) keep_refused_file();
    const std::string text = base::json::to_file_text(settings_document(settings_to_stored(settings)));
    if (!write_file_atomically(path_, text, files_)) {
      // The target is replaced only by the final rename, so a failed write leaves the previous
      // file as it was.
      return std::unexpected(core::ErrorCode::SettingsUnavailable);
    }
    // The file in place is now the one just written, so nothing refused is left to keep.
    refused_file_in_place_ = false;
    return {};
  });
}

}  // namespace quorel::store
