/*
 * Checks the readers of two documents compiled into the program, the price table and the
 * per-language voice sentences. Small builders format a JSON text around the piece under test, and
 * the refusal tables pair such texts with the error the reader must give. Where a text breaks two
 * rules, the expected error also fixes which rule is checked first. Other tests read the embedded
 * documents themselves and compare them with fixed values, so a change to the shipped data needs a
 * matching change here.
 */
#include "quorel/store/embedded_documents.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorel/store/catalog_files.hpp"

namespace quorel::store {
namespace {

// ---- the price table ----------------------------------------------------------------------------

std::string pricing_doc(std::string_view input, std::string_view output = "21.00",
                        std::string_view per_minute = "20000",
                        std::string_view retrieved = "2026-12-15") {
  // The prices and the token rate go in as raw JSON tokens, without quotes, so a caller can pass a
  // fraction, a negative number or, with its own quotes, a string of the wrong type. Only the date
  // is quoted here. A doubled brace is fmt's escape for a single one.
  return fmt::format(R"({{"schema": 1, "source": "s", "note": "n", "retrieved": "{}",)"
                     R"( "input_audio_usd_per_million_tokens": {},)"
                     R"( "output_audio_usd_per_million_tokens": {},)"
                     R"( "free_tier": {{"input_tokens_per_minute": {}, "other": 1}}}})",
                     retrieved, input, output, per_minute);
}

TEST(Pricing, TheCompiledInDocument) {
  const auto table = read_pricing(embedded_pricing_document());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->retrieved, "2026-12-15");
  // Prices are held in whole millionths of a dollar, so 3.5 dollars per million tokens is
  // 3'500'000.
  EXPECT_EQ(table->input_price, 3'500'000u);
  EXPECT_EQ(table->output_price, 21'000'000u);
  EXPECT_EQ(table->free_input_tokens_per_minute, 20'000u);
}

TEST(Pricing, Prices) {
  // An empty optional stands for InvalidPrice. 10000 is accepted and 10000.5 refused, while zero
  // is a valid price. A remainder below one millionth is not an error: 0.0000014 dollars is 1.4
  // millionths and gives 1, and 0.0000004 gives 0.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"10000", 10'000'000'000}, {"21", 21'000'000},
      {"1.25", 1'250'000},       {"0", 0},
      {"0.0000014", 1},          {"0.0000004", 0},
      {"3.5e0", 3'500'000},      {"10000.5", std::nullopt},
      {"-0.01", std::nullopt},
  };
  for (const auto& [price, micros] : cases) {
    const auto table = read_pricing(pricing_doc(price));
    if (micros) {
      ASSERT_TRUE(table) << price;
      EXPECT_EQ(table->input_price, *micros) << price;
    } else {
      EXPECT_EQ(table.error(), PricingFileError::InvalidPrice) << price;
    }
  }
  // The input price is a valid 1 here, so the error can only come from the output price.
  EXPECT_EQ(read_pricing(pricing_doc("1", "-1")).error(), PricingFileError::InvalidPrice);
}

TEST(Pricing, Refusals) {
  using E = PricingFileError;
  // A rate of 0 is a whole number and gets an error of its own, while 1.5 and -1 count as
  // Malformed. The schema 3 text has no other member, so the schema must be judged before missing
  // members are. Trailing spaces are legal JSON, which leaves size as the only ground for the last
  // refusal.
  const std::pair<std::string, E> cases[] = {
      {pricing_doc("1", "1", "0"), E::InvalidFreeTier},
      {pricing_doc("20000", "1", "0"), E::InvalidFreeTier},  // before the price
      {pricing_doc("1", "1", "20000", "2026-13-01"), E::InvalidDate},
      {pricing_doc("1", "1", "1.5"), E::Malformed},
      {pricing_doc("1", "1", "-1"), E::Malformed},
      {pricing_doc("\"1\""), E::Malformed},
      {R"({"schema": 1, "retrieved": "2026-12-15", "input_audio_usd_per_million_tokens": 1,)"
       R"( "output_audio_usd_per_million_tokens": 1})",
       E::Malformed},
      {R"({"schema": 1, "retrieved": "2026-12-15", "input_audio_usd_per_million_tokens": 1,)"
       R"( "output_audio_usd_per_million_tokens": 1, "free_tier": {}})",
       E::Malformed},
      {pricing_doc("1") + ",", E::Malformed},
      {R"({"schema": 3})", E::UnsupportedSchema},
      {pricing_doc("1") + std::string(kPricingFileMaxBytes, ' '), E::TooLarge},
  };
  for (const auto& [bytes, error] : cases) {
    // The text is cut for the message because the TooLarge case is longer than the size limit.
    EXPECT_EQ(read_pricing(bytes).error(), error) << bytes.substr(0, 200);
  }
}

// ---- the voice sentences ----------------------------------------------------------------------

std::string sentences_doc(std::string_view sentences, std::string_view updated = "2026-12-15") {
  // The caller passes whole members, such as "en": "Hello!", which land unchanged between the
  // braces of the inner object.
  return fmt::format(R"({{"schema": 1, "updated": "{}", "source": "s", "sentences": {{{}}}}})",
                     updated, sentences);
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(VoiceSentences, Refusals) {
  using E = VoiceSentencesError;
  const std::pair<std::string, E> cases[] = {
      {sentences_doc(R"("de": "Hallo!")"), E::MissingEnglish},
      {sentences_doc(R"("EN": "Hello!")"), E::MissingEnglish},
      {sentences_doc(R"("en": "Hello!", "de": "   ")"), E::InvalidSentence},
      {sentences_doc(R"("en": "Hello!", "de": "\u00a0\u3000")"), E::InvalidSentence},
      {sentences_doc("\"en\": \"" + repeat("a", 121) + "\""), E::InvalidSentence},
      // Checked before English is looked for.
      {sentences_doc(R"("de": "")"), E::InvalidSentence},
      {sentences_doc(R"("en": "Hello!")", "2026-1-15"), E::InvalidDate},
      {sentences_doc(R"("en": 5)"), E::Malformed},
      {R"({"schema": 1, "updated": "2026-12-15"})", E::Malformed},
      {R"({"schema": 1, "updated": "2026-12-15", "sentences": [], "x": 1})", E::Malformed},
      {R"({"schema": 2, "updated": "2026-12-15", "sentences": {}})", E::UnsupportedSchema},
      {sentences_doc(R"("en": "Hello!")") + std::string(kVoiceSentencesFileMaxBytes, '\n'),
       E::TooLarge},
  };
  for (const auto& [bytes, error] : cases) {
    EXPECT_EQ(read_voice_sentences(bytes).error(), error) << bytes.substr(0, 200);
  }
  // 120 characters pass, however many bytes they take.
  const std::string wide = repeat("\u00e9", 119) + "!";
  // Without this the test could pass with a limit counted in bytes: in UTF-8 the text takes 119 *
  // 2 + 1 = 239 bytes.
  ASSERT_GT(wide.size(), 120u);
  const auto read = read_voice_sentences(sentences_doc("\"en\": \"" + wide + "\""));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->english, wide);
}

TEST(VoiceSentences, ChoosingASentence) {
  // "fr" appears twice on purpose: the later value must win.
  const auto read = read_voice_sentences(sentences_doc(
      R"("en": "Hello!", "de": "Hallo!", "pt-BR": "Oi!", "zh-Hant": "你好！", "fr": "Salut", "fr": "Bonjour !")"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sentences.at("fr"), "Bonjour !");
  // Tags match whatever their case, and the code returned is the document's spelling: "pt-br"
  // gives "pt-BR". "de-AT" falls back to "de", but "zh-Hant-HK" does not fall back to "zh-Hant"
  // and ends at English, like an unknown, empty or absent tag.
  const std::pair<std::optional<std::string_view>, std::pair<std::string_view, std::string_view>>
      cases[] = {
          {"pt-br", {"pt-BR", "Oi!"}},      {"de-AT", {"de", "Hallo!"}},
          {"DE", {"de", "Hallo!"}},         {"en-GB", {"en", "Hello!"}},
          {"sw", {"en", "Hello!"}},         {std::nullopt, {"en", "Hello!"}},
          {"zh-Hant-HK", {"en", "Hello!"}}, {"zh-hant", {"zh-Hant", "你好！"}},
          {"", {"en", "Hello!"}},
      };
  for (const auto& [tag, chosen] : cases) {
    const ChosenSentence got = sentence_for_language(*read, tag);
    EXPECT_EQ(got.code, chosen.first) << tag.value_or("(none)");
    EXPECT_EQ(got.sentence, chosen.second) << tag.value_or("(none)");
  }
}

TEST(VoiceSentences, TheCompiledInDocument) {
  const auto read = read_voice_sentences(embedded_voice_sentences_document());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->english, "Hello! This is how my voice sounds.");
  std::vector<std::string> codes;
  const auto catalog = read_languages_catalog(embedded_languages_document());
  ASSERT_TRUE(catalog);
  for (const auto& [code, sentence] : read->sentences) {
    codes.push_back(code);
    if (code != "en") {
      // A sentence equal to the English one is taken as left untranslated.
      EXPECT_NE(sentence, read->english) << code << " is not translated";
    }
    // Every sentence serves a language that the shipped catalog offers.
    EXPECT_NE(std::find(catalog->languages.begin(), catalog->languages.end(), code),
              catalog->languages.end())
        << code;
  }
  // The comparison covers order as well as content. The codes are listed in byte order, so a new
  // one belongs at its sorted place, as "pt-BR" stands before "pt-PT".
  const std::vector<std::string> expected = {
      "ar",    "bg",    "ca", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr",      "he",
      "hi",    "hr",    "hu", "id", "it", "ja", "ko", "lt", "lv", "ms", "nl", "no",      "pl",
      "pt-BR", "pt-PT", "ro", "ru", "sk", "sl", "sv", "th", "tr", "uk", "vi", "zh-Hans", "zh-Hant"};
  EXPECT_EQ(codes, expected);
}

}  // namespace
}  // namespace quorel::store
