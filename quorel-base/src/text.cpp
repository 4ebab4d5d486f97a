/*
 * Converts between UTF-8 and UTF-16 and offers trimming and ASCII case helpers. Everything rests
 * on two decoders that read one scalar at pos and advance it, giving U+FFFD for malformed input.
 * The strict conversions stop there and return the offset, while the lossy ones append the
 * replacement and go on.
 */
#include "quorel/base/text.hpp"

namespace quorel::base {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

// Needs pos < s.size() and advances by at least one byte, so callers can loop on pos alone. For E2
// 82 AC, c starts as 2, becomes 0x82 and then 0x20AC. valid may be null.
char32_t decode_utf8(std::string_view s, std::size_t& pos, bool* valid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  auto fail = [&](std::size_t units) {
    pos += units;
    if (valid) *valid = false;
    return kReplacement;
  };
  if (valid) *valid = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // Covers stray continuation bytes, C0 and C1, which could start nothing but overlong forms,
    // and F5 upwards, which would exceed U+10FFFF.
    return fail(1);
  }
  // Maximal subparts: stop at the first unit that cannot continue the sequence.
  std::size_t i = 1;
  for (; i < len; ++i) {
    // A sequence cut off by the end is consumed as one unit: E2 82 at the end gives a single
    // U+FFFD.
    if (pos + i >= s.size()) return fail(i);
    const unsigned char b = byte(pos + i);
    // The offending byte is not consumed. In E2 41 the E2 fails alone and 'A' is decoded next.
    if ((b & 0xC0) != 0x80) return fail(i);
    if (i == 1) {
      // Some lead bytes narrow the second byte: E0 and F0 to exclude overlong forms, ED to exclude
      // surrogates, F4 to stay within U+10FFFF.
      if (b0 == 0xE0 && b < 0xA0) return fail(1);
      if (b0 == 0xED && b > 0x9F) return fail(1);
      if (b0 == 0xF0 && b < 0x90) return fail(1);
      if (b0 == 0xF4 && b > 0x8F) return fail(1);
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min) return fail(len);
  pos += len;
  return c;
}

// Returns how many of the four units were filled; the rest are left untouched. c is not checked,
// so it must be a scalar value up to U+10FFFF.
std::size_t encode_utf8(char32_t c, char (&out)[4]) {
  const auto unit = [](char32_t v) { return static_cast<char>(v); };
  if (c < 0x80) {
    out[0] = unit(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = unit(0xC0 | (c >> 6));
    out[1] = unit(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = unit(0xE0 | (c >> 12));
    out[1] = unit(0x80 | ((c >> 6) & 0x3F));
    out[2] = unit(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = unit(0xF0 | (c >> 18));
  out[1] = unit(0x80 | ((c >> 12) & 0x3F));
  out[2] = unit(0x80 | ((c >> 6) & 0x3F));
  out[3] = unit(0x80 | (c & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t c) {
  char units[4];
  out.append(units, encode_utf8(c, units));
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // A surrogate pair carries the 20 bits above 0x10000. U+1F600 leaves 0xF600, whose upper part
    // 0x3D gives D83D and lower part 0x200 gives DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

namespace {

// Decodes one scalar from UTF-16; a lone surrogate gives U+FFFD and clears *valid.
char32_t decode_utf16(std::u16string_view s, std::size_t& pos, bool& valid) {
  const char16_t u = s[pos++];
  valid = true;
  if (u < 0xD800 || u > 0xDFFF) return u;
  // A high surrogate counts when a low one follows. Otherwise one unit is consumed, and the next
  // is decoded on its own.
  if (u <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
    const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[pos] - 0xDC00);
    ++pos;
    return c;
  }
  valid = false;
  return kReplacement;
}

}  // namespace

std::expected<std::u16string, TextError> utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t at = pos;
    bool ok;
    const char32_t c = decode_utf8(utf8, pos, &ok);
    // The offset is where the bad sequence starts, in bytes; utf16_to_utf8() counts in 16-bit
    // units.
    if (!ok) return std::unexpected(TextError{at});
    append_utf16(out, c);
  }
  return out;
}

std::expected<std::string, TextError> utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  // Exact for ASCII; other text may make the string grow.
  out.reserve(utf16.size());
  std::size_t pos = 0;
  while (pos < utf16.size()) {
    const std::size_t at = pos;
    bool ok;
    const char32_t c = decode_utf16(utf16, pos, ok);
    if (!ok) return std::unexpected(TextError{at});
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) append_utf16(out, decode_utf8(utf8, pos));
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  std::size_t pos = 0;
  bool ok;
  while (pos < utf16.size()) append_utf8(out, decode_utf16(utf16, pos, ok));
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, decode_utf8(bytes, pos));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool ok;
    decode_utf8(bytes, pos, &ok);
    if (!ok) return false;
  }
  return true;
}

// Each malformed part counts as one, matching the number of scalars utf8_lossy() would write.
std::size_t count_scalars(std::string_view utf8) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    decode_utf8(utf8, pos);
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    // Looks ahead with a copy of the position, so begin stays in front of the first scalar that is
    // not white space. Malformed bytes decode to U+FFFD and are therefore kept.
    if (!is_white_space(decode_utf8(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < s.size()) {
    const char32_t c = decode_utf8(s, pos);
    // Scans forward and remembers the end of the last visible scalar, which avoids decoding
    // backwards. For " a b " end goes from 2 to 4, giving "a b"; all-blank input gives an empty
    // view.
    if (!is_white_space(c)) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::u16string_view trim_white_space(std::u16string_view s) {
  std::size_t begin = 0;
  bool ok;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf16(s, next, ok))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < s.size()) {
    const char32_t c = decode_utf16(s, pos, ok);
    if (!is_white_space(c)) end = pos;
  }
  return s.substr(begin, end - begin);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Leaves bytes outside A-Z alone, whatever the locale, so UTF-8 sequences pass through intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace quorel::base
