#pragma once
// UTF-8 and UTF-16 text helpers.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorel::base {

struct TextError {
  std::size_t offset = 0;  // index of the first code unit that could not be read
};

// Strict conversions: invalid UTF-8 or a lone surrogate is an error.
std::expected<std::u16string, TextError> utf8_to_utf16(std::string_view utf8);
std::expected<std::string, TextError> utf16_to_utf8(std::u16string_view utf16);
// Lossy conversions: each invalid sequence becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);
std::string utf16_to_utf8_lossy(std::u16string_view utf16);
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// Number of Unicode scalar values; the text must be valid UTF-8 (invalid units count one each).
std::size_t count_scalars(std::string_view utf8);

// Unicode White_Space property.
bool is_white_space(char32_t c);
// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view utf8);
std::u16string_view trim_white_space(std::u16string_view utf16);

bool is_ascii_digit(char c);
char ascii_lower(char c);
std::string ascii_lowercase(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Decodes one scalar value at `pos`; advances `pos`. Answers U+FFFD and advances by the
// invalid units when the sequence is not valid.
char32_t decode_utf8(std::string_view s, std::size_t& pos, bool* valid = nullptr);
// Writes the UTF-8 form of `c` (a scalar value) to `out`; answers how many bytes it took (1 to 4).
std::size_t encode_utf8(char32_t c, char (&out)[4]);
void append_utf8(std::string& out, char32_t c);
void append_utf16(std::u16string& out, char32_t c);

}  // namespace quorel::base
