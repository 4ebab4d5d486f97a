#include "quorel/base/text.hpp"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

TEST(Text, StrictConversionsRoundTrip) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const auto u16 = utf8_to_utf16(s);
  ASSERT_TRUE(u16);
  EXPECT_EQ(*u16, (std::u16string{u'a', u'\u00e9', u'\u20ac', 0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_to_utf8(*u16).value(), s);
  EXPECT_EQ(count_scalars(s), 4u);
}

TEST(Text, StrictConversionsRefuseInvalidInput) {
  struct Case {
    std::string bytes;
    std::size_t offset;
  };
  const Case cases[] = {
      {"ok\xFF", 2},                 // never valid
      {"\xC0\xAF", 0},               // overlong
      {"\xED\xA0\x80", 0},           // encoded surrogate
      {"ab\xE2\x82", 2},             // truncated
      {"\xF4\x90\x80\x80", 0},       // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    const auto r = utf8_to_utf16(c.bytes);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().offset, c.offset);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
  }
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', 0xD800}).error().offset, 1u);
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00, u'x'}).error().offset, 0u);
}

TEST(Text, LossyConversionsReplaceEachInvalidSequence) {
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16_lossy("\xC3"), std::u16string(1, 0xFFFD));
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\xE3\x80\x80key\xC2\xA0 x\xE2\x80\xA8\n"), "key\xC2\xA0 x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero width space is not white
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(std::u16string_view(u"\u2003 k \u0085")), u"k");
  EXPECT_TRUE(is_white_space(0x1680));
  EXPECT_FALSE(is_white_space(0x180E));
}

TEST(Text, AsciiCase) {
  EXPECT_TRUE(equals_ignore_ascii_case("pt-BR", "PT-br"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_EQ(ascii_lowercase("AbC-\xC3\x89"), "abc-\xC3\x89");
}

}  // namespace
}  // namespace quorel::base
