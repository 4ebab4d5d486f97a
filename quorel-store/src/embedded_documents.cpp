/*
 * Reads the price document and the sample sentences from bytes into checked values, and picks the
 * sentence for a language tag. Both readers open the document under a size limit, take its named
 * members, check their JSON types and then the values, so a wrong shape is reported as Malformed
 * ahead of a bad date or price. The first failure ends the read, and no partial result is
 * returned.
 */
#include "quorel/store/embedded_documents.hpp"

#include <cmath>

#include "catalog_reading.hpp"
#include "quorel/base/text.hpp"
#include "quorel/core/settings.hpp"

namespace quorel::store {

namespace {

using base::json::Value;
using detail::DocumentRefusal;

// NaN fails both comparisons and is refused; both ends of the range are allowed.
bool is_valid_price(double dollars) {
  return dollars >= 0.0 && dollars <= kMaxPricePerMillionTokens;
}

// Rounds before the cast, because a product just below a whole number would otherwise lose one. A
// price of 2.5 becomes 2500000.
std::uint64_t micro_dollars(double dollars) {
  // Within 0..10,000 the product stays far inside 64 bits.
  return static_cast<std::uint64_t>(std::round(dollars * 1'000'000.0));
}

}  // namespace

std::expected<core::PriceTable, PricingFileError> read_pricing(std::string_view bytes) {
  const auto doc = detail::open_catalog_document(bytes, kPricingFileMaxBytes);
  if (!doc) return std::unexpected(detail::refusal_as<PricingFileError>(doc.error()));
  const auto members =
      detail::named_members<4>(*doc, {{{"retrieved", true},
                                       {"input_audio_usd_per_million_tokens", true},
                                       {"output_audio_usd_per_million_tokens", true},
                                       {"free_tier", true}}});
  if (!members) return std::unexpected(PricingFileError::Malformed);
  const auto& [retrieved, input, output, free_tier] = *members;
  if (!retrieved->is_string() || !input->is_number() || !output->is_number() ||
      !free_tier->is_object()) {
    return std::unexpected(PricingFileError::Malformed);
  }
  const auto tier = detail::named_members<1>(*free_tier, {{{"input_tokens_per_minute", true}}});
  // A missing member, a negative number and one written as 1.0 all end up as no value here.
  const auto per_minute = tier ? detail::read_unsigned(*(*tier)[0]) : std::nullopt;
  if (!per_minute) return std::unexpected(PricingFileError::Malformed);

  if (!core::is_iso_date(retrieved->string()))
    return std::unexpected(PricingFileError::InvalidDate);
  // Zero is a well-formed unsigned number, so it gets past the type check and has its own error.
  if (*per_minute == 0) return std::unexpected(PricingFileError::InvalidFreeTier);
  const double input_price = input->number().f64;
  const double output_price = output->number().f64;
  if (!is_valid_price(input_price) || !is_valid_price(output_price)) {
    return std::unexpected(PricingFileError::InvalidPrice);
  }
  return core::PriceTable{retrieved->string(), micro_dollars(input_price),
                          micro_dollars(output_price), *per_minute};
}

std::expected<VoiceSentences, VoiceSentencesError> read_voice_sentences(std::string_view bytes) {
  const auto doc = detail::open_catalog_document(bytes, kVoiceSentencesFileMaxBytes);
  if (!doc) return std::unexpected(detail::refusal_as<VoiceSentencesError>(doc.error()));
  const auto members = detail::named_members<2>(*doc, {{{"updated", true}, {"sentences", true}}});
  if (!members || !(*members)[0]->is_string())
    return std::unexpected(VoiceSentencesError::Malformed);
  auto sentences = detail::string_map(*(*members)[1]);
  if (!sentences) return std::unexpected(VoiceSentencesError::Malformed);

  if (!core::is_iso_date((*members)[0]->string())) {
    return std::unexpected(VoiceSentencesError::InvalidDate);
  }
  // One blank or overlong sentence refuses the whole document. Length is counted in Unicode
  // scalars, not bytes.
  for (const auto& [code, sentence] : *sentences) {
    if (base::trim_white_space(sentence).empty() ||
        base::count_scalars(sentence) > kSentenceMaxChars) {
      return std::unexpected(VoiceSentencesError::InvalidSentence);
    }
  }
  const auto english = sentences->find("en");
  if (english == sentences->end()) return std::unexpected(VoiceSentencesError::MissingEnglish);
  // The English text is kept as its own copy, so the last fallback of sentence_for_language needs
  // no lookup that could fail.
  VoiceSentences result{{}, english->second};
  result.sentences = std::move(*sentences);
  return result;
}

// For "pt-BR" the whole tag is tried against every entry first, then "pt", then English is given.
// A missing tag is treated as "en".
ChosenSentence sentence_for_language(const VoiceSentences& sentences,
                                     std::optional<std::string_view> tag) {
  const std::string_view whole = tag.value_or("en");
  // Without a hyphen find gives npos and substr keeps the whole tag, so the second round just
  // repeats the first.
  const std::string_view base_language = whole.substr(0, whole.find('-'));
  for (const std::string_view wanted : {whole, base_language}) {
    for (const auto& [code, sentence] : sentences.sentences) {
      if (base::equals_ignore_ascii_case(code, wanted)) return {code, sentence};
    }
  }
  return {"en", sentences.english};
}

}  // namespace quorel::store
