#include "quorel/audio/identity.hpp"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <limits>

#include "quorel/base/text.hpp"

namespace quorel::audio {

namespace {

// The root locale: the mapping is the same on every machine, whatever its language.
constexpr const char* kRootLocale = "";

void append_lower(std::u16string& out, std::u16string_view text) {
  if (text.empty()) return;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    out.append(text);  // no path or name is this long; keep it rather than fail
    return;
  }
  const auto n = static_cast<int32_t>(text.size());
  const std::size_t at = out.size();
  // A full mapping grows a text by at most three units per unit.
  out.resize(at + text.size() * 3);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = u_strToLower(out.data() + at, n * 3, text.data(), n, kRootLocale, &status);
  if (U_FAILURE(status)) {
    out.resize(at);
    out.append(text);
    return;
  }
  out.resize(at + static_cast<std::size_t>(written));
}

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// The text after the last separator (all of it without one).
std::u16string_view file_name(std::u16string_view path) {
  const std::size_t at = path.find_last_of(u"\\/");
  return at == std::u16string_view::npos ? path : path.substr(at + 1);
}

}  // namespace

std::u16string lower_case_text(std::u16string_view text) {
  std::u16string out;
  append_lower(out, text);
  return out;
}

std::string lower_case_text(std::string_view utf8) {
  return base::utf16_to_utf8_lossy(lower_case_text(base::utf8_to_utf16_lossy(utf8)));
}

std::string normalize_identity(std::u16string_view path) {
  const std::u16string_view text = base::trim_white_space(path);
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (c == U'/') {
      out.push_back(u'\\');
    } else {
      // One character at a time: no neighbour changes its mapping.
      append_lower(out, text.substr(start, i - start));
    }
  }
  return base::utf16_to_utf8_lossy(out);
}

bool same_file_name(std::u16string_view a, std::u16string_view b) {
  return lower_case_text(file_name(a)) == lower_case_text(file_name(b));
}

std::optional<std::u16string> identity_from_session_id(std::u16string_view session_id) {
  const std::size_t bar = session_id.find(u'|');
  if (bar == std::u16string_view::npos) return std::nullopt;
  std::u16string_view rest = session_id.substr(bar + 1);
  if (const std::size_t cut = rest.find(u"%b"); cut != std::u16string_view::npos) {
    rest = rest.substr(0, cut);
  }
  rest = base::trim_white_space(rest);
  if (rest.find(u'\\') == std::u16string_view::npos || rest.back() == u'\\') return std::nullopt;
  return std::u16string(rest);
}

std::u16string file_stem(std::u16string_view path) {
  std::u16string_view text = base::trim_white_space(path);
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  const std::u16string_view name = file_name(text);
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return std::u16string(name);
  return std::u16string(name.substr(0, dot));
}

}  // namespace quorel::audio
