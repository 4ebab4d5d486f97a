// The settings.json load, through the file interface, as the program runs it.
//  - Strict about the document: it loads exactly when a check written here from the key table
//    (version 1, every known key of its JSON type, the later of a key given twice) says it should.
//  - Lenient about values: what it loads keeps the promises of the engine's record.
//  - Round trip: what it loads, saved and loaded again, is the same record, and saving that
//    gives the same bytes.

#include <algorithm>
#include <array>
#include <limits>

#include "fuzz_check.hpp"
#include "quorel/base/text.hpp"
#include "quorel/store/crash_files.hpp"
#include "quorel/store/settings_file.hpp"

namespace {

using quorel::base::json::Kind;
using quorel::base::json::Value;
using quorel::core::Settings;
using quorel::fuzz::require;
namespace store = quorel::store;

// The shapes a value may have. U8 to U64 differ only in their upper bound; Pair and Voice each
// come in two forms, an object with named members or an array by position.
enum class Type { U8, U32, U64, Bool, Text, List, Pair, Voice };
struct Key {
  std::string_view name;
  Type type;
  // Whether JSON null is taken too. A key that is absent is a separate case, settled in
  // should_load.
  bool nullable;
};

// The 40 keys in their order, legacy ones included.
constexpr std::array<Key, 40> kKeys{{
    {"version", Type::U32, false},
    {"languages", Type::Pair, true},
    {"voice_outbound", Type::Voice, true},
    {"voice", Type::Voice, true},
    {"call_scope", Type::Text, true},
    {"outbound_enabled", Type::Bool, true},
    {"inbound_enabled", Type::Bool, true},
    {"microphone", Type::Text, true},
    {"headphones", Type::Text, true},
    {"call_app", Type::Text, true},
    {"monthly_cap_usd_micros", Type::U64, true},
    {"daily_cap_usd_micros", Type::U64, true},
    {"stop_at_cap", Type::Bool, false},
    {"notify_spending", Type::Bool, false},
    {"check_updates", Type::Bool, false},
    {"currency", Type::Text, true},
    {"ui_language", Type::Text, true},
    {"recent_languages", Type::List, false},
    {"pill_visible", Type::Bool, false},
    {"speaker_mode", Type::Bool, false},
    {"translation_volume_percent", Type::U8, false},
    {"hear_own_translation", Type::Bool, false},
    {"theme", Type::Text, false},
    {"onboarding_done", Type::Bool, false},
    {"consent_accepted", Type::Bool, false},
    {"active_key", Type::Text, false},
    {"listen_app", Type::Text, true},
    {"original_volume_percent", Type::U8, true},
    {"listen_volume_percent", Type::U8, true},
    {"speak_output", Type::Text, false},
    {"speak_device", Type::Text, true},
    {"speak_playback", Type::Text, false},
    {"speak_echo_guard", Type::Bool, false},
    {"recording_folder", Type::Text, true},
    {"favorite_languages", Type::List, false},
    {"favorite_voices", Type::List, false},
    {"close_action", Type::Text, false},
    {"bubble_style", Type::Text, false},
    {"start_mode", Type::Text, false},
    {"toggle_shortcut", Type::Text, true},
}};

bool fits_unsigned(const Value& v, std::uint64_t max) {
  // Integer text only: 1.0 and 1e0 are refused however whole they are.
  if (!v.is_number()) return false;
  const std::string& text = v.number().text;
  if (text.find_first_of(".eE") != std::string::npos) return false;
  // A number may have no u64, so that is tested before the value is read. With U8, 255 fits and
  // 256 is refused.
  return v.number().u64 && *v.number().u64 <= max;
}

bool is_text(const Value* v) { return v != nullptr && v->is_string(); }

bool fits(const Value& v, Type type) {
  switch (type) {
    case Type::U8: return fits_unsigned(v, 255);
    case Type::U32: return fits_unsigned(v, std::numeric_limits<std::uint32_t>::max());
    case Type::U64: return fits_unsigned(v, std::numeric_limits<std::uint64_t>::max());
    case Type::Bool: return v.is_bool();
    case Type::Text: return v.is_string();
    case Type::List:
      // An empty list fits, but one element that is not a string refuses the whole list, as in
      // ["en", 5].
      return v.is_array() && std::all_of(v.items().begin(), v.items().end(),
                                         [](const Value& e) { return e.is_string(); });
    case Type::Pair:
      // Both {"mine": "en", "theirs": "de"} and ["en", "de"] fit. The object may hold further
      // members, but the array must have exactly two elements.
      if (v.is_object()) return is_text(v.find("mine")) && is_text(v.find("theirs"));
      return v.is_array() && v.items().size() == 2 && v.items()[0].is_string() &&
             v.items()[1].is_string();
    case Type::Voice: {
      if (v.is_object()) {
        const Value* kind = v.find("kind");
        if (!is_text(kind)) return false;
        // The object form of reproduced needs no name and ignores other members, while the array
        // form below must be ["reproduced"] with nothing after it.
        if (kind->string() == "reproduced") return true;
        return kind->string() == "prebuilt" && is_text(v.find("name"));
      }
      if (!v.is_array() || v.items().empty() || !v.items()[0].is_string()) return false;
      const std::string& tag = v.items()[0].string();
      if (tag == "reproduced") return v.items().size() == 1;
      return tag == "prebuilt" && v.items().size() == 2 && v.items()[1].is_string();
    }
  }
  return false;
}

bool fits(const Value& v, const Key& key) { return (key.nullable && v.is_null()) || fits(v, key.type); }

bool is_version_one(const Value* v) {
  // The order matters: fits proves that the number has a u64, which the last test reads without
  // asking. A missing key arrives as a null pointer and is refused.
  return v != nullptr && fits(*v, Type::U32) && *v->number().u64 == 1;
}

// Whether the strict rules let the document through.
bool should_load(const Value& doc) {
  // A document that is an array loads only as [1]: [1, null] fails on its size, [2] on its
  // version.
  if (doc.is_array()) return doc.items().size() == 1 && is_version_one(&doc.items()[0]);
  if (!doc.is_object() || !is_version_one(doc.find("version"))) return false;
  // Only known keys are looked up, so an unknown one does not stop the load. A known key may be
  // absent, but one of the wrong type refuses the whole document: {"version": 1, "theme": 5} does
  // not load.
  return std::all_of(kKeys.begin(), kKeys.end(), [&](const Key& key) {
    const Value* v = doc.find(key.name);
    return v == nullptr || fits(*v, key);
  });
}

bool is_blank(std::string_view text) { return quorel::base::trim_white_space(text).empty(); }

// An absent text passes; only one that is there and blank fails.
bool is_present_text(const std::optional<std::string>& text) { return !text || !is_blank(*text); }

// What the loaded record promises, whatever the file held.
void check_record(const Settings& s) {
  using quorel::core::is_language_tag;
  require(s.version == 1, "version 1");
  require(!s.languages || (is_language_tag(s.languages->mine) &&
                           is_language_tag(s.languages->theirs)),
          "a language pair of two tags");
  require(is_present_text(s.voice_outbound), "a named voice is not blank");
  for (const auto* id : {&s.microphone, &s.headphones, &s.call_app, &s.listen_app,
                         &s.recording_folder}) {
    require(is_present_text(*id), "an id or folder is not blank");
  }
  if (s.speak_output.device_id) require(!is_blank(*s.speak_output.device_id), "a speak device");
  require(s.monthly_cap_usd_micros != 0u && s.daily_cap_usd_micros != 0u, "a cap is not zero");
  require(!s.currency || (s.currency->size() == 3 &&
                          std::all_of(s.currency->begin(), s.currency->end(),
                                      [](char c) { return c >= 'A' && c <= 'Z'; })),
          "a currency of three upper-case letters");
  require(!s.ui_language || is_language_tag(*s.ui_language), "an interface language tag");
  require(std::all_of(s.recent_languages.begin(), s.recent_languages.end(),
                      [](const std::string& t) { return is_language_tag(t); }),
          "recent languages are tags");
  // The strict check lets a U8 of 200 through, so loading must already have brought the value
  // within the limit. The same goes for an original volume of 3 below.
  require(s.translation_volume_percent <= 100, "translation volume at most 100");
  require(s.original_volume_percent >= 5 && s.original_volume_percent <= 100,
          "original volume from 5 to 100");
  require(s.favorite_languages.size() <= store::kFavoritesKept &&
              s.favorite_voices.size() <= store::kFavoritesKept,
          "at most 50 favourites");
  for (std::size_t i = 0; i < s.favorite_languages.size(); ++i) {
    require(is_language_tag(s.favorite_languages[i]), "favourite languages are tags");
    // Each entry is compared with those before it, which covers every pair once. Case is ignored,
    // so en-US and en-us count as the same tag, while the voices below are duplicates only when
    // they match exactly.
    for (std::size_t j = 0; j < i; ++j) {
      require(!quorel::base::equals_ignore_ascii_case(s.favorite_languages[i],
                                                      s.favorite_languages[j]),
              "favourite languages differ");
    }
  }
  for (std::size_t i = 0; i < s.favorite_voices.size(); ++i) {
    require(!is_blank(s.favorite_voices[i]), "favourite voices are not blank");
    for (std::size_t j = 0; j < i; ++j) {
      require(s.favorite_voices[i] != s.favorite_voices[j], "favourite voices differ");
    }
  }
  if (s.toggle_shortcut) {
    const std::string_view t = *s.toggle_shortcut;
    // The length is counted in Unicode scalars, not bytes, so 64 two-byte letters pass although
    // they take 128 bytes.
    require(!t.empty() && quorel::base::trim_white_space(t) == t &&
                quorel::base::count_scalars(t) <= store::kToggleShortcutMaxChars,
            "a trimmed shortcut of at most 64 characters");
  }
}

// The bytes a save of this record should leave in the file, built with the store's own
// conversions.
std::string file_text(const Settings& s) {
  return quorel::base::json::to_file_text(store::settings_document(store::settings_to_stored(s)));
}

}  // namespace

// Loads the input as the settings file, compares the outcome with should_load, checks the record,
// then saves and loads it again. A refused input ends once its error code is checked, as there is
// no record to go on with.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quorel::fuzz::as_text(data, size);
  const store::Path folder = "/data";

  store::CrashFiles files;
  files.put_file(folder / store::kSettingsFileName, bytes);
  const auto loaded = store::SettingsFile(folder, files).load();
  // This has to stand before the save below, which rewrites the same file.
  require(files.contents(folder / store::kSettingsFileName) == bytes, "a load never changes the file");

  const auto doc = quorel::base::json::read(bytes);
  // A text that json::read refuses has no document, and then the load must fail too.
  require(loaded.has_value() == (doc && should_load(*doc)), "loads exactly what the rules allow");
  if (!loaded) {
    require(loaded.error() == quorel::core::ErrorCode::SettingsUnavailable, "settings_unavailable");
    return 0;
  }
  // The result of load has two layers: the outer one can hold an error, the inner one is empty for
  // a missing file. Both must be filled before the double dereference below.
  require(loaded->has_value(), "an existing file is never missing");
  const Settings& settings = **loaded;
  check_record(settings);

  // Saved through the same store object and loaded again.
  store::SettingsFile again(folder, files);
  require(again.save(settings).has_value(), "the save succeeds");
  const auto saved = files.contents(folder / store::kSettingsFileName);
  // Compared with the record, not with the input: the input may lack keys or hold values that
  // loading corrected, so its own bytes need not come back.
  require(saved == file_text(settings), "the save writes the record's file form");
  const auto reloaded = again.load();
  require(reloaded && reloaded->has_value() && **reloaded == settings, "the saved record loads back");
  require(file_text(**reloaded) == *saved, "saving the reloaded record gives the same bytes");
  return 0;
}
