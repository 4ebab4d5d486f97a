#pragma once
// The texts the native side shows itself (tray, quit confirmation, spending notice, start-up
// failure), read from the same text documents the pages use, in English or French.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorel/store/environment.hpp"

namespace quorel::desktop {

struct TextDocument {
  std::string_view language;  // "en", "fr"
  std::string_view text;      // the JSON document
};

// ("en", English), ("fr", French): the two compiled-in tables.
std::span<const TextDocument> embedded_text_documents();

// The Linux words laid over the tables: ("en", Linux English), ("en", English), ("fr", Linux
// French), ("fr", French). The Linux documents hold only the texts whose words differ there.
std::span<const TextDocument> linux_text_documents();

// The documents of the system the program runs on: the Linux ones on Linux, else the tables.
std::span<const TextDocument> system_text_documents();

// "fr" when the tag's part before its first "-" or "_" is "fr" in any letter case; else "en".
std::string_view pick_text_language(std::optional<std::string_view> tag);

// The string under family and key in the first of the language's documents that has one, each
// read afresh at every call; a document that is not a JSON object, or whose value is missing or
// not a string, gives way to the next; none when no document has it.
std::optional<std::string> lookup_text(std::span<const TextDocument> documents,
                                       std::string_view language, std::string_view family,
                                       std::string_view key);

// The system's language on Linux: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG,
// skipping empty values; the codeset and modifier of a locale name are dropped ("fr_FR.UTF-8"
// gives "fr_FR"); "C" and "POSIX" are no language.
std::optional<std::string> system_language(const store::Environment& env);

// The language a text set is shown in: the UI language setting when set, else the system's.
struct TextLanguageInputs {
  std::optional<std::string> ui_language{};
  std::optional<std::string> system_language{};
};

// The fourteen "tray" texts, in the order of the document.
struct TrayTexts {
  std::string tooltip, open, start, stop, settings, quit, quit_pending, quit_recording, quit_saving,
      quit_anyway, quit_keep, quit_cable, quit_cable_anyway, quit_cable_keep;
  friend bool operator==(const TrayTexts&, const TrayTexts&) = default;
};
TrayTexts tray_texts(const TextLanguageInputs& language,
                     std::span<const TextDocument> documents = system_text_documents());

struct TrayMenuTexts {
  std::string tooltip, open, toggle, settings, quit;
  friend bool operator==(const TrayMenuTexts&, const TrayMenuTexts&) = default;
};
TrayMenuTexts tray_menu_texts(const TextLanguageInputs& language, bool translation_on,
                              std::span<const TextDocument> documents = system_text_documents());

enum class SpendingPeriod : std::uint8_t { Day, Month };
struct NoticeTexts {
  std::string title, body;
  friend bool operator==(const NoticeTexts&, const NoticeTexts&) = default;
};
NoticeTexts spending_notice_texts(
    const TextLanguageInputs& language, SpendingPeriod period, bool stop_at_cap,
    std::span<const TextDocument> documents = system_text_documents());

// Always in the system's language, never the setting's.
struct StartupTexts {
  std::string title, message;
  friend bool operator==(const StartupTexts&, const StartupTexts&) = default;
};
StartupTexts startup_texts(std::string_view logs_folder,
                           const std::optional<std::string>& system_language,
                           std::span<const TextDocument> documents = system_text_documents());

}  // namespace quorel::desktop
