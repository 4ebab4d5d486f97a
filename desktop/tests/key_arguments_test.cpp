// The key command's own reader of its arguments against the general reader: for every text both
// read the same slot and key, or refuse in the same words.
#include <gtest/gtest.h>

#include "quorel/base/json.hpp"
#include "quorel/desktop/commands/api_key.hpp"

namespace quorel::desktop {
namespace {

constexpr std::string_view kCommand = "verify_and_store_api_key";

// "slot:key" or the refusal's text.
std::string general(std::string_view json) {
  // This path parses the whole text first and looks for the arguments afterwards. A parse failure
  // is not returned here: it is wrapped in `Arguments` and comes out when the first argument is
  // asked for, which is why refusals of broken JSON name `slot`.
  const auto value = base::json::read(json);
  const Arguments args =
      value ? Arguments(*value) : Arguments::unreadable(unreadable_reason(value.error().kind));
  // The slot is asked for before the key, so `{}` is refused for its missing slot. The other
  // reader has to keep this order to give the same words.
  auto slot = api_key_slot_from_args(args);
  if (!slot) return slot.error().text(kCommand);
  auto key = args.text("key");
  if (!key) return key.error().text(kCommand);
  // The slot is written as its enum number, 0 for free and 1 for paid, so a paid slot with key `k`
  // gives "1:k".
  return std::to_string(static_cast<int>(*slot)) + ":" + *key;
}

std::string own(std::string_view json) {
  // The reader under test takes the raw text and returns slot and key together. Writing its result
  // in the same form as `general` lets the two be compared as plain strings.
  auto read = read_key_arguments(json);
  if (!read) return read.error().text(kCommand);
  return std::to_string(static_cast<int>(read->slot)) + ":" + std::string(read->key.text());
}

// The two readers are compared on texts that JSON readers tend to treat differently: escapes,
// surrogate pairs, broken UTF-8, repeated names, number ranges, nesting depth and zero bytes.
TEST(KeyArguments, ReadLikeTheGeneralReader) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The object and 511 arrays are as deep as the general reader goes; one more is too deep.
  const std::string deepest = std::string(511, '[') + std::string(511, ']');
  // Inside the object, 512 arrays make 513 levels, one past the 512 reached with `deepest`. The
  // pair fixes the limit from both sides, so changing the depth of one reader alone breaks the
  // comparison.
  const std::string one_too_deep = std::string(512, '[') + std::string(512, ']');
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  // With repeated names the last one counts, so `"key":"AIza","key":0` is refused for the number
  // although a string came first. The last two texts are built with explicit lengths, 26 and 36,
  // because they contain a zero byte at which a plain C string would end.
  const std::vector<std::string> texts = {
      // read
      R"({"slot":"free","key":"AIza-1"})",
      " \n{ \"slot\" : \"paid\" ,\r\"key\" :\t\"a b\" } \t",
      R"({"slot":"free","key":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00"})",
      "{\"slot\":\"free\",\"key\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
      R"({"slot":"paid","key":"one","slot":"free","key":"two"})",
      R"({"x":[1,{"y":null}],"slot":"free","z":-1.5e+3,"key":"k","w":true,"v":0})",
      R"({"sl\u006ft":"paid","\u006bey":"k","":"","Key":7})",
      R"({"slot":"free","key":""})",
      R"({"slot":"free","key":"k","n":1e-400,"m":1e308})",
      "{\"n\":" + nested + ",\"slot\":\"free\",\"key\":\"k\"}",
      // refused by value
      R"({"key":"k"})",
      R"({"slot":"free"})",
      R"({"slot":"AIza-not-a-slot","key":"k"})",
      R"({"slot":5,"key":"k"})",
      R"({"slot":-1.5e3,"key":"k"})",
      R"({"slot":null,"key":"k"})",
      R"({"slot":true,"key":"k"})",
      R"({"slot":{"a":"free"},"key":"k"})",
      R"({"slot":["free"],"key":"k"})",
      R"({"slot":"free","key":7})",
      R"({"slot":"free","key":null})",
      R"({"slot":"free","key":false})",
      R"({"slot":"free","key":{"k":"AIza"}})",
      R"({"slot":"free","key":["AIza"]})",
      R"({"slot":"free","key":"AIza","key":0})",
      R"({})",
      "[]",
      R"("free")",
      "5",
      // not JSON
      "",
      R"({"slot":"free","key":"AIza)",
      R"({"slot":"free",})",
      R"({"slot":"free","key":"k"} x)",
      "{\"slot\":\"free\",\"key\":\"a\x01\"}",
      R"({"slot":"free","key":"a\x"})",
      R"({"slot":"free","key":"\ud800"})",
      R"({"slot":"free","key":"\ud800\u0041"})",
      R"({"slot":"free","key":"\udc00"})",
      R"({"slot":"free","key":"\u12"})",
      "{\"slot\":\"free\",\"key\":\"\xFF\"}",
      "{\"slot\":\"free\",\"key\":\"\xC0\xAF\"}",
      "{\"slot\":\"free\",\"key\":\"\xED\xA0\x80\"}",
      "{\"slot\":\"free\",\"key\":\"\xE2\x82\"}",
      R"({"slot":"free","key":"k","n":01})",
      R"({"slot":"free","key":"k","n":-})",
      R"({"slot":"free","key":"k","n":1.})",
      R"({"slot":"free","key":"k","n":1e})",
      R"({"slot":"free","key":"k","n":tru})",
      // numbers beyond a double's range are not JSON to the general reader
      R"({"slot":"free","key":"k","n":1e400})",
      R"({"slot":"free","key":"k","n":-2.5E+999})",
      "11111E1110",
      "[" + std::string(400, '9') + "]",
      R"({'slot':'free'})",
      R"({"slot":"free" "key":"k"})",
      "{\"n\":" + deep + ",\"slot\":\"free\",\"key\":\"k\"}",
      "{\"n\":" + deepest + ",\"slot\":\"free\",\"key\":\"k\"}",
      "{\"n\":" + one_too_deep + ",\"slot\":\"free\",\"key\":\"k\"}",
      "[" + one_too_deep + "]",
      // readable by neither, for the reasons the general reader tells
      R"({"slot":"free","key":"k","n":1e400})",
      R"({"slot":"free","key":"k","n":[-1e400]})",
      R"({"slot":"free","key":"k","n":)" + std::string(400, '9') + "}",
      R"({"slot":1e400,"key":"k"})",
      R"({"slot":"free","key":"k","n":1e-400})",
      "\xEF\xBB\xBF{\"slot\":\"free\",\"key\":\"k\"}",
      std::string("{\"slot\":\"free\",\"key\":\"k\"}\0", 26),
      std::string("{\"slot\":\"free\",\"n\":1e400,\"key\":\"k\0\"}", 36),
  };
  for (const std::string& text : texts) {
    // Long texts, such as the nested arrays, are cut to their first 40 characters in the failure
    // message.
    SCOPED_TRACE(text.size() > 200 ? text.substr(0, 40) + "..." : text);
    // Equality alone would also hold if both readers were wrong in the same way. The next test
    // therefore pins actual results and wordings.
    EXPECT_EQ(own(text), general(text));
  }
}

TEST(KeyArguments, WhatIsRead) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"slot":"paid","key":" AIza-1 "})", "1: AIza-1 "},
      {R"({"slot":"free","key":"\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"})",
       "0:\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"slot":"paid","key":"one","slot":"free","key":"two"})", "0:two"},
      {R"({"slot":"free"})", "command verify_and_store_api_key missing required key key"},
      {R"({"slot":"both","key":"k"})",
       "invalid args `slot` for command `verify_and_store_api_key`: unknown variant, expected one "
       "of `free`, `paid`"},
      {R"({"slot":"free","key":7})",
       "invalid args `key` for command `verify_and_store_api_key`: invalid type: integer `7`, "
       "expected a string"},
      {R"({"slot":"free","key":"k")",
       "invalid args `slot` for command `verify_and_store_api_key`: the arguments are not valid "
       "JSON"},
      {R"({"slot":"free","key":"k","n":1e400})",
       "invalid args `slot` for command `verify_and_store_api_key`: a number of the arguments is "
       "out of range"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(own(text), want) << text;
}

// A key may end up in the wrong place, and a refusal's text can travel further than the arguments
// do. The marker is put in the slot, in a name inside an object, in an array and in a string that
// is cut short. An integer may be quoted, as in the test above, but text may not.
TEST(KeyArguments, RefusalsNeverQuoteAString) {
  for (const char* text :
       {R"({"slot":"AIza-secret","key":"k"})", R"({"slot":{"AIza-secret":1},"key":"k"})",
        R"({"slot":"free","key":["AIza-secret"]})", R"({"slot":"free","key":"AIza-secret)"}) {
    auto read = read_key_arguments(text);
    ASSERT_FALSE(read) << text;
    // The search is for the first four characters of the marker, so a refusal that quotes a
    // shortened form of it fails too.
    EXPECT_EQ(read.error().text(kCommand).find("AIza"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quorel::desktop
