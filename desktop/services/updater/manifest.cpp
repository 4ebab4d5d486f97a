/*
 * Reads the update manifest, ranks its version against the running one and checks that a file's
 * header fits the target platform. parse_manifest goes from the cheapest test to the most specific
 * and reports the first that fails. Versions follow the Semantic Versioning rules, and the
 * parser's strictness is what lets the comparison read numeric identifiers without testing them
 * again. The functions share no state.
 */
#include "quorel/desktop/updater/manifest.hpp"

#include <algorithm>
#include <charconv>

#include "quorel/base/json.hpp"

namespace quorel::desktop::updater {
namespace {

// False for empty text, which is how the empty parts left by split get refused.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits without a leading zero (0 itself is fine).
std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  // "0" and "10" pass, "01" does not.
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still overflow: 18446744073709551615 is the largest value that fits, and one
  // more is refused instead of wrapping.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// parts are views into `s` and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// The caller must have checked that `at + 1` lies inside the span; le32 needs `at + 3`.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A missing member and one of another type both give null, so callers report them alike.
const base::json::Value* text_member(const base::json::Value& object, std::string_view key) {
  const auto* v = object.find(key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Build metadata is cut first because it may itself hold a hyphen. "1.4.0-rc.2+b-7" loses "b-7"
  // here, then splits at its first hyphen into the core "1.4.0" and the pre-release "rc.2". The
  // metadata is checked but not kept, so it has no part in the ranking.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    // "1.4.0-" must fail here: further down, an empty `pre` means that there is no pre-release.
    if (pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemanticVersion v;
  const auto major = numeric_identifier(core[0]);
  const auto minor = numeric_identifier(core[1]);
  const auto patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split(pre, '.')) {
      if (!identifier_chars(part)) return std::nullopt;
      // Refuses "rc.01" and numbers too large for 64 bits. compare_precedence dereferences
      // numeric_identifier on the strength of this test.
      if (is_digits(part) && !numeric_identifier(part)) return std::nullopt;
      v.prerelease.emplace_back(part);
    }
  }
  return v;
}

// Gives -1, 0 or 1. Both versions must come from parse_semantic_version.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  const auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // Compares two bools, true being the greater: 1.4.0 against 1.4.0-rc.1 is cmp(true, false),
    // which is 1.
    return cmp(a.prerelease.empty(), b.prerelease.empty());
  }
  const auto n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // Compared as numbers, since as text "10" would rank below "9".
      if (int c = cmp(*numeric_identifier(x), *numeric_identifier(y))) return c;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list wins: rc.1 ranks above rc.
  return cmp(a.prerelease.size(), b.prerelease.size());
}

std::string_view manifest_error_name(ManifestError e) {
  switch (e) {
    case ManifestError::TooLarge:
      return "too large";
    case ManifestError::NotJson:
      return "not json";
    case ManifestError::BadSchema:
      return "bad schema";
    case ManifestError::BadVersion:
      return "bad version";
    case ManifestError::NoEntry:
      return "no entry";
    case ManifestError::BadEntry:
      return "bad entry";
    case ManifestError::NotHttps:
      return "not https";
  }
  return "unknown";
}

std::expected<Manifest, ManifestError> parse_manifest(std::string_view bytes,
                                                      std::string_view target) {
  // Checked before parsing, so an oversized document costs no parsing work.
  if (bytes.size() > kManifestMaxBytes) return std::unexpected(ManifestError::TooLarge);
  auto doc = base::json::read(bytes);
  // Duplicate keys at any depth are refused, so no member's value depends on which of two copies
  // the reader picks.
  if (!doc || !doc->is_object() || doc->has_duplicate_keys_anywhere()) {
    return std::unexpected(ManifestError::NotJson);
  }
  const auto* schema = doc->find("schema");
  if (!schema || schema->as_u64() != 1u) return std::unexpected(ManifestError::BadSchema);
  const auto* version = text_member(*doc, "version");
  // Parsed only to prove the form. The manifest keeps the text itself, because verify_installer
  // compares versions as text.
  if (!version || !parse_semantic_version(version->string())) {
    return std::unexpected(ManifestError::BadVersion);
  }
  const auto* installers = doc->find("installers");
  const auto* entry = installers && installers->is_object() ? installers->find(target) : nullptr;
  // Covers a missing `installers`, one that is not an object, and one without this target.
  if (!entry) return std::unexpected(ManifestError::NoEntry);
  if (!entry->is_object()) return std::unexpected(ManifestError::BadEntry);
  const auto* url = text_member(*entry, "url");
  const auto* signature = text_member(*entry, "signature");
  if (!url || !signature) return std::unexpected(ManifestError::BadEntry);
  if (!url->string().starts_with("https://")) return std::unexpected(ManifestError::NotHttps);
  return Manifest{version->string(), url->string(), signature->string()};
}

// False for an older or equal version and also when either text does not parse, so an unreadable
// version never counts as an update.
bool is_newer(std::string_view announced, std::string_view current) {
  const auto a = parse_semantic_version(announced);
  const auto c = parse_semantic_version(current);
  return a && c && compare_precedence(*a, *c) > 0;
}

bool is_executable_for(std::span<const std::uint8_t> b, std::string_view target) {
  if (target == kLinuxTarget) {
    constexpr std::uint8_t kElfClass64 = 2, kLittleEndian = 1;
    constexpr std::uint16_t kMachineX8664 = 62;
    // The size test comes first and covers every index read after it, up to byte 19 for the
    // machine field.
    return b.size() >= 64 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F' &&
           b[4] == kElfClass64 && b[5] == kLittleEndian && le16(b, 18) == kMachineX8664;
  }
  if (target == kWindowsTarget) {
    constexpr std::uint16_t kMachineAmd64 = 0x8664;
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return false;
    // The four bytes at 0x3c end exactly at byte 64, the minimum size just checked.
    const std::uint32_t pe = le32(b, 0x3c);
    // Six bytes are read from `pe`: the four of the signature and two of the machine field.
    // Subtracting from the size, which is at least 64, cannot wrap. In a 64-byte file the largest
    // `pe` allowed is 58, whose last byte read is 63.
    return pe <= b.size() - 6 && b[pe] == 'P' && b[pe + 1] == 'E' && b[pe + 2] == 0 &&
           b[pe + 3] == 0 && le16(b, pe + 4) == kMachineAmd64;
  }
  // A target other than these two has no known header, so no file fits it.
  return false;
}

}  // namespace quorel::desktop::updater
