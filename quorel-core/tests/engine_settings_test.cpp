/*
 * Pins down the settings values and the checks on text that goes into them. The first tests cover
 * defaults, equality, Windows path comparison and the text and byte forms of the value sets. The
 * next ones fix the accepted shape of language tags, currency codes, dates and key text. The last
 * ones pass whole language catalogs through validation, which gives either an error or a catalog
 * whose aliases and regions use the listed spelling. The tests call plain functions and share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorel/core/settings.hpp"

namespace quorel::core {
namespace {

TEST(Settings, Defaults) {
  const Settings s;
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.call_scope, CallScope::Other);
  EXPECT_EQ(s.translation_volume_percent, 100);
  EXPECT_EQ(s.original_volume_percent, 25);
  EXPECT_EQ(s.toggle_shortcut, std::optional<std::string>("Ctrl+Alt+T"));
  EXPECT_TRUE(s.stop_at_cap && s.notify_spending && s.check_updates && s.pill_visible &&
              s.speak_echo_guard);
  EXPECT_EQ(s.speak_output, SpeakOutput::default_device());
  EXPECT_FALSE(s.speak_output.device_id.has_value());

  // Optional values start absent, which is not the same as zero or empty; the equality test relies
  // on this for the cap.
  EXPECT_FALSE(s.languages || s.voice_outbound || s.microphone || s.headphones || s.call_app ||
               s.monthly_cap_usd_micros || s.daily_cap_usd_micros || s.currency || s.ui_language ||
               s.listen_app || s.recording_folder);
  EXPECT_TRUE(s.recent_languages.empty() && s.favorite_languages.empty() &&
              s.favorite_voices.empty());
  EXPECT_FALSE(s.speaker_mode || s.hear_own_translation || s.onboarding_done || s.consent_accepted);
  EXPECT_EQ(s.theme, Theme::System);
  EXPECT_EQ(s.active_key, KeySlot::Free);
  EXPECT_EQ(s.speak_playback, SpeakPlayback::Continuous);
  EXPECT_EQ(s.close_action, CloseAction::Tray);
  EXPECT_EQ(s.bubble_style, BubbleStyle::Full);
  EXPECT_EQ(s.start_mode, StartMode::Call);
  // The default shortcut can be had from a fresh Settings and from this function, and the two must
  // agree.
  EXPECT_EQ(default_toggle_shortcut(), "Ctrl+Alt+T");
}

TEST(Settings, Equality) {
  Settings a;
  a.favorite_languages = {"en", "pt-BR"};
  Settings b = a;
  EXPECT_EQ(a, b);
  b.favorite_languages[1] = "pt-br";
  EXPECT_NE(a, b) << "texts compare by exact bytes";

  b = a;
  b.version = 2;
  EXPECT_NE(a, b);

  // The folder is compared as a path, unlike the language lists above, which compare byte by byte.
  // Two spellings of one folder therefore do not count as a change, while another name or an
  // absent folder does.
  b = a;
  a.recording_folder = "C:\\Users\\a\\Music";
  b.recording_folder = "C:\\Users\\a\\\\Music";
  EXPECT_EQ(a, b) << "a doubled separator names the same folder";
  b.recording_folder = "C:\\Users\\a\\Musik";
  EXPECT_NE(a, b);
  b.recording_folder.reset();
  EXPECT_NE(a, b);

  // The id of a speak device counts only for a device; file carries none.
  EXPECT_NE(SpeakOutput::default_device(), SpeakOutput::device("x"));
  EXPECT_NE(SpeakOutput::file(), SpeakOutput::default_device());
  EXPECT_EQ(SpeakOutput::device("x"), SpeakOutput::device("x"));
  EXPECT_EQ(SpeakOutput::file(), (SpeakOutput{SpeakOutput::Kind::File, "left over"}));

  b = a;
  b.monthly_cap_usd_micros = 0;
  EXPECT_NE(a, b) << "a cap of 0 is present";
}

TEST(Settings, WindowsPaths) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Either slash separates, and repeated or trailing separators and "." parts drop out. Only the
  // drive letter ignores case, so "b" and "B" differ. ".." is not resolved, the two leading
  // separators of a network path count, and "C:a" is relative to the drive's current folder, so it
  // differs from "C:\a".
  const Case cases[] = {
      {"C:\\a\\b", "C:\\a\\b", true},
      {"C:\\a\\b", "C:/a//b\\", true},
      {"c:\\a", "C:\\a", true},
      {"C:\\a\\.\\b", "C:\\a\\b", true},
      {"C:\\a\\b", "C:\\a\\B", false},
      {"C:a", "C:\\a", false},
      {"\\\\server\\share", "\\server\\share", false},
      {"\\\\server\\share", "\\\\server\\\\share", true},
      {"a\\..\\b", "b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_windows_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

// A value can have one text for storage and another for the page, as with by_sentence and
// bySentence. Each parser takes only its own form and matches case exactly, and a byte past the
// last value gives nothing.
TEST(Settings, ValueSets) {
  EXPECT_EQ(stored_text(CallScope::Other), "other");
  EXPECT_EQ(stored_text(SpeakPlayback::BySentence), "by_sentence");
  EXPECT_EQ(page_text(SpeakPlayback::BySentence), "bySentence");
  EXPECT_EQ(stored_text(KeySlot::Paid), "paid");
  EXPECT_EQ(stored_text(StartMode::Speak), "speak");
  EXPECT_EQ(value_from_stored_text<BubbleStyle>("compact"), BubbleStyle::Compact);
  EXPECT_EQ(value_from_stored_text<SpeakPlayback>("bySentence"), std::nullopt);
  EXPECT_EQ(value_from_page_text<SpeakPlayback>("bySentence"), SpeakPlayback::BySentence);
  EXPECT_EQ(value_from_stored_text<Theme>("Dark"), std::nullopt);
  EXPECT_EQ(value_from_byte<CloseAction>(1), CloseAction::Quit);
  EXPECT_EQ(value_from_byte<CloseAction>(2), std::nullopt);
  EXPECT_EQ(value_from_byte<CallScope>(2), CallScope::Other);
}

TEST(SettingsChecks, LanguageTags) {
  // Single-letter extensions and private parts are allowed when something follows them:
  // "en-a-bbb-x-c" has both. Case is free, and a first part of eight letters passes.
  for (const char* ok : {"en", "pt-BR", "zh-Hant-TW", "es-419", "de-CH-1901", "en-a-bbb-x-c",
                         "EN-us", "zh-yue-HK", "sl-rozaj-biske", "en-x-1", "abcdefgh"}) {
    EXPECT_TRUE(is_language_tag(ok)) << ok;
  }
  const std::string nine = "en-abcdefghi";
  // Two letters, six groups of nine characters and a last group of eight make 2 + 54 + 8 = 64, the
  // longest tag accepted.
  std::string long64 = "en";
  for (int i = 0; i < 6; ++i) long64 += "-abcdefgh";
  long64 += "-abcdefg";
  ASSERT_EQ(long64.size(), 64u);
  EXPECT_TRUE(is_language_tag(long64));
  // The added letter makes the last part eight characters long, which is still a valid part, so
  // only the total of 65 can cause the refusal.
  const std::string long65 = long64 + "h";
  // Among these, "en-a", "en-US-a" and "en-x" end in a single letter with nothing after it,
  // "x-private" has no language before its private part, and "en-Latn-Latn" names two scripts.
  for (const std::string bad : {"", "e", "en-", "-en", "en--US", "x-private", "en-a", "en_US",
                                "en-US-a", "abcdefghi", "en-x", "en-Latn-Latn", "123"}) {
    EXPECT_FALSE(is_language_tag(bad)) << bad;
  }
  EXPECT_FALSE(is_language_tag(nine));
  EXPECT_FALSE(is_language_tag(long65));
}

TEST(SettingsChecks, CurrencyCodes) {
  EXPECT_EQ(normalize_currency_code("eur"), "EUR");
  EXPECT_EQ(normalize_currency_code("UsD"), "USD");
  // Exactly three ASCII letters are needed. Blanks are not trimmed, and an accented letter is
  // refused, not folded.
  for (const char* bad : {"eu", "euro", "eu1", "\xc3\xa9ur", " eur", ""}) {
    EXPECT_EQ(normalize_currency_code(bad), std::nullopt) << bad;
  }
}

TEST(SettingsChecks, Dates) {
  struct Case {
    std::int32_t y;
    std::uint8_t m, d;
    bool valid;
  };
  // The leap rule is the full Gregorian one: 2000 divides by 400 and has a 29 February, 1900 does
  // not. It also runs on below zero, where year -4 is a leap year.
  const Case cases[] = {
      {2024, 2, 29, true},  {2000, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false},
      {2023, 4, 31, false}, {2024, 4, 31, false}, {2023, 4, 30, true},  {2023, 12, 31, true},
      {2023, 13, 1, false}, {2023, 0, 1, false},  {2023, 1, 0, false},  {-4, 2, 29, true},
  };
  for (const auto& c : cases) {
    const auto got = is_valid_date(c.y, c.m, c.d);
    EXPECT_EQ(got.has_value(), c.valid) << c.y << "-" << int(c.m) << "-" << int(c.d);
    if (got) {
      EXPECT_EQ(*got, (LocalDate{c.y, c.m, c.d}));
    }
  }

  // This check looks only at the shape and at months 1 to 12 and days 1 to 31, without the length
  // of the month. So 31 February passes here, though is_valid_date would refuse such a day.
  EXPECT_TRUE(is_iso_date("2024-02-31"));
  EXPECT_TRUE(is_iso_date("0000-12-01"));
  for (const char* bad : {"2024-2-01", "2024/02/01", "2024-00-10", "2024-13-10", "2024-01-00",
                          "2024-01-32", "2024-01-011", "20a4-01-01"}) {
    EXPECT_FALSE(is_iso_date(bad)) << bad;
  }
}

// White space around a key is ignored, Unicode blanks included. Inside it a plain blank is
// allowed, but a tab, a control character or a non-ASCII letter is not.
TEST(SettingsChecks, KeyText) {
  EXPECT_TRUE(is_key_text("AIzaSyA-key_123"));
  EXPECT_TRUE(is_key_text("  key with inner blank \n"));
  EXPECT_TRUE(is_key_text("\xe2\x80\x83key\xc2\xa0"));  // Unicode white space around it
  for (const char* bad : {"", "   ", "a\tb", "cl\xc3\xa9", "key\x7f"}) {
    EXPECT_FALSE(is_key_text(bad)) << bad;
  }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(LanguageCatalog, Refusals) {
  struct Case {
    const char* what;
    std::string retrieved;
    std::vector<std::string> languages;
    Pairs aliases;
    Pairs regions;
    CatalogError error;
  };
  // Codes are matched without regard to case, so "en" with "EN" is a duplicate, and so is an alias
  // "FR" beside a listed "fr". The last rows break several rules at once to fix the order of the
  // checks: 501 times "e" is malformed and repeated as well, yet the size is what gets reported.
  const std::vector<Case> cases = {
      {"bad date", "2024-1-01", {"en"}, {}, {}, CatalogError::MalformedDate},
      {"no languages", "2024-01-01", {}, {}, {}, CatalogError::Empty},
      {"bad code", "2024-01-01", {"en", "e"}, {}, {}, CatalogError::MalformedCode},
      {"same code twice", "2024-01-01", {"en", "EN"}, {}, {}, CatalogError::Duplicate},
      {"bad alias", "2024-01-01", {"en"}, {{"e_n", "en"}}, {}, CatalogError::MalformedCode},
      {"alias is listed", "2024-01-01", {"en", "fr"}, {{"FR", "en"}}, {}, CatalogError::Duplicate},
      {"alias to nothing", "2024-01-01", {"en"}, {{"iw", "he"}}, {}, CatalogError::UnknownLanguage},
      {"alias twice",
       "2024-01-01",
       {"he"},
       {{"iw", "he"}, {"IW", "he"}},
       {},
       CatalogError::Duplicate},
      {"region of nothing",
       "2024-01-01",
       {"en"},
       {},
       {{"fr", "FR"}},
       CatalogError::UnknownLanguage},
      {"lower-case country",
       "2024-01-01",
       {"en"},
       {},
       {{"en", "gb"}},
       CatalogError::MalformedRegion},
      {"three-letter country",
       "2024-01-01",
       {"en"},
       {},
       {{"en", "GBR"}},
       CatalogError::MalformedRegion},
      {"region twice",
       "2024-01-01",
       {"en"},
       {},
       {{"en", "GB"}, {"EN", "US"}},
       CatalogError::Duplicate},
      // The date is checked before anything else, the size before the codes.
      {"date first", "x", {}, {}, {}, CatalogError::MalformedDate},
      {"size before codes",
       "2024-01-01",
       std::vector<std::string>(501, "e"),
       {},
       {},
       CatalogError::TooLarge},
      {"too many aliases",
       "2024-01-01",
       {"en"},
       Pairs(101, {"a", "en"}),
       {},
       CatalogError::TooLarge},
      {"too many regions",
       "2024-01-01",
       {"en"},
       {},
       Pairs(501, {"en", "GB"}),
       CatalogError::TooLarge},
  };
  for (const auto& c : cases) {
    const auto got = validate_language_catalog(c.retrieved, c.languages, c.aliases, c.regions);
    // Stops the test here if a catalog was accepted, since there would be no error to read below.
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what << ": " << catalog_error_name(got.error());
  }
}

TEST(LanguageCatalog, SizeLimitAndListedSpellings) {
  std::vector<std::string> languages;
  // Two letters give 676 codes, so both loops also stop at 500: 19 full rows make 494, and "ta" to
  // "tf" fill the rest.
  for (char a = 'a'; a <= 'z' && languages.size() < 500; ++a) {
    for (char b = 'a'; b <= 'z' && languages.size() < 500; ++b) {
      languages.push_back(std::string{a, b});
    }
  }
  ASSERT_EQ(languages.size(), 500u);
  // Replaces "aa", which keeps the count at the limit and adds a code whose case can differ.
  languages[0] = "pt-BR";
  // The alias target "PT-br" and the region key "PT-BR" both find the listed "pt-BR" and must come
  // back in that spelling.
  const auto ok =
      validate_language_catalog("2024-05-06", languages, {{"por", "PT-br"}}, {{"PT-BR", "BR"}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->retrieved, "2024-05-06");
  EXPECT_EQ(ok->languages, languages) << "kept in the given order and spelling";
  EXPECT_EQ(ok->aliases, (Pairs{{"por", "pt-BR"}}));
  EXPECT_EQ(ok->regions, (Pairs{{"pt-BR", "BR"}}));

  // Well formed and not yet listed, so the 501st entry can be refused for the size alone.
  languages.push_back("zz-ZZ");
  EXPECT_EQ(validate_language_catalog("2024-05-06", languages, {}, {}).error(),
            CatalogError::TooLarge);
  EXPECT_EQ(check_language_code("en-GB"), "en-GB");
  EXPECT_EQ(check_language_code("en GB").error(), CatalogError::MalformedCode);
}

}  // namespace
}  // namespace quorel::core
