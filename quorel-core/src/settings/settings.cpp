/*
 * Compares settings and checks the text values that go into them and into the language catalog.
 * Equality treats the recording folder as a Windows path, so another separator style or drive
 * letter case is no change. The checks work on ASCII alone and judge form, not whether a code is
 * really in use. validate_language_catalog() builds on them: it verifies the codes first, then
 * ties aliases and regions to the listed languages.
 */
#include "quorel/core/settings.hpp"

#include <unordered_map>
#include <unordered_set>

#include "quorel/base/text.hpp"

namespace quorel::core {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || base::is_ascii_digit(c); }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// Empty text gives true, so callers check the length first.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool all_alpha(std::string_view s) { return all_of(s, is_ascii_alpha); }
bool all_digit(std::string_view s) { return all_of(s, base::is_ascii_digit); }

// A Windows path cut into what its comparison looks at.
struct PathParts {
  std::string prefix;  // "C:" with an upper-case letter, "\\" for a UNC path, or empty
  bool rooted = false;
  // These views point into the path that was split, which must outlive them.
  std::vector<std::string_view> components;
};

// For example, "c:/Rec//a/" gives prefix "C:", rooted true and the components "Rec" and "a".
PathParts split_windows_path(std::string_view p) {
  PathParts parts;
  std::size_t pos = 0;
  if (p.size() >= 2 && is_ascii_alpha(p[0]) && p[1] == ':') {
    parts.prefix = {static_cast<char>(p[0] & ~0x20), ':'};
    pos = 2;
  } else if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    parts.prefix = "\\\\";
    pos = 2;
  }
  // Keeps "C:\Rec" apart from "C:Rec", which is relative to the drive's current folder.
  if (pos < p.size() && is_separator(p[pos])) parts.rooted = true;
  while (pos < p.size()) {
    while (pos < p.size() && is_separator(p[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < p.size() && !is_separator(p[pos])) ++pos;
    const std::string_view c = p.substr(start, pos - start);
    // Repeated and trailing separators leave empty parts, which are dropped. "." is dropped except
    // in first place, and ".." stays, so "a/./b" equals "a/b" but "./a" does not equal "a".
    if (c.empty() || (c == "." && !parts.components.empty())) continue;
    parts.components.push_back(c);
  }
  return parts;
}

std::string lower_key(std::string_view s) { return base::ascii_lowercase(s); }

}  // namespace

// Component names are compared byte for byte; only the drive letter ignores case.
bool same_windows_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const PathParts pa = split_windows_path(a);
  const PathParts pb = split_windows_path(b);
  return pa.prefix == pb.prefix && pa.rooted == pb.rooted && pa.components == pb.components;
}

std::string default_toggle_shortcut() { return "Ctrl+Alt+T"; }

// The fields are listed by hand, so a new one must be added here or changes to it will go
// unnoticed.
bool operator==(const Settings& a, const Settings& b) {
  const bool folders_equal =
      a.recording_folder.has_value() == b.recording_folder.has_value() &&
      (!a.recording_folder || same_windows_path(*a.recording_folder, *b.recording_folder));
  return folders_equal && a.version == b.version && a.languages == b.languages &&
         a.voice_outbound == b.voice_outbound && a.call_scope == b.call_scope &&
         a.microphone == b.microphone && a.headphones == b.headphones &&
         a.call_app == b.call_app && a.monthly_cap_usd_micros == b.monthly_cap_usd_micros &&
         a.daily_cap_usd_micros == b.daily_cap_usd_micros && a.stop_at_cap == b.stop_at_cap &&
         a.notify_spending == b.notify_spending && a.check_updates == b.check_updates &&
         a.currency == b.currency && a.ui_language == b.ui_language &&
         a.recent_languages == b.recent_languages && a.pill_visible == b.pill_visible &&
         a.speaker_mode == b.speaker_mode &&
         a.translation_volume_percent == b.translation_volume_percent &&
         a.hear_own_translation == b.hear_own_translation && a.theme == b.theme &&
         a.onboarding_done == b.onboarding_done && a.consent_accepted == b.consent_accepted &&
         a.active_key == b.active_key && a.listen_app == b.listen_app &&
         a.original_volume_percent == b.original_volume_percent &&
         a.speak_output == b.speak_output && a.speak_playback == b.speak_playback &&
         a.speak_echo_guard == b.speak_echo_guard &&
         a.favorite_languages == b.favorite_languages &&
         a.favorite_voices == b.favorite_voices && a.close_action == b.close_action &&
         a.bubble_style == b.bubble_style && a.start_mode == b.start_mode &&
         a.toggle_shortcut == b.toggle_shortcut;
}

// Checks the shape of a BCP 47 tag. It splits the text at hyphens, then moves i over the subtags
// in their fixed order; the tag passes when every subtag was consumed. "zh-Hans-CN" passes as
// language, script and region, while "en-US-Latn" fails because a script cannot follow a region.
bool is_language_tag(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  std::vector<std::string_view> tags;
  std::size_t start = 0;
  // Running one past the end closes the last subtag. A leading, trailing or doubled hyphen yields
  // an empty one and fails.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-') {
      const std::string_view t = text.substr(start, i - start);
      if (t.empty() || t.size() > 8 || !all_of(t, is_ascii_alnum)) return false;
      tags.push_back(t);
      start = i + 1;
    }
  }

  std::size_t i = 0;
  const auto at = [&](auto pred) { return i < tags.size() && pred(tags[i]); };
  const auto is_private_singleton = [](std::string_view t) {
    return t.size() == 1 && (t[0] == 'x' || t[0] == 'X');
  };

  // Language: 2-8 letters (a tag that is only a private part fails here too).
  if (!(tags[0].size() >= 2 && all_alpha(tags[0]))) return false;
  ++i;
  if (tags[0].size() <= 3) {
    // Up to three 3-letter subtags may extend a short language code, as in "zh-yue".
    for (int n = 0; n < 3 && at([](auto t) { return t.size() == 3 && all_alpha(t); }); ++n) ++i;
  }
  if (at([](auto t) { return t.size() == 4 && all_alpha(t); })) ++i;  // script
  if (at([](auto t) {
        return (t.size() == 2 && all_alpha(t)) || (t.size() == 3 && all_digit(t));
      })) {
    ++i;  // region
  }
  // A 4-character variant must begin with a digit, as in "de-1996", so that it cannot be mistaken
  // for a script.
  while (at([](auto t) {
    return t.size() >= 5 || (t.size() == 4 && base::is_ascii_digit(t[0]));
  })) {
    ++i;  // variants
  }
  // x is left out here because its private part may hold single characters and runs to the end.
  while (at([&](auto t) { return t.size() == 1 && !is_private_singleton(t); })) {
    ++i;  // extension singleton, then at least one subtag of 2-8
    if (!at([](auto t) { return t.size() >= 2; })) return false;
    while (at([](auto t) { return t.size() >= 2; })) ++i;
  }
  if (at(is_private_singleton)) {
    ++i;
    if (i == tags.size()) return false;
    i = tags.size();  // private subtags: any of 1-8 alphanumerics, checked above
  }
  return i == tags.size();
}

std::optional<std::string> normalize_currency_code(std::string_view text) {
  if (text.size() != 3 || !all_alpha(text)) return std::nullopt;
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c & ~0x20);
  return out;
}

// 1900 is no leap year, 2000 is, so February 29 passes only for the latter.
std::optional<LocalDate> is_valid_date(std::int32_t year, std::uint8_t month, std::uint8_t day) {
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  std::uint8_t length = 31;
  if (month == 4 || month == 6 || month == 9 || month == 11) length = 30;
  if (month == 2) length = leap ? 29 : 28;
  if (day > length) return std::nullopt;
  return LocalDate{year, month, day};
}

// The digit checks come before the arithmetic. Days up to 31 pass in every month; is_valid_date()
// is the one that knows month lengths.
bool is_iso_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  if (!all_digit(t.substr(0, 4)) || !all_digit(t.substr(5, 2)) || !all_digit(t.substr(8, 2))) {
    return false;
  }
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool is_key_text(std::string_view text) {
  // Only the check ignores outer white space; the caller's text keeps it. Spaces inside pass,
  // control characters and non-ASCII bytes fail.
  const std::string_view t = base::trim_white_space(text);
  if (t.empty()) return false;
  for (char c : t) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e) return false;
  }
  return true;
}

std::string_view catalog_error_name(CatalogError e) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "MalformedDate", "Empty",           "TooLarge",       "MalformedCode",
      "Duplicate",     "UnknownLanguage", "MalformedRegion"};
  return kNames[static_cast<std::uint8_t>(e)];
}

std::expected<std::string, CatalogError> check_language_code(std::string code) {
  if (!is_language_tag(code)) return std::unexpected(CatalogError::MalformedCode);
  return code;
}

// Takes its arguments by value so that targets and codes can be rewritten in place and moved into
// the result; any failure discards them all.
std::expected<LanguageCatalog, CatalogError> validate_language_catalog(
    std::string retrieved, std::vector<std::string> languages,
    std::vector<std::pair<std::string, std::string>> aliases,
    std::vector<std::pair<std::string, std::string>> regions) {
  if (!is_iso_date(retrieved)) return std::unexpected(CatalogError::MalformedDate);
  if (languages.empty()) return std::unexpected(CatalogError::Empty);
  if (languages.size() > kCatalogMaxLanguages || aliases.size() > kCatalogMaxAliases ||
      regions.size() > kCatalogMaxRegions) {
    return std::unexpected(CatalogError::TooLarge);
  }
  for (const auto& code : languages) {
    if (!is_language_tag(code)) return std::unexpected(CatalogError::MalformedCode);
  }
  // Lower-cased code -> the listed spelling.
  std::unordered_map<std::string, std::size_t> listed;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    // Keys are lower-cased, so "en-US" and "en-us" count as duplicates.
    if (!listed.emplace(lower_key(languages[i]), i).second) {
      return std::unexpected(CatalogError::Duplicate);
    }
  }

  std::unordered_set<std::string> seen_aliases;
  for (auto& [alias, target] : aliases) {
    if (!is_language_tag(alias) || !is_language_tag(target)) {
      return std::unexpected(CatalogError::MalformedCode);
    }
    // An alias spelled like a listed language would name two things.
    if (listed.contains(lower_key(alias))) return std::unexpected(CatalogError::Duplicate);
    const auto hit = listed.find(lower_key(target));
    if (hit == listed.end()) return std::unexpected(CatalogError::UnknownLanguage);
    // The target takes the listed spelling: "pt-br" becomes "pt-BR" if that is listed.
    target = languages[hit->second];
  }
  // A separate pass, so a bad code or unknown target in any alias is reported before a repeated
  // alias.
  for (const auto& [alias, target] : aliases) {
    if (!seen_aliases.insert(lower_key(alias)).second) {
      return std::unexpected(CatalogError::Duplicate);
    }
  }

  for (auto& [code, country] : regions) {
    if (!is_language_tag(code)) return std::unexpected(CatalogError::MalformedCode);
    const auto hit = listed.find(lower_key(code));
    if (hit == listed.end()) return std::unexpected(CatalogError::UnknownLanguage);
    const bool upper2 = country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z' &&
                        country[1] >= 'A' && country[1] <= 'Z';
    if (!upper2) return std::unexpected(CatalogError::MalformedRegion);
    code = languages[hit->second];
  }
  std::unordered_set<std::string> seen_regions;
  // Each language may have one region at most.
  for (const auto& [code, country] : regions) {
    if (!seen_regions.insert(lower_key(code)).second) {
      return std::unexpected(CatalogError::Duplicate);
    }
  }

  return LanguageCatalog{std::move(retrieved), std::move(languages), std::move(aliases),
                         std::move(regions)};
}

}  // namespace quorel::core
