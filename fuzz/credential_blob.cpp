// The reading of a stored credential blob, which other programs may have written.
//  - It gives what a second reading, written here from the rules, gives: the UTF-16LE reading
//    when it is plausible key text, else the UTF-8 one, trimmed.
//  - A key is printable ASCII with no blank at either end.
//  - A key, stored as the key store writes it (UTF-16LE) or as UTF-8, reads back unchanged.

#include <optional>
#include <string>
#include <variant>

#include "fuzz_check.hpp"
#include "quorel/base/text.hpp"
#include "quorel/core/settings.hpp"
#include "quorel/store/credential_store.hpp"

namespace {

using quorel::core::ErrorCode;
using quorel::fuzz::require;

struct Absent {
  friend bool operator==(Absent, Absent) = default;
};
using Reading = std::variant<Absent, std::string, ErrorCode>;

std::optional<std::string> utf16_reading(std::string_view blob) {
  if (blob.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(blob[i]) |
                                          (static_cast<unsigned char>(blob[i + 1]) << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  auto text = quorel::base::utf16_to_utf8(units);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Reading expected_reading(std::string_view blob) {
  using quorel::core::is_key_text;
  const auto utf16 = utf16_reading(blob);
  std::string chosen;
  if (utf16 && is_key_text(*utf16)) {
    chosen = *utf16;
  } else if (!quorel::base::is_valid_utf8(blob)) {
    if (!utf16) return ErrorCode::SecretStoreUnavailable;
    chosen = *utf16;
  } else {
    std::string utf8(blob);
    while (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
    chosen = is_key_text(utf8) || !utf16 ? utf8 : *utf16;
  }
  const std::string_view trimmed = quorel::base::trim_white_space(chosen);
  if (trimmed.empty()) return Absent{};
  for (char c : trimmed) {
    if (c < 0x20 || c > 0x7E) return ErrorCode::ApiKeyRejected;
  }
  return std::string(trimmed);
}

Reading actual_reading(std::string_view blob) {
  const auto key = quorel::store::key_from_blob(
      {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()});
  if (!key) return key.error();
  if (!key->has_value()) return Absent{};
  return std::string((*key)->text());
}

std::string as_utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view blob = quorel::fuzz::as_text(data, size);
  const Reading reading = actual_reading(blob);
  require(reading == expected_reading(blob), "reads as the rules say");

  const auto* key = std::get_if<std::string>(&reading);
  if (key == nullptr) return 0;
  require(!key->empty() && key->front() != ' ' && key->back() != ' ', "no blank at either end");
  require(quorel::core::is_key_text(*key), "printable ASCII");
  require(actual_reading(as_utf16le(*key)) == reading, "a key stored as UTF-16LE reads back");
  require(actual_reading(*key) == reading, "a key stored as UTF-8 reads back");
  return 0;
}
