// The texts the GTK desktop writes for keybinder and into page scripts.
#include <gtest/gtest.h>

#include "quorel/platform/desktop/gtk_desktop.hpp"

namespace quorel::platform::desktop {
namespace {

// A key with no known name empties the whole accelerator, modifiers included: `kControl` with
// "F0", "F25" or "Keyt" (lower-case t) gives "", not a modifier standing alone.
TEST(GtkAccelerator, NamesTheKeysKeybinderKnows) {
  struct Case {
    Shortcut shortcut;
    std::string_view accelerator;
  } cases[] = {
      {{kControl | kAlt, "KeyT"}, "<Ctrl><Alt>T"},
      {{kShift | kSuper, "Digit7"}, "<Shift><Super>7"},
      {{kControl, "F12"}, "<Ctrl>F12"},
      {{kAlt, "Numpad3"}, "<Alt>KP_3"},
      {{0, "Space"}, "space"},
      {{kControl, "PageDown"}, "<Ctrl>Page_Down"},
      {{kControl, "F25"}, ""},
      {{kControl, "F0"}, ""},
      {{kControl, "Keyt"}, ""},
      {{kControl, "Hyper"}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gtk_accelerator(c.shortcut), c.accelerator) << c.shortcut.key;
}

TEST(JsStringLiteral, IsPlainAsciiThatNoScriptContextCanBreak) {
  struct Case {
    // A string_view made from a plain literal ends at the first NUL, so the case with one inside
    // passes its length, 8, itself.
    std::string_view text;
    // The outer quotes are part of the expected output. A character above U+FFFF comes as a
    // surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits, 0x3D, give D83D and
    // lower ten, 0x200, give DE00.
    std::string_view literal;
  } cases[] = {
      {"", R"("")"},
      {R"({"a":"b\"c"})", R"("{\"a\":\"b\\\"c\"}")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\ttab", R"("line\u000Abreak\u0009tab")"},
      {"</script><!--", R"("\u003C/script\u003E\u003C!--")"},
      {"\xE2\x80\xA8 \xE2\x80\xA9", R"("\u2028 \u2029")"},
      {"\xC3\xA7"
       "a",
       R"("\u00E7a")"},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
      // Broken sequences become U+FFFD, one per byte that starts nothing valid.
      {"\xC3", R"("\uFFFD")"},
      {"\xE2\x80", R"("\uFFFD\uFFFD")"},
      {"\xC0\xAF", R"("\uFFFD\uFFFD")"},
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
      {std::string_view("nul\0byte", 8), R"("nul\u0000byte")"},
  };
  for (const Case& c : cases) EXPECT_EQ(js_string_literal(c.text), c.literal) << c.text;
}

}  // namespace
}  // namespace quorel::platform::desktop
