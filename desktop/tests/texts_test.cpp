/*
 * Pins the wording and the lookup of the tray, spending notice and start-up texts in English and
 * French. A table of expected rows is compared with the embedded JSON documents, for their layout
 * and then text by text through lookup_text. Further tests pick a language from a tag or from
 * environment variables, and build text sets over small hand-written documents to show the
 * fallback from the chosen language to English to the dotted key. The last ones cover the Linux
 * documents placed ahead of the tables and the filling of the folder placeholder. A reworded text
 * in a document needs the same change in the table here.
 */
#include "quorel/desktop/shell/texts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "quorel/desktop/shell/embedded_texts.hpp"

namespace quorel::desktop {
namespace {

// One expected text, found in a document under its family and then its key. The order of the tray
// rows counts too: it is compared with the order of the keys in the documents.
struct Row {
  std::string_view family, key, en, fr;
};
// The texts the native side reads, as they must stand in the documents.
constexpr Row kNative[] = {
    {"tray", "tooltip", "Quorel", "Quorel"},
    {"tray", "open", "Open Quorel", "Ouvrir Quorel"},
    {"tray", "start", "Start translating", "Démarrer la traduction"},
    {"tray", "stop", "Stop translating", "Arrêter la traduction"},
    {"tray", "settings", "Settings", "Réglages"},
    {"tray", "quit", "Quit", "Quitter"},
    {"tray", "quitPending", "A recording has not been saved. Quit and lose it?",
     "Un enregistrement n'a pas été sauvegardé. Quitter et le perdre ?"},
    {"tray", "quitRecording", "A recording is in progress. Quit and lose it?",
     "Un enregistrement est en cours. Quitter et le perdre ?"},
    {"tray", "quitSaving", "A recording is being saved. Quit now and the file may be incomplete?",
     "Un enregistrement est en cours de sauvegarde. Quitter maintenant risque de laisser un "
     "fichier incomplet ?"},
    {"tray", "quitAnyway", "Quit without saving", "Quitter sans sauvegarder"},
    {"tray", "quitKeep", "Keep it", "Le garder"},
    {"tray", "quitCable", "VB-CABLE is being installed. Quit anyway?",
     "VB-CABLE est en cours d'installation. Quitter quand même ?"},
    {"tray", "quitCableAnyway", "Quit anyway", "Quitter quand même"},
    {"tray", "quitCableKeep", "Continue the installation", "Continuer l'installation"},
    {"spendingNotice", "dayTitle", "Daily spending limit reached",
     "Limite de dépense du jour atteinte"},
    {"spendingNotice", "monthTitle", "Monthly spending limit reached",
     "Limite de dépense du mois atteinte"},
    {"spendingNotice", "body", "See the Usage section of the Settings for details.",
     "Le détail est dans les Réglages, section Usage."},
    {"spendingNotice", "bodyStopped",
     "Translation is stopped. To resume, raise the limit in the Usage section of the Settings.",
     "La traduction est arrêtée. Pour la reprendre, relève la limite dans les Réglages, section "
     "Usage."},
    {"startup", "title", "Quorel", "Quorel"},
    {"startup", "failed", "Quorel could not start. The logs are in {{folder}}.",
     "Quorel n'a pas pu démarrer. Les journaux sont dans {{folder}}."},
};

TEST(NativeTexts, TheDocumentsHoldTheNativeFamiliesInTheirOrderAndNativeForm) {
  for (const auto& [language, text] : embedded_text_documents()) {
    // ordered_json keeps the order of the file. The plain json type sorts its keys, so
    // "spendingNotice" would come before "tray" and the order checks below could not hold.
    const auto doc = nlohmann::ordered_json::parse(text);
    // The native form: a two-space indent, UTF-8 as it is, one final newline.
    EXPECT_EQ(doc.dump(2) + "\n", text) << language;
    std::vector<std::string> families;
    for (const auto& [family, keys] : doc.items()) families.push_back(family);
    // The pages' documents add their families between these; these three keep their order.
    std::erase_if(families, [](const std::string& f) {
      return f != "tray" && f != "spendingNotice" && f != "startup";
    });
    EXPECT_EQ(families, (std::vector<std::string>{"tray", "spendingNotice", "startup"}));
    // The tray keys are compared as a whole list, so a missing, added or moved key fails. The
    // other two families have just their rows looked up below.
    std::vector<std::string> tray_keys;
    for (const auto& [key, value] : doc["tray"].items()) tray_keys.push_back(key);
    std::vector<std::string> expected;
    for (const auto& r : kNative) {
      if (r.family == "tray") expected.emplace_back(r.key);
    }
    EXPECT_EQ(tray_keys, expected);
  }
  for (const auto& r : kNative) {
    const auto docs = embedded_text_documents();
    EXPECT_EQ(lookup_text(docs, "en", r.family, r.key), std::string(r.en)) << r.key;
    EXPECT_EQ(lookup_text(docs, "fr", r.family, r.key), std::string(r.fr)) << r.key;
  }
}

TEST(NativeTexts, LanguagePick) {
  struct Case {
    std::optional<std::string_view> tag;
    std::string_view language;
  };
  // What stands before the first "-" or "_" must be "fr" in any case; the rest gives English.
  // "fr_BE" yields "fr", while "fra" and "f" are other words and "-fr" has an empty first part.
  const Case cases[] = {
      {std::nullopt, "en"}, {"", "en"},     {"fr", "fr"},  {"fr-CA", "fr"}, {"FR", "fr"},
      {"fr_BE", "fr"},      {"Fr-x", "fr"}, {"fra", "en"}, {"de-DE", "en"}, {"pt", "en"},
      {"-fr", "en"},        {"en", "en"},   {"f", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_text_language(c.tag), c.language) << (c.tag ? *c.tag : "none");
  }
}

TEST(NativeTexts, SystemLanguageFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> language;
  };
  // The first variable that is not empty decides, even when it names no language: LC_ALL "C" hides
  // a French LANG. LANGUAGE may be a list, of which the first entry counts, and what follows "."
  // or "@" is cut, so "fr_FR.UTF-8" gives "fr_FR".
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LANGUAGE", "fr_CA:en_US"}, {"LANG", "de_DE"}}, "fr_CA"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "fr"}, {"LANG", "de"}}, "fr"},
      {{{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, std::nullopt},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "fr_FR"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "fr_FR@euro"}}, "fr_FR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_language(store::MapEnvironment(c.env)), c.language);
  }
}

TEST(NativeTexts, SetsFollowTheSettingThenTheSystemAndFallBackToEnglishThenTheKey) {
  // A French document without one key, an English one without another.
  const std::string en = R"({"tray":{"tooltip":"Quorel","open":"Open Quorel","stop":"Stop"},
      "spendingNotice":{"dayTitle":"Day","body":"Body"}})";
  // The number under "quit" is deliberate: a value that is not a string must count as absent, not
  // be converted to "7".
  const std::string fr = R"({"tray":{"tooltip":"Quorel","stop":"Arrêter","quit":7}})";
  const std::array<TextDocument, 2> docs{{{"en", en}, {"fr", fr}}};

  // The pair is the setting, then the system's language; true means translation is on, so the
  // toggle reads the "stop" text.
  const TrayMenuTexts french = tray_menu_texts({std::nullopt, "fr-FR"}, true, docs);
  EXPECT_EQ(french.toggle, "Arrêter");
  EXPECT_EQ(french.open, "Open Quorel");  // missing in French: the English text
  EXPECT_EQ(french.quit, "tray.quit");    // not a string in French, missing in English
  EXPECT_EQ(french.settings, "tray.settings");

  // The setting wins over the system.
  EXPECT_EQ(tray_menu_texts({"de-DE", "fr-FR"}, true, docs).toggle, "Stop");
  // An empty setting is still a setting: it picks English, as an empty tag does, and the French
  // system is not asked.
  EXPECT_EQ(tray_menu_texts({"", "fr-FR"}, true, docs).toggle, "Stop");

  // A document that is not an object answers nothing.
  const std::array<TextDocument, 1> broken{{{"en", "[1,2]"}}};
  // The text is valid JSON, so this goes past the parser and tests the check on the kind of
  // document.
  EXPECT_EQ(lookup_text(broken, "en", "tray", "open"), std::nullopt);
  EXPECT_EQ(tray_texts({}, broken).quit_keep, "tray.quitKeep");
}

TEST(NativeTexts, LinuxWordsComeBeforeTheTablesWhichFillTheRest) {
  // A Linux French document with one text, one of the wrong kind; a Linux English one broken.
  const std::string linux_fr = R"({"tray":{"stop":"Arrêter, Linux","open":7}})";
  const std::string fr = R"({"tray":{"stop":"Arrêter","open":"Ouvrir Quorel","quit":"Quitter"}})";
  const std::string en = R"({"tray":{"settings":"Settings"}})";
  const std::array<TextDocument, 4> docs{{{"en", "{"}, {"en", en}, {"fr", linux_fr}, {"fr", fr}}};
  // Documents of one language are asked in their order, and one without a usable string passes the
  // question on. "open" is 7 in the first French document, so the second answers; "settings" is in
  // neither, the broken English one is skipped and the next answers; "tooltip" is nowhere, so its
  // key is shown.
  EXPECT_EQ(tray_menu_texts({"fr"}, true, docs),
            (TrayMenuTexts{"tray.tooltip", "Ouvrir Quorel", "Arrêter, Linux", "Settings", "Quitter"}));

  // The compiled-in Linux words: the tray's cable question speaks of the cable the program sets up
  // itself, and the texts without Linux words are the tables'.
  const TrayTexts french = tray_texts({"fr"}, linux_text_documents());
  EXPECT_EQ(french.quit_cable,
            "Le câble virtuel est en cours de mise en place. Quitter quand même ?");
  EXPECT_EQ(french.quit_keep, "Le garder");
  const TrayTexts english = tray_texts({"en"}, linux_text_documents());
  EXPECT_EQ(english.quit_cable, "The virtual cable is being set up. Quit anyway?");
  EXPECT_EQ(english.quit_cable_anyway, "Quit anyway");
  // The plain tables keep their own wording: the Linux words win through their place in the list,
  // not by changing the tables.
  EXPECT_EQ(tray_texts({"en"}, embedded_text_documents()).quit_cable,
            "VB-CABLE is being installed. Quit anyway?");
  // This program runs on Linux: its own texts are the Linux ones.
  EXPECT_EQ(tray_texts({"en"}), english);
}

TEST(NativeTexts, SpendingNoticeAndStartUpTexts) {
  // The flag does not choose the body alone. With true, Day keeps the plain body and Month gets
  // the stopped one; with false, Month gets the plain one.
  EXPECT_EQ(spending_notice_texts({}, SpendingPeriod::Day, true),
            (NoticeTexts{"Daily spending limit reached",
                         "See the Usage section of the Settings for details."}));
  EXPECT_EQ(spending_notice_texts({}, SpendingPeriod::Month, true).body,
            "Translation is stopped. To resume, raise the limit in the Usage section of the "
            "Settings.");
  EXPECT_EQ(spending_notice_texts({"fr"}, SpendingPeriod::Month, false),
            (NoticeTexts{"Limite de dépense du mois atteinte",
                         "Le détail est dans les Réglages, section Usage."}));

  EXPECT_EQ(startup_texts("C:\\Temp\\logs", std::nullopt),
            (StartupTexts{"Quorel", "Quorel could not start. The logs are in C:\\Temp\\logs."}));
  // The underscore form is what system_language returns, so it must be understood here as well.
  EXPECT_EQ(startup_texts("/tmp/Quorel/logs", "fr_FR").message,
            "Quorel n'a pas pu démarrer. Les journaux sont dans /tmp/Quorel/logs.");
  // Every occurrence, and a folder that itself holds the placeholder is not expanded again.
  const std::string twice = R"({"startup":{"title":"T","failed":"{{folder}} and {{folder}}"}})";
  const std::array<TextDocument, 1> docs{{{"en", twice}}};
  // Filling must go on after the inserted text. A search begun again from the start would find the
  // folder's own placeholder each time and never end.
  EXPECT_EQ(startup_texts("{{folder}}", std::nullopt, docs).message, "{{folder}} and {{folder}}");
}

}  // namespace
}  // namespace quorel::desktop
