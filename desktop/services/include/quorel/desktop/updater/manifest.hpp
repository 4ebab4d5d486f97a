#pragma once
// The update feed's manifest "latest.json" and the rules an offered installer must meet:
//   {"schema": 1, "version": "0.3.0",
//    "installers": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::desktop::updater {

inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;
inline constexpr std::string_view kLinuxTarget = "linux-x86_64";
inline constexpr std::string_view kWindowsTarget = "windows-x86_64";

// A semantic version (2.0.0): precedence ignores the build metadata.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // identifiers, in order
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Negative, zero or positive, by semantic-version precedence.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

enum class ManifestError : std::uint8_t {
  TooLarge,
  NotJson,     // not strict JSON (duplicate keys included) or not an object
  BadSchema,   // "schema" missing or not 1
  BadVersion,  // "version" missing or not a semantic version
  NoEntry,     // nothing for this target
  BadEntry,    // the entry lacks a text "url" or "signature"
  NotHttps,    // the installer's address is not HTTPS
};

std::string_view manifest_error_name(ManifestError e);

struct Manifest {
  std::string version;  // as announced
  std::string url;
  std::string signature;
};

std::expected<Manifest, ManifestError> parse_manifest(std::string_view bytes,
                                                      std::string_view target);

// True when `announced` is a semantic version above `current`.
bool is_newer(std::string_view announced, std::string_view current);

// True when the bytes begin as an executable of the target: a 64-bit x86 ELF file for Linux, a
// PE file for x86-64 for Windows.
bool is_executable_for(std::span<const std::uint8_t> bytes, std::string_view target);

}  // namespace quorel::desktop::updater
