// The update feed's "latest.json" and the version texts it announces.
//  - A manifest is taken only whole: strict JSON, within its size, schema 1, a semantic version,
//    an HTTPS installer for the target; what it gives is what the document says (checked with
//    nlohmann-json), and the same bytes cut short by one or with a byte after them are refused.
//  - Version precedence is a total order on what it accepts: reflexive, antisymmetric and
//    transitive over every version this run has seen (each line of the input is one).

#include <deque>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "quorel/desktop/updater/manifest.hpp"

namespace {

using namespace quorel::desktop::updater;
using quorel::fuzz::require;

bool only_white_space(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void check_manifest(std::string_view bytes, std::string_view target) {
  const auto got = parse_manifest(bytes, target);
  if (!got) {
    if (bytes.size() > kManifestMaxBytes) {
      require(got.error() == ManifestError::TooLarge, "an oversized manifest is too large");
    }
    return;
  }
  require(bytes.size() <= kManifestMaxBytes, "a manifest taken is within its size");
  const auto doc = nlohmann::json::parse(bytes, nullptr, false);
  require(doc.is_object(), "a manifest taken is one JSON object");
  const auto& schema = doc["schema"];
  require(schema.is_number_unsigned() && schema.get<std::uint64_t>() == 1, "schema 1");
  require(doc["version"].is_string() && doc["version"].get<std::string>() == got->version,
          "the version is the document's");
  require(parse_semantic_version(got->version).has_value(), "the version is a semantic version");
  const auto& entry = doc["installers"][std::string(target)];
  require(entry["url"].is_string() && entry["url"].get<std::string>() == got->url,
          "the address is the document's");
  require(entry["signature"].is_string() && entry["signature"].get<std::string>() == got->signature,
          "the signature is the document's");
  require(got->url.starts_with("https://"), "the installer comes over HTTPS");

  // Whole: one byte less of the document, or one more after it, is refused.
  std::string_view trimmed = bytes;
  while (!trimmed.empty() && only_white_space(trimmed.substr(trimmed.size() - 1))) {
    trimmed.remove_suffix(1);
  }
  require(!parse_manifest(trimmed.substr(0, trimmed.size() - 1), target),
          "a manifest cut short is refused");
  require(!parse_manifest(std::string(bytes) + "x", target),
          "a byte after the manifest is refused");
}

// The versions seen so far, the latest few hundred.
std::deque<std::pair<std::string, SemanticVersion>>& seen() {
  static std::deque<std::pair<std::string, SemanticVersion>> versions;
  return versions;
}

void check_version(std::string_view text) {
  const auto v = parse_semantic_version(text);
  if (!v) {
    require(!is_newer(text, "0.0.0") && !is_newer("0.0.0", text),
            "a text that is not a version is never newer nor older");
    return;
  }
  require(compare_precedence(*v, *v) == 0, "a version ranks equal to itself");
  auto& all = seen();
  for (const auto& [a_text, a] : all) {
    const int ab = compare_precedence(a, *v);
    require(ab == -compare_precedence(*v, a), "precedence is antisymmetric");
    require(is_newer(text, a_text) == (ab < 0), "is_newer follows precedence");
    for (const auto& [c_text, c] : all) {
      const int bc = compare_precedence(*v, c);
      const int ac = compare_precedence(a, c);
      if (ab <= 0 && bc <= 0) require(ac <= 0, "precedence is transitive");
      if (ab == 0 && bc == 0) require(ac == 0, "equal precedence is transitive");
    }
  }
  all.emplace_back(std::string(text), *v);
  if (all.size() > 48) all.pop_front();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quorel::fuzz::as_text(data, size);
  check_manifest(bytes, kLinuxTarget);
  check_manifest(bytes, kWindowsTarget);

  std::string_view rest = bytes;
  for (int lines = 0; lines < 8 && !rest.empty(); ++lines) {
    const std::size_t end = rest.find('\n');
    check_version(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
