/*
 * Supplies the interface texts of the tray, notices and start-up errors from JSON documents built
 * into the program. A language is picked first, from the user's setting or the system, and comes
 * down to "en" or "fr". Each text is then looked up by family and key, with English and finally
 * the key's own name as fallbacks. The documents are searched in order, which lets the Linux texts
 * override the general ones.
 */
#include "quorel/desktop/shell/texts.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "quorel/desktop/shell/embedded_texts.hpp"

namespace quorel::desktop {

namespace {

// One text of a set: the picked language, else English, else "family.key".
std::string resolve(std::span<const TextDocument> documents, std::string_view language,
                    std::string_view family, std::string_view key) {
  if (auto t = lookup_text(documents, language, family, key)) return *t;
  if (auto t = lookup_text(documents, "en", family, key)) return *t;
  return std::string(family) + "." + std::string(key);
}

// The user's setting wins even when it has no texts here: a ui_language of "de" with a French
// system gives "en", not "fr".
std::string_view language_of(const TextLanguageInputs& in) {
  if (in.ui_language) return pick_text_language(*in.ui_language);
  if (in.system_language) return pick_text_language(*in.system_language);
  return pick_text_language(std::nullopt);
}

}  // namespace

std::span<const TextDocument> embedded_text_documents() {
  static const std::array<TextDocument, 2> kDocuments{{
      {"en", embedded_english_texts()},
      {"fr", embedded_french_texts()},
  }};
  return kDocuments;
}

// Each language appears twice, with the Linux document first. lookup_text returns the first hit,
// so a Linux text hides the general one, and a key missing there is still found in the general
// document of the same language.
std::span<const TextDocument> linux_text_documents() {
  static const std::array<TextDocument, 4> kDocuments{{
      {"en", embedded_linux_english_texts()},
      {"en", embedded_english_texts()},
      {"fr", embedded_linux_french_texts()},
      {"fr", embedded_french_texts()},
  }};
  return kDocuments;
}

std::span<const TextDocument> system_text_documents() {
#ifdef __linux__
  return linux_text_documents();
#else
  return embedded_text_documents();
#endif
}

std::string_view pick_text_language(std::optional<std::string_view> tag) {
  if (!tag) return "en";
  std::string_view part = *tag;
  // Only the part before the first "-" or "_" counts: "fr-CA" and "FR_ca" both give "fr", while
  // "fra" has three letters and gives "en".
  if (const auto cut = part.find_first_of("-_"); cut != part.npos) part = part.substr(0, cut);
  if (part.size() != 2) return "en";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(part[0]) == 'f' && lower(part[1]) == 'r' ? "fr" : "en";
}

std::optional<std::string> lookup_text(std::span<const TextDocument> documents,
                                       std::string_view language, std::string_view family,
                                       std::string_view key) {
  for (const auto& d : documents) {
    if (d.language != language) continue;
    // Parsing without exceptions: a broken document yields a value that is not an object and is
    // skipped like one for another language.
    const auto doc = nlohmann::json::parse(d.text, nullptr, false);
    if (!doc.is_object()) continue;
    const auto f = doc.find(std::string(family));
    if (f == doc.end() || !f->is_object()) continue;
    const auto k = f->find(std::string(key));
    // A missing key or a value that is not a string moves on to the next document rather than
    // ending the search.
    if (k == f->end() || !k->is_string()) continue;
    return k->get<std::string>();
  }
  return std::nullopt;
}

// Reads the variables in order of precedence and takes the first that yields a name. "fr_FR.UTF-8"
// becomes "fr_FR", and a LANGUAGE list such as "fr_CA:en" is cut to its first entry, "fr_CA".
std::optional<std::string> system_language(const store::Environment& env) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env.get(name);
    if (!value || value->empty()) continue;
    std::string v = *value;
    if (std::string_view(name) == "LANGUAGE") v = v.substr(0, v.find(':'));
    v = v.substr(0, v.find_first_of(".@"));
    // A value can become empty through the cuts, as ":fr" does in LANGUAGE; the next variable is
    // then tried.
    if (v.empty()) continue;
    // "C.UTF-8" has been cut to "C" by now. It ends the search, so a later LANG=fr_FR is not
    // considered.
    if (v == "C" || v == "POSIX") return std::nullopt;
    return v;
  }
  return std::nullopt;
}

TrayTexts tray_texts(const TextLanguageInputs& language, std::span<const TextDocument> documents) {
  const std::string_view lang = language_of(language);
  const auto t = [&](std::string_view key) { return resolve(documents, lang, "tray", key); };
  // Filled by position, so the keys must stay in the order of the fields in TrayTexts; a swap
  // would compile and show the wrong text.
  return TrayTexts{t("tooltip"),         t("open"),         t("start"),       t("stop"),
                   t("settings"),        t("quit"),         t("quitPending"), t("quitRecording"),
                   t("quitSaving"),      t("quitAnyway"),   t("quitKeep"),    t("quitCable"),
                   t("quitCableAnyway"), t("quitCableKeep")};
}

TrayMenuTexts tray_menu_texts(const TextLanguageInputs& language, bool translation_on,
                              std::span<const TextDocument> documents) {
  TrayTexts t = tray_texts(language, documents);
  // The menu has one entry for switching, so it gets either the stop or the start text.
  return TrayMenuTexts{std::move(t.tooltip), std::move(t.open),
                       translation_on ? std::move(t.stop) : std::move(t.start),
                       std::move(t.settings), std::move(t.quit)};
}

NoticeTexts spending_notice_texts(const TextLanguageInputs& language, SpendingPeriod period,
                                  bool stop_at_cap, std::span<const TextDocument> documents) {
  const std::string_view lang = language_of(language);
  const bool month = period == SpendingPeriod::Month;
  // The stopped text needs both a monthly period and stop_at_cap; a daily notice uses the plain
  // body even when stop_at_cap is set.
  return NoticeTexts{
      resolve(documents, lang, "spendingNotice", month ? "monthTitle" : "dayTitle"),
      resolve(documents, lang, "spendingNotice", month && stop_at_cap ? "bodyStopped" : "body")};
}

StartupTexts startup_texts(std::string_view logs_folder,
                           const std::optional<std::string>& system_language,
                           std::span<const TextDocument> documents) {
  const std::string_view lang = pick_text_language(
      system_language ? std::optional<std::string_view>(*system_language) : std::nullopt);
  std::string message = resolve(documents, lang, "startup", "failed");
  constexpr std::string_view kFolder = "{{folder}}";
  // The search goes on behind the inserted folder: with "/var/logs" it resumes 9 characters
  // further on. A folder name that itself contains the placeholder therefore cannot make the loop
  // endless.
  for (std::size_t at = message.find(kFolder); at != std::string::npos;
       at = message.find(kFolder, at + logs_folder.size())) {
    message.replace(at, kFolder.size(), logs_folder);
  }
  return StartupTexts{resolve(documents, lang, "startup", "title"), std::move(message)};
}

}  // namespace quorel::desktop
