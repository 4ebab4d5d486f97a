#pragma once
// The documents compiled into the program: the price table and the voice-trial sentences (read
// here), and the shipped language catalog and translation model (read with the catalog readers).
// A refused compiled-in document is a fault of the build.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/core/metrics/usage_periods.hpp"

namespace quorel::store {

// The bytes of each document as it is kept under version control.
std::string_view embedded_pricing_document();
std::string_view embedded_voice_sentences_document();
std::string_view embedded_languages_document();
std::string_view embedded_model_document();

inline constexpr std::size_t kPricingFileMaxBytes = 16'384;
inline constexpr std::size_t kVoiceSentencesFileMaxBytes = 65'536;
// Dollars per million tokens.
inline constexpr double kMaxPricePerMillionTokens = 10'000.0;
inline constexpr std::size_t kSentenceMaxChars = 120;

enum class PricingFileError : std::uint8_t {
  TooLarge,
  Malformed,
  UnsupportedSchema,
  InvalidDate,
  InvalidFreeTier,  // the free tier allows no tokens
  InvalidPrice,     // outside 0 to 10,000 dollars per million tokens
};

enum class VoiceSentencesError : std::uint8_t {
  TooLarge,
  Malformed,
  UnsupportedSchema,
  InvalidDate,
  InvalidSentence,  // blank, or longer than 120 characters
  MissingEnglish,
};

// Prices become micro-dollars per million tokens, rounded half away from zero.
std::expected<core::PriceTable, PricingFileError> read_pricing(std::string_view bytes);

struct VoiceSentences {
  std::map<std::string, std::string> sentences;  // language code -> sentence, in byte order
  std::string english;                           // the fallback, the sentence under "en"
};

std::expected<VoiceSentences, VoiceSentencesError> read_voice_sentences(std::string_view bytes);

struct ChosenSentence {
  std::string_view code;  // as the map spells it
  std::string_view sentence;
};

// The sentence of the whole tag, else of its base language (both ignoring ASCII case), else the
// English one. No tag counts as "en". Borrows from `sentences`.
ChosenSentence sentence_for_language(const VoiceSentences& sentences,
                                     std::optional<std::string_view> tag);

}  // namespace quorel::store
