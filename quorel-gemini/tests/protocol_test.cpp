/*
 * Checks the text and numbers of the Gemini live protocol helpers, with no connection and no
 * clock. The builders are compared with whole JSON strings, so key order and escaping are part of
 * the check. For the incoming side, the base64, sample, audio type and time parsers are tested
 * alone first, and parse_server_message then shows the same rules on whole frames. The tests share
 * no state. Those of parse_server_message also capture the log, because a part skipped silently
 * and a part skipped with a warning give the same items.
 */
#include "quorel/gemini/protocol.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quorel/testing/captured_log.hpp"

namespace quorel::gemini {
namespace {

using base::Duration;
using Items = std::vector<ServerItem>;

// Goes into the setup text as it stands, "models/" included. The wanted strings below spell it out
// again, so the two have to change together.
constexpr std::string_view kModel = "models/gemini-4-live-translate";

// An absent voice and an empty one are different inputs: std::nullopt leaves out speechConfig
// altogether, while "" still writes it with an empty voiceName.
TEST(BuildSetupMessage, ExactText) {
  struct Case {
    core::SessionRequest request;
    std::string_view want;
  };
  // Keys stand in alphabetical order within each object, such as generationConfig before model. A
  // builder that wrote them in another order would fail here even though the JSON meant the same.
  const Case cases[] = {
      {{"fr", "Kore"},
       R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}}},"translationConfig":{"echoTargetLanguage":false,"targetLanguageCode":"fr"}},"model":"models/gemini-4-live-translate"}})"},
      {{"fr", std::nullopt},
       R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"],"translationConfig":{"echoTargetLanguage":false,"targetLanguageCode":"fr"}},"model":"models/gemini-4-live-translate"}})"},
      {{"pt-BR", ""},
       R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":""}}},"translationConfig":{"echoTargetLanguage":false,"targetLanguageCode":"pt-BR"}},"model":"models/gemini-4-live-translate"}})"},
      // Quotes and backslashes escaped, non-ASCII written as it is, no case change.
      {{"x\"y\\Z\xE6\x97\xA5", std::nullopt},
       R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"],"translationConfig":{"echoTargetLanguage":false,"targetLanguageCode":"x\"y\\Z)"
       "\xE6\x97\xA5"
       R"("}},"model":"models/gemini-4-live-translate"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_setup_message(kModel, c.request), c.want);
}

TEST(BuildAudioMessage, ExactText) {
  // Samples go out as 16-bit pairs, low byte first: -2 becomes FE FF and 0x1234 becomes 34 12. Six
  // bytes fill two groups of three, so the eight characters need no padding.
  const std::int16_t three[] = {1, -2, 0x1234};
  EXPECT_EQ(build_audio_message(three),
            R"({"realtimeInput":{"audio":{"data":"AQD+/zQS","mimeType":"audio/pcm;rate=16000"}}})");
  // Two bytes leave the group of three one short, hence the single "=" at the end.
  const std::int16_t one[] = {-1};
  EXPECT_EQ(build_audio_message(one),
            R"({"realtimeInput":{"audio":{"data":"//8=","mimeType":"audio/pcm;rate=16000"}}})");
  // No samples still make a complete message with empty data. Leaving out empty chunks happens
  // earlier, in send_audio, which queues nothing for them.
  EXPECT_EQ(build_audio_message({}),
            R"({"realtimeInput":{"audio":{"data":"","mimeType":"audio/pcm;rate=16000"}}})");

  // A 100 ms chunk: 3200 bytes, 4268 characters of base64.
  const std::vector<std::int16_t> chunk(1600, 7);
  // At 16000 samples a second, 100 ms is 1600 samples of two bytes. The 3200 bytes are 1066 groups
  // of three and one of two, and 1067 groups of four characters make 4268.
  const std::string text = build_audio_message(chunk);
  const std::string_view head = R"({"realtimeInput":{"audio":{"data":")";
  const std::string_view tail = R"(","mimeType":"audio/pcm;rate=16000"}}})";
  EXPECT_EQ(text.size(), head.size() + 4268 + tail.size());
  // The data is cut out by position and taken back through the decoder, so a large chunk is
  // checked without its base64 standing in the source.
  const auto decoded = base64_decode(std::string_view(text).substr(head.size(), 4268));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(pcm_bytes_to_samples(*decoded), chunk);
}

TEST(BuildStreamEndMessage, ExactText) {
  EXPECT_EQ(build_stream_end_message(), R"({"realtimeInput":{"audioStreamEnd":true}})");
}

TEST(PcmBytesToSamples, LittleEndianPairs) {
  // Three pairs and a lone 0x99, which is dropped without an error. FE FF reads as 0xFFFE, which
  // is -2 as a signed sample.
  const std::uint8_t bytes[] = {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x99};
  EXPECT_EQ(pcm_bytes_to_samples(bytes), (std::vector<std::int16_t>{1, -2, 0x1234}));
  EXPECT_TRUE(pcm_bytes_to_samples(std::span(bytes, 1)).empty());
  EXPECT_TRUE(pcm_bytes_to_samples({}).empty());
}

// One byte sequence has one accepted spelling. "AR==" shows why the unused bits matter: Q is 16
// (010000) and R is 17 (010001), so both would give the byte 1, but R leaves a set bit behind the
// first eight and is refused.
TEST(Base64, DecoderTakesOnlyCanonicalText) {
  struct Case {
    std::string_view text;
    // std::nullopt means refused and differs from an empty vector: the empty text is good input
    // that decodes to no bytes.
    std::optional<std::vector<std::uint8_t>> want;
  };
  const Case cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"AQ==", std::vector<std::uint8_t>{1}},
      {"AQI=", std::vector<std::uint8_t>{1, 2}},
      {"AQID", std::vector<std::uint8_t>{1, 2, 3}},
      {"AQ=", std::nullopt},   // short padding
      {"AQ", std::nullopt},    // no padding
      {"AR==", std::nullopt},  // stray bits
      {"A===", std::nullopt},
      {"AQ==\n", std::nullopt},  // nothing around it
      {" AQ==", std::nullopt},
      {"AQ==AQ==", std::nullopt},
      {"-_8=", std::nullopt},  // the URL alphabet
      {"\xC3\xA9\xC3\xA9", std::nullopt},  // bytes above 0x7F are no alphabet characters
      {"AQ\x8C\xDD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.want) << c.text;
}

// The type has to be audio/pcm and a rate of 24000 has to be given; a missing rate is not filled
// in. Letter case and blanks around the pieces do not matter, but the value is compared as
// written, so "024000" fails. A right rate does not make up for a later wrong one.
TEST(ReplyAudioType, Matcher) {
  struct Case {
    std::string_view mime;
    bool want;
  };
  const Case cases[] = {
      {"audio/pcm;rate=24000", true},
      {"AUDIO/PCM ; Rate = 24000", true},
      {" audio/pcm\t;rate=24000", true},
      {"audio/pcm;codec=x;rate=24000", true},
      {"audio/pcm;flag;rate=24000", true},  // a piece without "=" is passed over
      {"audio/pcm;rate=24000;rate=24000", true},
      {"audio/pcm", false},
      {"audio/pcm;rate", false},
      {"audio/pcm;rate=16000", false},
      {"audio/pcm;rate=24000;rate=16000", false},
      {"audio/pcm;rate=024000", false},
      {"audio/wav;rate=24000", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_reply_audio_type(c.mime), c.want) << c.mime;
}

// Failure has no value of its own: unreadable text, a negative time and one beyond the range all
// come back as zero, just like a real time that rounds to zero. A caller cannot tell these apart.
TEST(TimeLeft, Parser) {
  struct Case {
    std::string_view text;
    Duration want;
  };
  // Rounding is half to even at the nanosecond: 0.5 ns gives 0, 1.5 ns and 2.5 ns both give 2,
  // while 0.50001 ns is past the tie and gives 1. Whole seconds end at 2^64 - 1, so
  // 18446744073709551615.9999999999 would round up out of range and becomes zero. The exponent is
  // applied before that limit, so 184467440737095516150e-1 still fits. 9007199254740993 is 2^53 +
  // 1, the first whole number a double cannot hold.
  const Case cases[] = {
      {"30s", Duration::from_secs(30)},
      {"12.5s", Duration(12, 500'000'000)},
      {"0.000000001s", Duration::from_nanos(1)},
      {"0.9999999999s", Duration::from_secs(1)},  // rounded to the nearest nanosecond
      {"1e3s", Duration::from_secs(1000)},
      {"+2s", Duration::from_secs(2)},
      {"30", Duration::zero()},
      {"-5s", Duration::zero()},
      {"s", Duration::zero()},
      {"", Duration::zero()},
      {"abcs", Duration::zero()},
      {"1.5 s", Duration::zero()},
      {" 1s", Duration::zero()},
      {"infs", Duration::zero()},
      {"NaNs", Duration::zero()},
      {"18446744073709551616s", Duration::zero()},
      {"18446744073709549568s", Duration::from_secs(18446744073709549568ull)},
      // Read digit by digit, not through a double.
      {"18446744073709551615s", Duration::from_secs(18446744073709551615ull)},
      {"9007199254740993s", Duration::from_secs(9007199254740993ull)},
      {"18446744073709551615.9999999999s", Duration::zero()},
      {"184467440737095516150e-1s", Duration::from_secs(18446744073709551615ull)},
      {"0.0000000005s", Duration::zero()},  // a tie goes to the even nanosecond
      {"0.0000000015s", Duration::from_nanos(2)},
      {"0.00000000050001s", Duration::from_nanos(1)},
      {"2.5e-9s", Duration::from_nanos(2)},
      {"0.5E1s", Duration::from_secs(5)},
      {"1e-99999999999999999999s", Duration::zero()},
      {"1e99999999999999999999s", Duration::zero()},
      {"000012.000s", Duration::from_secs(12)},
      {".5s", Duration(0, 500'000'000)},
      {"1e+3s", Duration::from_secs(1000)},
      {"1es", Duration::zero()},
      {"1.2.3s", Duration::zero()},
      {".s", Duration::zero()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time_left(c.text), c.want) << c.text;
}

// An empty vector still makes a list of one Audio item, which is what a part with empty data or a
// single byte yields.
Items audio(std::vector<std::int16_t> samples) { return {ServerItem::Audio{std::move(samples)}}; }

// There are three outcomes to keep apart: std::nullopt for a frame that cannot be read, an empty
// list for a readable one with nothing of use in it, and a list of items. Unknown keys and a
// serverContent of the wrong shape belong to the second.
TEST(ParseServerMessage, Table) {
  using SC = ServerItem::SetupComplete;
  using U = ServerItem::Usage;
  using G = ServerItem::GoAway;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view text;
    std::optional<Items> want;  // none: unreadable
  };
  // An odd last byte is dropped as in pcm_bytes_to_samples: "AQIDBAU=" holds five bytes and gives
  // two samples. Counts go by how the number is written, so 1e2 and 10.0 become 0 although they
  // are whole, and 18446744073709551616, one past the range, becomes 0 instead of being cut to the
  // maximum.
  const Case cases[] = {
      // The frame as a whole.
      {"{}", Items{}},
      {R"({"other":1})", Items{}},
      {" \t\r\n{} \n", Items{}},
      {"[]", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"a":1} x)", std::nullopt},
      {R"({"a":1}{})", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},  // a byte-order mark is not white space
      {"{\"a\":\"\xC3\x28\"}", std::nullopt},
      {R"({"a":1E400})", Items{}},  // beyond a double: a count of it is 0
      // setupComplete, whatever its value.
      {R"({"setupComplete":{}})", Items{SC{}}},
      {R"({"setupComplete":null})", Items{SC{}}},
      {R"({"setupComplete":false})", Items{SC{}}},
      // Audio parts.
      {R"({"serverContent":{"modelTurn":{"parts":[{"text":"hi"},{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"ZACc/w=="}}]}}})",
       audio({100, -100})},
      {R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQIDBAU="}}]}}})",
       audio({0x0201, 0x0403})},
      {R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":""}}]}}})",
       audio({})},
      {R"({"serverContent":{"modelTurn":{"parts":[1,"x",null,{"inlineData":{"data":"AQ==","mimeType":"audio/pcm;rate=24000"}}]}}})",
       audio({})},
      {R"({"serverContent":{"turnComplete":true}})", Items{}},
      {R"({"serverContent":{"modelTurn":{"parts":{}}}})", Items{}},
      {R"({"serverContent":{"modelTurn":[]}})", Items{}},
      {R"({"serverContent":"x"})", Items{}},
      // An accepted part that does not decode spoils the whole message.
      {R"({"setupComplete":{},"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQ=="}},{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQ="}}]}}})",
       std::nullopt},
      {R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000"}}]}}})",
       std::nullopt},
      {R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":7}}]}}})",
       std::nullopt},
      // Usage counts: integers from 0 to 2^64 - 1 only.
      {R"({"usageMetadata":{"promptTokenCount":10}})", Items{U{10, 0}}},
      {R"({"usageMetadata":{"promptTokenCount":-1,"responseTokenCount":5}})", Items{U{0, 5}}},
      {R"({"usageMetadata":{"promptTokenCount":1.5,"responseTokenCount":1e2}})", Items{U{0, 0}}},
      {R"({"usageMetadata":{"promptTokenCount":1e400,"responseTokenCount":7}})", Items{U{0, 7}}},
      {R"({"usageMetadata":{"promptTokenCount":"10","responseTokenCount":10.0}})", Items{U{0, 0}}},
      {R"({"usageMetadata":{"promptTokenCount":18446744073709551615,"responseTokenCount":18446744073709551616}})",
       Items{U{kMax, 0}}},
      {R"({"usageMetadata":[]})", Items{U{0, 0}}},
      {R"({"usageMetadata":null})", Items{U{0, 0}}},
      // Go-away.
      {R"({"goAway":{"timeLeft":"30s"}})", Items{G{Duration::from_secs(30)}}},
      {R"({"goAway":{"timeLeft":"30"}})", Items{G{Duration::zero()}}},
      {R"({"goAway":{"timeLeft":30}})", Items{G{Duration::zero()}}},
      {R"({"goAway":{}})", Items{G{Duration::zero()}}},
      {R"({"goAway":null})", Items{G{Duration::zero()}}},
      // Items always in the same order, whatever the order of the keys.
      {R"({"goAway":{"timeLeft":"1s"},"usageMetadata":{"responseTokenCount":3},"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"//8="}},{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQA="}}]}},"setupComplete":{}})",
       Items{SC{}, ServerItem::Audio{{-1}}, ServerItem::Audio{{1}}, U{0, 3},
             G{Duration::from_secs(1)}}},
  };
  testing::CapturedLog log;
  for (const auto& c : cases) {
    const ServerItems got = parse_server_message(c.text);
    if (c.want) {
      // Leaves the test here when the frame was refused, because the next line dereferences the
      // result.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  // The table has parts that are numbers, strings, null or plain text. They are skipped without
  // the warning, which is kept for an inlineData that does not fit.
  EXPECT_EQ(log.count("gemini: ignored an output part of an unexpected type"), 0u);
}

// The type is checked before the data is decoded. The first part holds text that is not base64,
// yet it is only skipped; under an accepted type it would have made the whole message unreadable.
TEST(ParseServerMessage, PartOfAnotherTypeIsPassedOverWithAWarning) {
  testing::CapturedLog log;
  const auto got = parse_server_message(
      R"({"serverContent":{"modelTurn":{"parts":[)"
      R"({"inlineData":{"mimeType":"audio/pcm;rate=16000","data":"not base64"}},)"
      R"({"inlineData":"x"},)"
      R"({"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQA="}}]}}})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, audio({1}));
  const auto lines = log.lines();
  // One line for each of the two skipped parts, the second being an inlineData that is no object;
  // the good part adds none.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, base::log::Level::Warn);
    EXPECT_EQ(l.target, "quorel_gemini::protocol::server_msg");
    EXPECT_EQ(l.message, "gemini: ignored an output part of an unexpected type");
  }
}

}  // namespace
}  // namespace quorel::gemini
