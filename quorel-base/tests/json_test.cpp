#include "quorel/base/json.hpp"

#include <gtest/gtest.h>

namespace quorel::base::json {
namespace {

TEST(JsonWrite, FileFormByteForByte) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = 1;
  doc["name"] = "caf\xC3\xA9 \"q\"\n\x01";
  doc["empty_object"] = OrderedJson::object();
  doc["empty_list"] = OrderedJson::array();
  doc["list"] = {1, -2, true, nullptr};
  doc["nested"] = {{"level", f32_number(0.1f)}, {"one", f32_number(1.0f)}, {"scale", f64_number(1.25)}};
  doc["nan"] = f32_number(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(to_file_text(doc),
            "{\n"
            "  \"version\": 1,\n"
            "  \"name\": \"caf\xC3\xA9 \\\"q\\\"\\n\\u0001\",\n"
            "  \"empty_object\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"level\": 0.1,\n"
            "    \"one\": 1.0,\n"
            "    \"scale\": 1.25\n"
            "  },\n"
            "  \"nan\": null\n"
            "}\n");
}

TEST(JsonWrite, CompactFormSortsKeysByByte) {
  Json doc = {{"b", 1}, {"a", {{"z", "x"}, {"B", 2}}}, {"\xC3\xA9", 0}, {"Z", 3}};
  EXPECT_EQ(to_compact_text(doc), "{\"Z\":3,\"a\":{\"B\":2,\"z\":\"x\"},\"b\":1,\"\xC3\xA9\":0}");
}

TEST(JsonWrite, ShortestFloatText) {
  struct Case {
    float f;
    const char* text;
  };
  // The exponent form without a plus sign or leading zeros.
  const Case f32[] = {{1.0f, "1.0"},   {0.1f, "0.1"},           {0.98f, "0.98"},
                      {1e-7f, "1e-7"}, {1e5f, "1e5"},           {16777216.0f, "16777216.0"},
                      {-0.0f, "-0.0"}, {-2.5e-12f, "-2.5e-12"}, {3.4028235e38f, "3.4028235e38"}};
  for (const auto& c : f32) EXPECT_EQ(shortest_f32(c.f), c.text);
  EXPECT_EQ(shortest_f64(0.1), "0.1");
  EXPECT_EQ(shortest_f64(1.0), "1.0");
  EXPECT_EQ(shortest_f64(1.5e300), "1.5e300");
  EXPECT_EQ(shortest_f64(5e-324), "5e-324");
  EXPECT_EQ(to_compact_text(Json(1e22)), "1e22");
  EXPECT_EQ(shortest_f64(std::numeric_limits<double>::infinity()), "null");
  // The f32 number of 0.1f prints as 0.1 and reads back as 0.1f.
  EXPECT_EQ(to_compact_text(Json(f32_number(0.1f).get<double>())), "0.1");
}

TEST(JsonRead, KeepsMembersInOrderWithDuplicates) {
  auto v = read(R"({"a":1,"b":{"x":true},"a":2})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].first, "a");
  EXPECT_EQ(v->members()[2].second.as_u64(), 2u);
  EXPECT_EQ(v->find("a")->as_u64(), 2u);  // the later one
  EXPECT_EQ(v->count("a"), 2u);
  EXPECT_TRUE(v->has_duplicate_keys());
  EXPECT_FALSE(v->find("b")->has_duplicate_keys());
  EXPECT_EQ(v->to_json().dump(), R"({"a":2,"b":{"x":true}})");
  EXPECT_TRUE(read(R"([{"k":1,"k":2}])")->has_duplicate_keys_anywhere());
}

TEST(JsonRead, NumbersKeepTheirWrittenForm) {
  struct Case {
    const char* text;
    bool integer_text;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  };
  const Case cases[] = {
      {"0", true, 0, 0},
      {"18446744073709551615", true, UINT64_MAX, std::nullopt},
      {"18446744073709551616", true, std::nullopt, std::nullopt},
      {"-9223372036854775808", true, std::nullopt, INT64_MIN},
      {"-1", true, std::nullopt, -1},
      {"1.0", false, std::nullopt, std::nullopt},
      {"1e2", false, std::nullopt, std::nullopt},
      {"1E2", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = read(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->number().integer_text, c.integer_text) << c.text;
    EXPECT_EQ(v->as_u64(), c.u64) << c.text;
    EXPECT_EQ(v->as_i64(), c.i64) << c.text;
  }
  EXPECT_DOUBLE_EQ(*read("2.5")->as_f64(), 2.5);
}

TEST(JsonRead, NumbersBeyondADoubleCanBeKeptAsInfinite) {
  ReadOptions keep;
  keep.beyond_double = BeyondDouble::Infinite;
  const std::string text =
      R"({"a":[1E400,-2.5e999,"1e400",3,1e-400],"b":1e5,"c":)" + std::string(400, '9') + "}";
  auto v = read(text, keep);
  ASSERT_TRUE(v.has_value()) << v.error().message;
  const auto& a = v->find("a")->items();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].number().text, "1E400");
  EXPECT_EQ(a[0].as_f64(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(a[0].as_u64(), std::nullopt);
  EXPECT_EQ(a[1].as_f64(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(a[2].string(), "1e400");
  EXPECT_EQ(a[3].as_u64(), 3u);
  EXPECT_EQ(a[4].as_f64(), 0.0);
  EXPECT_EQ(v->find("b")->as_f64(), 1e5);
  EXPECT_TRUE(v->find("c")->number().integer_text);
  EXPECT_EQ(v->find("c")->as_u64(), std::nullopt);
  EXPECT_EQ(v->find("c")->number().text.size(), 400u);
  // Only the range is forgiven.
  EXPECT_EQ(read("[1e400x]", keep).error().kind, ReadErrorKind::Syntax);
  EXPECT_EQ(read("[01e400]", keep).error().kind, ReadErrorKind::Syntax);
  EXPECT_EQ(read("[1e400]").error().kind, ReadErrorKind::NumberOutOfRange);
}

TEST(JsonRead, Refusals) {
  struct Case {
    std::string text;
    ReadErrorKind kind;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", ReadErrorKind::ByteOrderMark},
      {"1E400", ReadErrorKind::NumberOutOfRange},
      {"{} x", ReadErrorKind::Syntax},
      {"", ReadErrorKind::Syntax},
      {"{\"a\":1,}", ReadErrorKind::Syntax},
      {"\"\xFF\"", ReadErrorKind::Syntax},
      {"\"\\ud800\"", ReadErrorKind::Syntax},
      {"[01]", ReadErrorKind::Syntax},
      {"// c\n{}", ReadErrorKind::Syntax},
      {std::string(600, '['), ReadErrorKind::TooDeep},
      // nlohmann-json takes a NUL byte for the end of the input: what follows must not slip by.
      {std::string("{}\0x", 4), ReadErrorKind::Syntax},
      {std::string("1\0\xFF", 3), ReadErrorKind::Syntax},
      {std::string("{}\n\0\0\0", 6), ReadErrorKind::Syntax},
      {std::string("\0", 1), ReadErrorKind::Syntax},
  };
  for (const auto& c : cases) {
    auto v = read(c.text);
    ASSERT_FALSE(v) << c.text.substr(0, 20);
    EXPECT_EQ(v.error().kind, c.kind) << c.text.substr(0, 20);
  }
  EXPECT_TRUE(read("\xEF\xBB\xBF{}", {.bom = Bom::Skip}));
  // Skipping takes one mark, not two.
  EXPECT_FALSE(read("\xEF\xBB\xBF\xEF\xBB\xBF" "0", {.bom = Bom::Skip}));
  EXPECT_TRUE(read(" \n{}\n\t"));
}

}  // namespace
}  // namespace quorel::base::json
