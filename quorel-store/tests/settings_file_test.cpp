/*
 * Checks how settings become text, how text becomes settings, and how both behave on disk when
 * something fails. The SettingsWriter and SettingsLoad tests work in memory, through the
 * conversion functions alone. The SettingsOnDisk tests run SettingsFile in a scratch folder, some
 * of them with FailingFiles making a chosen file operation fail. Two rules run through the loading
 * tests: a value of the wrong JSON type refuses the whole file, while a well-typed but unusable
 * value affects its own key only. The disk tests add that a failed save leaves the previous file
 * as it was, and that a refused file is copied aside before a save replaces it.
 */
#include "quorel/store/settings_file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/store/failing_files.hpp"
#include "store_test_support.hpp"

namespace quorel::store {
namespace {

using core::ErrorCode;
using core::Settings;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

// The exact bytes of a saved default Settings, including member order, indentation and the final
// line break. A new setting, a changed default or a moved member must be repeated here. The
// failure tests also use this text to show that the file on disk was left alone.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"version\": 1,\n"
    "  \"languages\": null,\n"
    "  \"voice_outbound\": {\n"
    "    \"kind\": \"reproduced\"\n"
    "  },\n"
    "  \"call_scope\": \"other\",\n"
    "  \"microphone\": null,\n"
    "  \"headphones\": null,\n"
    "  \"call_app\": null,\n"
    "  \"monthly_cap_usd_micros\": null,\n"
    "  \"daily_cap_usd_micros\": null,\n"
    "  \"stop_at_cap\": true,\n"
    "  \"notify_spending\": true,\n"
    "  \"check_updates\": true,\n"
    "  \"currency\": null,\n"
    "  \"ui_language\": null,\n"
    "  \"recent_languages\": [],\n"
    "  \"pill_visible\": true,\n"
    "  \"speaker_mode\": false,\n"
    "  \"translation_volume_percent\": 100,\n"
    "  \"hear_own_translation\": false,\n"
    "  \"theme\": \"system\",\n"
    "  \"onboarding_done\": false,\n"
    "  \"consent_accepted\": false,\n"
    "  \"active_key\": \"free\",\n"
    "  \"listen_app\": null,\n"
    "  \"original_volume_percent\": 25,\n"
    "  \"speak_output\": \"device\",\n"
    "  \"speak_device\": null,\n"
    "  \"speak_playback\": \"continuous\",\n"
    "  \"speak_echo_guard\": true,\n"
    "  \"recording_folder\": null,\n"
    "  \"favorite_languages\": [],\n"
    "  \"favorite_voices\": [],\n"
    "  \"close_action\": \"tray\",\n"
    "  \"bubble_style\": \"full\",\n"
    "  \"start_mode\": \"call\",\n"
    "  \"toggle_shortcut\": \"Ctrl+Alt+T\"\n"
    "}\n";

// Takes the settings through the writer's steps without a disk. The tests below compare saved
// files with this result, so it must stay equal to what SettingsFile::save writes.
std::string file_text(const Settings& s) {
  return base::json::to_file_text(settings_document(settings_to_stored(s)));
}

// The text between `"key": ` and the end of its line, in a saved file.
std::string written(const std::string& file, std::string_view key) {
  // The line break and the two spaces tie the search to top-level members: a nested "kind" is
  // indented by four spaces and is not found.
  const std::string marker = "\n  \"" + std::string(key) + "\": ";
  const auto at = file.find(marker);
  // A written string would begin with a quote, so this answer cannot be confused with a value from
  // the file.
  if (at == std::string::npos) return "(absent)";
  const auto begin = at + marker.size();
  // The trailing comma stays in the result, which is why most expectations below end in one. For
  // an object or a filled list only the opening bracket is returned, so those are checked with
  // find on the whole text.
  return file.substr(begin, file.find('\n', begin) - begin);
}

class SettingsOnDisk : public testing::ScratchFolder {
 protected:
  fs::path file() const { return dir_ / "settings.json"; }
};

// ---- writing ------------------------------------------------------------------------------------

TEST_F(SettingsOnDisk, DefaultSettingsAreWrittenByteForByte) {
  SettingsFile settings(dir_);
  ASSERT_TRUE(settings.save(Settings{}));
  EXPECT_EQ(read_bytes(file()), kDefaultFile);
  // Nothing else may be in the folder: a temporary file left behind by the save would show up
  // here.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

TEST(SettingsWriter, WrittenForms) {
  Settings s;
  s.voice_outbound = "Kore";
  s.languages = core::LanguagePair{"en", "fr-CA"};
  s.monthly_cap_usd_micros = 5'000'000;
  // One setting is spread over two members: "speak_output" says file or device, and "speak_device"
  // holds the device's id, or null when there is none.
  s.speak_output = core::SpeakOutput::file();
  // The repeated "fr" must be written as it stands; the writer does not remove duplicates from
  // this list.
  s.recent_languages = {"fr", "en", "fr"};
  s.recording_folder = "C:\\Users\\a\\Rec";
  // No shortcut is a choice of its own, written as null, and differs from the default Ctrl+Alt+T.
  s.toggle_shortcut.reset();
  s.active_key = core::KeySlot::Paid;
  s.speak_playback = core::SpeakPlayback::BySentence;
  const std::string f = file_text(s);
  // A named voice is written as kind "prebuilt" with its name. Without one, the object holds only
  // the kind "reproduced", as in the default file.
  EXPECT_NE(f.find("  \"voice_outbound\": {\n    \"kind\": \"prebuilt\",\n    \"name\": \"Kore\"\n"
                   "  },\n"),
            std::string::npos);
  EXPECT_NE(f.find("  \"languages\": {\n    \"mine\": \"en\",\n    \"theirs\": \"fr-CA\"\n  },\n"),
            std::string::npos);
  EXPECT_NE(f.find("  \"recent_languages\": [\n    \"fr\",\n    \"en\",\n    \"fr\"\n  ],\n"),
            std::string::npos);
  EXPECT_EQ(written(f, "monthly_cap_usd_micros"), "5000000,");
  EXPECT_EQ(written(f, "daily_cap_usd_micros"), "null,");
  EXPECT_EQ(written(f, "speak_output"), "\"file\",");
  EXPECT_EQ(written(f, "speak_device"), "null,");
  // JSON doubles each backslash and the C++ literal doubles it again, so four here stand for one
  // in the folder's path.
  EXPECT_EQ(written(f, "recording_folder"), "\"C:\\\\Users\\\\a\\\\Rec\",");
  // No comma follows, because this is the last member of the file.
  EXPECT_EQ(written(f, "toggle_shortcut"), "null");
  EXPECT_EQ(written(f, "active_key"), "\"paid\",");
  EXPECT_EQ(written(f, "speak_playback"), "\"by_sentence\",");
  // The loader still accepts these older keys, but a save must not write them back.
  for (const char* legacy : {"voice", "outbound_enabled", "inbound_enabled",
                             "listen_volume_percent"}) {
    EXPECT_EQ(written(f, legacy), "(absent)");
  }

  s.speak_output = core::SpeakOutput::device("{0.0.0.00000000}.{abc}");
  // The three bytes at the end would encode the surrogate U+D800, which UTF-8 does not allow. Such
  // a folder is written as null, and the rest of the settings is still written.
  s.recording_folder = std::string("C:\\Rec\xed\xa0\x80");  // not valid Unicode
  const std::string g = file_text(s);
  EXPECT_EQ(written(g, "speak_output"), "\"device\",");
  EXPECT_EQ(written(g, "speak_device"), "\"{0.0.0.00000000}.{abc}\",");
  EXPECT_EQ(written(g, "recording_folder"), "null,");
}

// ---- loading ------------------------------------------------------------------------------------

using Check = std::function<void(const Settings&)>;

// Loads `doc` as settings.json holds it; null `check` means the load must fail.
void expect_load(std::string_view doc, const Check& check) {
  // Adds the document to every failure reported below, including those raised inside `check`, so a
  // failing row of a table can be told from the others.
  SCOPED_TRACE(std::string(doc));
  auto parsed = base::json::read(doc);
  // A text the JSON reader refuses counts as a failed load, so only a null `check` may go with it.
  if (!parsed) {
    EXPECT_FALSE(check) << "not JSON";
    return;
  }
  const auto loaded = settings_from_document(*parsed);
  if (!check) {
    EXPECT_FALSE(loaded.has_value());
    return;
  }
  // A failed ASSERT returns from this helper only, so the caller's loop goes on with its next
  // case.
  ASSERT_TRUE(loaded.has_value()) << "refused at " << loaded.error().key;
  check(*loaded);
}

// Compares the whole record, so a value that slips into an unrelated setting is noticed too.
const Check kDefaults = [](const Settings& s) { EXPECT_EQ(s, Settings{}); };

TEST(SettingsLoad, DocumentAndVersion) {
  // The version must be written as the integer 1: 1.0 and 1e0 are refused although they are equal
  // to it. 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits. The document may
  // also be an array that starts with the version, and what is missing after it takes its default.
  // Unknown keys are ignored, and since names are case-sensitive, "Theme" with the value 5 is one
  // of them.
  const std::pair<const char*, Check> cases[] = {
      {"{}", nullptr},
      {R"({"version": 1})", kDefaults},
      {R"({"version": 2})", nullptr},
      {R"({"version": 0})", nullptr},
      {R"({"version": "1"})", nullptr},
      {R"({"version": 1.0})", nullptr},
      {R"({"version": 1e0})", nullptr},
      {R"({"version": -1})", nullptr},
      {R"({"version": 4294967297})", nullptr},
      {R"({"version": null})", nullptr},
      {"[1]", kDefaults},
      {"[1, 1]", nullptr},
      {"[]", nullptr},
      {"[2]", nullptr},
      {"null", nullptr},
      {"1", nullptr},
      {R"("settings")", nullptr},
      {R"({"version": 1, "extra": [1, 2, 3], "Theme": 5})", kDefaults},
  };
  for (const auto& [doc, check] : cases) expect_load(doc, check);
}

TEST(SettingsLoad, WrongTypesRefuseTheWholeFile) {
  // Numbers that do not fit their type are refused like wrong types: 256 is refused for a
  // percentage, while 255 loads and is then limited to 100, and 18446744073709551616 is 2^64. A
  // legacy key is checked even when the newer key decides: "inbound_enabled": 1 refuses the file
  // although "call_scope" is present. An unknown voice kind also refuses the file, unlike an
  // unknown theme.
  for (const char* member :
       {R"("theme": null)", R"("stop_at_cap": "true")", R"("favorite_voices": ["a", 1])",
        R"("favorite_languages": null)", R"("recent_languages": "en")",
        R"("call_scope": "both", "inbound_enabled": 1)", R"("outbound_enabled": "yes")",
        R"("monthly_cap_usd_micros": -1)", R"("monthly_cap_usd_micros": 5.5)",
        R"("daily_cap_usd_micros": 18446744073709551616)", R"("translation_volume_percent": 256)",
        R"("translation_volume_percent": -1)", R"("translation_volume_percent": 50.5)",
        R"("original_volume_percent": 1000)", R"("listen_volume_percent": "80")",
        R"("microphone": 5)", R"("speak_output": null)", R"("toggle_shortcut": false)",
        R"("languages": {"mine": "en"})", R"("languages": ["en"])",
        R"("languages": ["en", "fr", "de"])", R"("languages": "en")",
        R"("voice_outbound": {"kind": "prebuilt"})", R"("voice_outbound": {"kind": "Prebuilt"})",
        R"("voice_outbound": {"name": "Kore"})", R"("voice_outbound": "reproduced")",
        R"("voice_outbound": [])", R"("voice_outbound": ["prebuilt"])",
        R"("voice_outbound": ["reproduced", "Kore"])",
        R"("voice_outbound": ["prebuilt", "Kore", "x"])", R"("voice": {"kind": 1})"}) {
    // The valid version in front leaves the member under test as the only ground for a refusal.
    expect_load(std::string(R"({"version": 1, )") + member + "}", nullptr);
  }
}

// Each case has members that can be read, but some values are out of range, blank or unknown. The
// load must succeed, and the value is then limited, dropped or replaced by its default.
TEST(SettingsLoad, ValuesFallBackKeyByKey) {
  using namespace core;
  // Builds a JSON list of n different tags, numbered from 100: tags(60) runs from "en-100" to
  // "en-159".
  const auto tags = [](int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += (i ? ", \"en-" : "\"en-") + std::to_string(100 + i) + "\"";
    return "[" + list + "]";
  };
  // Each character takes two bytes in UTF-8, so chars(64) is 128 bytes long and passes only if the
  // shortcut's limit of 64 counts characters.
  const auto chars = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xc3\xa9";
    return s;
  };
  // When a key is repeated the last value wins, and an earlier one of the wrong type does no harm.
  // "original_volume_percent" is held between 5 and 100, so 0 and 3 both give 5. The legacy
  // "listen_volume_percent" and "voice" are used only when the newer key is absent or null. A
  // blank or overlong shortcut gives the default, while null means no shortcut; spaces around a
  // usable one are trimmed, the wide space U+3000 included.
  const std::pair<std::string, Check> cases[] = {
      {R"("theme": "dark")", [](const Settings& s) { EXPECT_EQ(s.theme, Theme::Dark); }},
      {R"("theme": "Dark")", [](const Settings& s) { EXPECT_EQ(s.theme, Theme::System); }},
      {R"("theme": "light", "theme": "dark")",
       [](const Settings& s) { EXPECT_EQ(s.theme, Theme::Dark); }},
      {R"("theme": 5, "theme": "dark")",
       [](const Settings& s) { EXPECT_EQ(s.theme, Theme::Dark); }},
      {R"("monthly_cap_usd_micros": 0)",
       [](const Settings& s) { EXPECT_FALSE(s.monthly_cap_usd_micros); }},
      {R"("monthly_cap_usd_micros": 5000000, "daily_cap_usd_micros": 7)",
       [](const Settings& s) {
         // A cap of 0, as in the case above, loads as no cap; any amount from 1 up is kept as it
         // is.
         EXPECT_EQ(s.monthly_cap_usd_micros, 5'000'000u);
         EXPECT_EQ(s.daily_cap_usd_micros, 7u);
       }},
      {R"("translation_volume_percent": 255)",
       [](const Settings& s) { EXPECT_EQ(s.translation_volume_percent, 100); }},
      {R"("translation_volume_percent": 0)",
       [](const Settings& s) { EXPECT_EQ(s.translation_volume_percent, 0); }},
      {R"("original_volume_percent": 0)",
       [](const Settings& s) { EXPECT_EQ(s.original_volume_percent, 5); }},
      {R"("original_volume_percent": 200)",
       [](const Settings& s) { EXPECT_EQ(s.original_volume_percent, 100); }},
      {R"("original_volume_percent": 3, "listen_volume_percent": 80)",
       [](const Settings& s) { EXPECT_EQ(s.original_volume_percent, 5); }},
      {R"("original_volume_percent": null, "listen_volume_percent": 80)",
       [](const Settings& s) { EXPECT_EQ(s.original_volume_percent, 80); }},
      {R"("listen_volume_percent": 80)",
       [](const Settings& s) { EXPECT_EQ(s.original_volume_percent, 80); }},
      {R"("voice": {"kind": "prebuilt", "name": "Kore"})",
       [](const Settings& s) { EXPECT_EQ(s.voice_outbound, "Kore"); }},
      {R"("voice_outbound": null, "voice": ["prebuilt", "Kore"])",
       [](const Settings& s) { EXPECT_EQ(s.voice_outbound, "Kore"); }},
      {R"("voice_outbound": {"kind": "reproduced", "name": "Puck"}, "voice": ["prebuilt", "Kore"])",
       [](const Settings& s) { EXPECT_FALSE(s.voice_outbound); }},
      {R"("voice_outbound": ["reproduced"])",
       [](const Settings& s) { EXPECT_FALSE(s.voice_outbound); }},
      {R"("voice_outbound": {"kind": "prebuilt", "name": "   "})",
       [](const Settings& s) { EXPECT_FALSE(s.voice_outbound); }},
      {R"("voice_outbound": {"name": " Kore ", "kind": "prebuilt", "x": 1})",
       [](const Settings& s) { EXPECT_EQ(s.voice_outbound, " Kore "); }},
      {R"("languages": {"mine": "en", "theirs": "pt-BR", "note": 1})",
       [](const Settings& s) { EXPECT_EQ(s.languages, (LanguagePair{"en", "pt-BR"})); }},
      {R"("languages": ["en", "pt-BR"])",
       [](const Settings& s) { EXPECT_EQ(s.languages, (LanguagePair{"en", "pt-BR"})); }},
      {R"("languages": {"mine": "en", "theirs": "p t"})",
       [](const Settings& s) { EXPECT_FALSE(s.languages); }},
      {R"("microphone": "   ", "headphones": " id ", "call_app": "", "listen_app": "a.exe")",
       [](const Settings& s) {
         // An id that is empty or only spaces counts as not set. One with other characters keeps
         // its spaces, since " id " is not trimmed.
         EXPECT_FALSE(s.microphone);
         EXPECT_EQ(s.headphones, " id ");
         EXPECT_FALSE(s.call_app);
         EXPECT_EQ(s.listen_app, "a.exe");
       }},
      {R"("currency": "eur")", [](const Settings& s) { EXPECT_EQ(s.currency, "EUR"); }},
      {R"("currency": "euro")", [](const Settings& s) { EXPECT_FALSE(s.currency); }},
      {R"("currency": " eur")", [](const Settings& s) { EXPECT_FALSE(s.currency); }},
      {R"("currency": "")", [](const Settings& s) { EXPECT_FALSE(s.currency); }},
      {R"("ui_language": "")", [](const Settings& s) { EXPECT_FALSE(s.ui_language); }},
      {R"("ui_language": "fr")", [](const Settings& s) { EXPECT_EQ(s.ui_language, "fr"); }},
      {R"("recent_languages": ["en", "en", "no tag", "fr"])",
       [](const Settings& s) {
         // Only the invalid tag is dropped; the repeated "en" stays, as this list may hold
         // duplicates.
         EXPECT_EQ(s.recent_languages, (std::vector<std::string>{"en", "en", "fr"}));
       }},
      {R"("favorite_languages": ["en", "EN", "fr", "no tag"])",
       [](const Settings& s) {
         // Favorites are compared without regard to case, and the first spelling stays, so "EN" is
         // dropped after "en".
         EXPECT_EQ(s.favorite_languages, (std::vector<std::string>{"en", "fr"}));
       }},
      {R"("favorite_languages": )" + tags(60),
       [](const Settings& s) {
         // The list is cut to its first 50 entries, so the last one kept is number 100 + 49.
         ASSERT_EQ(s.favorite_languages.size(), 50u);
         EXPECT_EQ(s.favorite_languages.back(), "en-149");
       }},
      {R"("favorite_voices": [" Kore", "Kore", "", "  ", " Kore", "kore"])",
       [](const Settings& s) {
         // Voice names, unlike language tags, are compared exactly: " Kore", "Kore" and "kore" are
         // three entries. Blank names and the second " Kore" go.
         EXPECT_EQ(s.favorite_voices, (std::vector<std::string>{" Kore", "Kore", "kore"}));
       }},
      {R"("speak_output": "file", "speak_device": "id")",
       [](const Settings& s) { EXPECT_EQ(s.speak_output, SpeakOutput::file()); }},
      {R"("speak_output": "device", "speak_device": "id")",
       [](const Settings& s) { EXPECT_EQ(s.speak_output, SpeakOutput::device("id")); }},
      {R"("speak_output": "device", "speak_device": "")",
       [](const Settings& s) { EXPECT_EQ(s.speak_output, SpeakOutput::default_device()); }},
      {R"("speak_output": "File", "speak_device": "id")",
       [](const Settings& s) { EXPECT_EQ(s.speak_output, SpeakOutput::default_device()); }},
      {R"("speak_playback": "bySentence")",
       [](const Settings& s) { EXPECT_EQ(s.speak_playback, SpeakPlayback::Continuous); }},
      {R"("speak_playback": "by_sentence")",
       [](const Settings& s) { EXPECT_EQ(s.speak_playback, SpeakPlayback::BySentence); }},
      {R"("toggle_shortcut": null)", [](const Settings& s) { EXPECT_FALSE(s.toggle_shortcut); }},
      {R"("toggle_shortcut": "   ")",
       [](const Settings& s) { EXPECT_EQ(s.toggle_shortcut, "Ctrl+Alt+T"); }},
      {R"("toggle_shortcut": " Ctrl+Shift+K\t\u3000")",
       [](const Settings& s) { EXPECT_EQ(s.toggle_shortcut, "Ctrl+Shift+K"); }},
      {R"("toggle_shortcut": ")" + chars(64) + "\"",
       [&](const Settings& s) { EXPECT_EQ(s.toggle_shortcut, chars(64)); }},
      {R"("toggle_shortcut": ")" + chars(65) + "\"",
       [](const Settings& s) { EXPECT_EQ(s.toggle_shortcut, "Ctrl+Alt+T"); }},
      {R"("recording_folder": "")", [](const Settings& s) { EXPECT_FALSE(s.recording_folder); }},
      {R"("recording_folder": "C:\\Users\\a\\Rec")",
       [](const Settings& s) { EXPECT_EQ(s.recording_folder, "C:\\Users\\a\\Rec"); }},
      {R"("active_key": "paid", "close_action": "quit", "bubble_style": "compact",)"
       R"( "start_mode": "speak")",
       [](const Settings& s) {
         // The exact lower-case names are needed. The case after this one gives the same four keys
         // unknown or wrongly cased values and expects the defaults.
         EXPECT_EQ(s.active_key, KeySlot::Paid);
         EXPECT_EQ(s.close_action, CloseAction::Quit);
         EXPECT_EQ(s.bubble_style, BubbleStyle::Compact);
         EXPECT_EQ(s.start_mode, StartMode::Speak);
       }},
      {R"("active_key": "PAID", "close_action": "", "bubble_style": "mini", "start_mode": "x")",
       kDefaults},
  };
  for (const auto& [members, check] : cases) {
    expect_load(R"({"version": 1, )" + members + "}", check);
  }
}

TEST(SettingsLoad, CallScopeAndItsLegacyKeys) {
  using core::CallScope;
  struct Case {
    const char* members;
    CallScope scope;
  };
  // A "call_scope" that is present decides alone, even with an unknown value, which gives Other.
  // When it is null or absent, the two legacy flags decide, and a single missing flag counts as
  // true: outbound and inbound give Both, outbound without inbound gives Mine, inbound without
  // outbound gives Other. Both flags false give Both. With neither flag in the file the default,
  // Other, stays.
  const Case cases[] = {
      {R"("call_scope": "mine")", CallScope::Mine},
      {R"("call_scope": "Mine")", CallScope::Other},
      {R"("call_scope": "")", CallScope::Other},
      {R"("call_scope": "both", "outbound_enabled": false, "inbound_enabled": true)",
       CallScope::Both},
      {R"("call_scope": null, "outbound_enabled": true, "inbound_enabled": false)",
       CallScope::Mine},
      {R"("version": 1)", CallScope::Other},
      {R"("inbound_enabled": true)", CallScope::Both},
      {R"("inbound_enabled": false)", CallScope::Mine},
      {R"("outbound_enabled": true)", CallScope::Both},
      {R"("outbound_enabled": true, "inbound_enabled": true)", CallScope::Both},
      {R"("outbound_enabled": true, "inbound_enabled": false)", CallScope::Mine},
      {R"("outbound_enabled": false)", CallScope::Other},
      {R"("outbound_enabled": false, "inbound_enabled": true)", CallScope::Other},
      {R"("outbound_enabled": false, "inbound_enabled": false)", CallScope::Both},
      {R"("outbound_enabled": null, "inbound_enabled": false)", CallScope::Mine},
  };
  for (const auto& c : cases) {
    expect_load(std::string(R"({"version": 1, )") + c.members + "}",
                [&](const Settings& s) { EXPECT_EQ(s.call_scope, c.scope); });
  }
}

TEST(SettingsLoad, EverythingSavedLoadsBackTheSame) {
  // Every setting gets a value other than its default, because one that the writer or the loader
  // forgets would come back as the default and go unnoticed if it were equal. A new setting needs
  // a line here. The values must also be ones the loader keeps unchanged, such as volumes within
  // their range.
  Settings s;
  s.languages = core::LanguagePair{"en", "zh-Hant-TW"};
  s.voice_outbound = "Kore";
  s.call_scope = core::CallScope::Mine;
  s.microphone = "{mic}";
  s.headphones = "{phones}";
  s.call_app = "C:\\Apps\\call.exe";
  s.listen_app = "C:\\Apps\\video.exe";
  s.monthly_cap_usd_micros = 20'000'000;
  s.daily_cap_usd_micros = 1;
  s.stop_at_cap = false;
  s.notify_spending = false;
  s.check_updates = false;
  s.currency = "EUR";
  s.ui_language = "fr";
  // The repeated "en" has to survive the round trip.
  s.recent_languages = {"en", "en", "de"};
  s.pill_visible = false;
  s.speaker_mode = true;
  s.translation_volume_percent = 42;
  s.hear_own_translation = true;
  s.theme = core::Theme::Light;
  s.onboarding_done = true;
  s.consent_accepted = true;
  s.active_key = core::KeySlot::Paid;
  s.original_volume_percent = 60;
  s.speak_output = core::SpeakOutput::device("{speaker}");
  s.speak_playback = core::SpeakPlayback::BySentence;
  s.speak_echo_guard = false;
  // Backslashes, a space and quotes make the path pass through JSON escaping in both directions.
  s.recording_folder = "D:\\Recordings \"quoted\"";
  s.favorite_languages = {"en", "pt-BR"};
  s.favorite_voices = {" Kore", "Puck"};
  s.close_action = core::CloseAction::Quit;
  s.bubble_style = core::BubbleStyle::Compact;
  s.start_mode = core::StartMode::Listen;
  s.toggle_shortcut = "Ctrl+Shift+Q";
  const auto parsed = base::json::read(file_text(s));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(settings_from_document(*parsed), s);
}

TEST_F(SettingsOnDisk, LoadOutcomes) {
  SettingsFile settings(dir_);
  // A missing file is not an error: the load succeeds and the optional inside it is empty, so
  // callers have two levels to check.
  const auto none = settings.load();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(file()));  // the load created nothing

  // An empty file, cut-off JSON, text after the document and a leading byte order mark are all
  // refused, and the refused bytes must stay on disk unchanged.
  for (const char* bad : {"", "{", R"({"version": 1} x)", "\xEF\xBB\xBF{\"version\": 1}"}) {
    write_bytes(file(), bad);
    EXPECT_EQ(settings.load(), std::unexpected(ErrorCode::SettingsUnavailable));
    EXPECT_EQ(read_bytes(file()), bad);
  }
  // Spaces and line breaks after the document are allowed, unlike the stray "x" above.
  write_bytes(file(), R"({"version": 1, "theme": "dark"})" "\n  \n");
  const auto loaded = settings.load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->theme, core::Theme::Dark);

  FailingFiles files;
  SettingsFile failing(dir_, files);
  // The file on disk is the valid one that was just loaded, so only the injected read error can
  // make this load fail.
  files.fail(FileOp::Read, std::make_error_code(std::errc::io_error));
  EXPECT_EQ(failing.load(), std::unexpected(ErrorCode::SettingsUnavailable));

  fs::remove(file());
  // Something exists under the name but cannot be read as a file. That must be reported as an
  // error and not be taken for missing settings.
  fs::create_directory(file());
  EXPECT_EQ(settings.load(), std::unexpected(ErrorCode::SettingsUnavailable));
}

TEST_F(SettingsOnDisk, AFailedSaveKeepsThePreviousFile) {
  FailingFiles files;
  SettingsFile settings(dir_, files);
  ASSERT_TRUE(settings.save(Settings{}));
  Settings changed;
  changed.theme = core::Theme::Dark;
  // These are the steps of a save: create a new file, write it, flush it, then rename it over the
  // old one. The old file is replaced only by the rename, so a failure at any step leaves it
  // whole.
  for (FileOp op : {FileOp::RenameReplace, FileOp::Write, FileOp::Flush, FileOp::CreateNew}) {
    files.fail(op, std::make_error_code(std::errc::no_space_on_device));
    EXPECT_EQ(settings.save(changed), std::unexpected(ErrorCode::SettingsUnavailable));
    EXPECT_EQ(read_bytes(file()), kDefaultFile);
    // The half-made new file must be gone as well, not just the old one intact.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
  }
  // Each failure set above was used up by one call, so the same object can save again at once. An
  // ordinary error, unlike a panic, does not block later saves.
  ASSERT_TRUE(settings.save(changed));
  EXPECT_EQ(read_bytes(file()), file_text(changed));
}

TEST_F(SettingsOnDisk, APanicDuringASavePoisonsTheFile) {
  FailingFiles files;
  SettingsFile settings(dir_, files);
  ASSERT_TRUE(settings.save(Settings{}));
  // Keeps the expected panic out of the test's output; the hook that was there before is put back
  // below.
  const auto quiet = base::set_panic_hook([](const base::PanicInfo&) {});
  // The panic comes in the middle of a save, after the new file was created and before it replaces
  // the old one.
  files.set_hook([](FileOp op, const Path*) {
    if (op == FileOp::Write) base::panic("fault while saving");
  });
  Settings changed;
  changed.speaker_mode = true;
  EXPECT_THROW((void)settings.save(changed), base::Panic);
  base::set_panic_hook(quiet);
  // With the hook gone the file operations work again, so the refusal below can only come from the
  // state SettingsFile kept after the panic.
  files.set_hook(nullptr);
  // Counted after the panicking save, which has already made its own call. An unchanged count then
  // shows that the next save gave up before it created a file.
  const std::size_t creates = files.calls(FileOp::CreateNew);
  EXPECT_EQ(settings.save(changed), std::unexpected(ErrorCode::SettingsUnavailable));
  EXPECT_EQ(files.calls(FileOp::CreateNew), creates);  // nothing was written
  EXPECT_EQ(read_bytes(file()), kDefaultFile);
}

// ---- a refused file is kept before the first save replaces it -----------------------------------

class CapturedWarnings : public base::log::Logger {
 public:
  // Accepts all levels, so no message is filtered out before it reaches log().
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void log(const base::log::Record& r) override {
    // Other levels are dropped, so a test can count the warnings exactly.
    if (r.level == base::log::Level::Warn) lines.push_back(std::string(r.message));
  }
  void flush() override {}
  std::vector<std::string> lines;
};

TEST_F(SettingsOnDisk, TheRefusedFileIsCopiedAsideBeforeItIsReplaced) {
  // This is valid JSON, refused for its version alone, so readable settings such as the theme and
  // the currency would be lost without the copy.
  const std::string bad = "{\n  \"version\": 2,\n  \"theme\": \"dark\",\n  \"currency\": \"EUR\"\n}\n";
  write_bytes(file(), bad);
  SettingsFile settings(dir_);
  // The refused load is what makes the next save take a copy, so the order of load and save
  // matters in this test.
  EXPECT_EQ(settings.load(), std::unexpected(ErrorCode::SettingsUnavailable));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});  // the load moves nothing

  Settings changed;
  changed.onboarding_done = true;
  ASSERT_TRUE(settings.save(changed));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bad"), bad);
  EXPECT_EQ(read_bytes(file()), file_text(changed));  // the engine's record, nothing of the old

  // Only the first replacing save copies.
  changed.onboarding_done = false;
  // The file replaced here was written by the previous save, so there is nothing to keep and no
  // second copy appears.
  ASSERT_TRUE(settings.save(changed));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"settings.json", "settings.json.bad"}));

  // A file that loads is not copied.
  EXPECT_TRUE(settings.load().has_value());
  // The successful load just before must not leave a copy pending.
  ASSERT_TRUE(settings.save(Settings{}));
  EXPECT_EQ(names_in(dir_).size(), 2u);
}

TEST_F(SettingsOnDisk, RefusedFilesTakeTheFiveSetAsideNames) {
  SettingsFile settings(dir_);
  // Six rounds for five names: rounds 1 to 5 fill "settings.json.bad" to "settings.json.bad.5",
  // and round 6 has to reuse the last one. The four oldest copies are never overwritten.
  for (int i = 1; i <= 6; ++i) {
    const std::string bad = "not json " + std::to_string(i);
    write_bytes(file(), bad);
    // Each round needs its own refused load, because a save without one before it copies nothing.
    EXPECT_FALSE(settings.load().has_value());
    ASSERT_TRUE(settings.save(Settings{}));
  }
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{"settings.json", "settings.json.bad", "settings.json.bad.2",
                                      "settings.json.bad.3", "settings.json.bad.4",
                                      "settings.json.bad.5"}));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bad"), "not json 1");
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bad.4"), "not json 4");
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bad.5"), "not json 6");  // the fifth is replaced
}

TEST_F(SettingsOnDisk, APassingReadFailureStillKeepsTheFile) {
  // The content is valid and only the opening fails. The load still could not see these settings,
  // so the save must keep them like a refused file.
  const std::string good_but_unread = R"({"version": 1, "theme": "light"})";
  write_bytes(file(), good_but_unread);
  FailingFiles files;
  SettingsFile settings(dir_, files);
  // Only the load's attempt fails. The save can open the file again, which is how the copy gets
  // its content.
  files.fail(FileOp::OpenRead, std::make_error_code(std::errc::device_or_resource_busy));
  EXPECT_EQ(settings.load(), std::unexpected(ErrorCode::SettingsUnavailable));
  ASSERT_TRUE(settings.save(Settings{}));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bad"), good_but_unread);
}

TEST_F(SettingsOnDisk, AFailedCopyIsLoggedAndTheSaveGoesOn) {
  auto logger = std::make_shared<CapturedWarnings>();
  ASSERT_TRUE(base::log::set_logger(logger));  // this test's process has no other logger
  // Lets messages of every level through to the logger; otherwise the level limit could hide the
  // warning counted below.
  base::log::set_max_level(base::log::LevelFilter::Trace);

  write_bytes(file(), "{");
  FailingFiles files;
  SettingsFile settings(dir_, files);
  EXPECT_FALSE(settings.load().has_value());
  // The copy is the first file the save creates, so it takes this one failure, and the new
  // settings file is then created normally.
  files.fail(FileOp::CreateNew, std::make_error_code(std::errc::no_space_on_device));  // the copy
  Settings changed;
  changed.check_updates = false;
  EXPECT_TRUE(settings.save(changed));  // the save's answer is its own
  EXPECT_EQ(read_bytes(file()), file_text(changed));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
  // Exactly one warning: the failed copy is reported once, and the save itself adds none.
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_TRUE(logger->lines[0].starts_with("settings: refused settings file not copied aside"));

  // When the copy fails and the save fails too, the next save tries the copy again.
  write_bytes(file(), "{");
  EXPECT_FALSE(settings.load().has_value());
  // This time two creations fail, the copy's and then the new settings file's, so the save fails
  // and the refused file is still in place.
  files.fail(FileOp::CreateNew, std::make_error_code(std::errc::no_space_on_device), 1, 2);
  EXPECT_FALSE(settings.save(changed));
  // The failed save must not have cleared the pending copy: this one first sets the old file aside
  // and then replaces it.
  ASSERT_TRUE(settings.save(changed));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bad"), "{");
}

}  // namespace
}  // namespace quorel::store
