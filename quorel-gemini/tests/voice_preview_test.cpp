/*
 * Tests speech previews in two layers: functions that read samples from an answer, classify
 * refusals and build the request text, then a client that posts to a recording HTTPS peer. The
 * byte helpers assemble WAV files by hand so that one header field or chunk at a time can be
 * wrong. answer_with_audio wraps them as base64 in JSON, which serves as parser input and as the
 * peer's answer alike. The fixture's clients share one test CA, its TLS settings and timers on a
 * fake clock.
 */
#include "quorel/gemini/voice_preview.hpp"

#include <gtest/gtest.h>

#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/voices.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/gemini_fakes.hpp"
#include "quorel/testing/gemini_http_peer.hpp"

namespace quorel::gemini {
namespace {

using core::ErrorCode;
using testing::ScriptedKeySource;
using Bytes = std::vector<std::uint8_t>;
using namespace base::literals;

// Lowest byte first, as RIFF stores numbers: 24000 in 4 bytes becomes C0 5D 00 00.
void put_le(Bytes& b, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tag(Bytes& b, std::string_view tag) { b.insert(b.end(), tag.begin(), tag.end()); }

// A given size lets the header disagree with the payload, as in the case that declares 1000 bytes
// and carries 6. The pad byte that RIFF wants after an odd payload is not counted in the size
// field, and it is left out when the size is given.
Bytes chunk(std::string_view tag, const Bytes& payload, std::optional<std::uint32_t> size = {}) {
  Bytes b;
  put_tag(b, tag);
  put_le(b, size.value_or(static_cast<std::uint32_t>(payload.size())), 4);
  b.insert(b.end(), payload.begin(), payload.end());
  if (payload.size() % 2 == 1 && !size) b.push_back(0);
  return b;
}

// The defaults describe what the reader accepts: PCM, mono, 24 kHz, 16 bits. Byte rate and block
// size are computed from the arguments, 48000 and 2 by default, so a case that changes one field
// does not also get a header that contradicts itself.
Bytes fmt(std::uint16_t format = 1, std::uint16_t channels = 1, std::uint32_t rate = 24000,
          std::uint16_t bits = 16) {
  Bytes p;
  put_le(p, format, 2);
  put_le(p, channels, 2);
  put_le(p, rate, 4);
  put_le(p, rate * channels * bits / 8, 4);
  put_le(p, channels * bits / 8, 2);
  put_le(p, bits, 2);
  return chunk("fmt ", p);
}

Bytes wav(std::initializer_list<Bytes> chunks) {
  Bytes b;
  put_tag(b, "RIFF");
  put_le(b, 0, 4);  // not looked at
  put_tag(b, "WAVE");
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

const Bytes kData = {1, 0, 0xff, 0xff, 0x10, 0x20};  // 1, -1, 0x2010

// The user_input step comes first, so a reader has to look past it for the model_output step.
// Base64 text needs no JSON escaping and can be pasted in as it is.
std::string answer_with_audio(std::initializer_list<Bytes> elements) {
  std::string content;
  for (const Bytes& e : elements) {
    if (!content.empty()) content += ",";
    content += R"({"type":"audio","data":")" + base64_encode(e) + R"("})";
  }
  return R"({"steps":[{"type":"user_input","content":[]},{"type":"model_output","content":[)" +
         content + "]}]}";
}

TEST(ReadInteractionAudio, WavVariants) {
  const std::vector<std::int16_t> samples = {1, -1, 0x2010};
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::vector<std::int16_t>> want;
  };
  // The LIST payload has 3 bytes plus a pad byte; a reader that skipped just the declared 3 would
  // start one byte early and miss the data chunk. A data size of 1000 is cut to the 6 bytes
  // present. Five data bytes give two samples and drop the fifth, while a single byte gives no
  // sample and counts as a failure, not as empty audio.
  const Case cases[] = {
      {"plain", answer_with_audio({wav({fmt(), chunk("data", kData)})}), samples},
      {"a LIST chunk between", answer_with_audio({wav({fmt(), chunk("LIST", {1, 2, 3}), chunk("data", kData)})}),
       samples},
      {"data size beyond the file", answer_with_audio({wav({fmt(), chunk("data", kData, 1000)})}),
       samples},
      {"odd data", answer_with_audio({wav({fmt(), chunk("data", {1, 0, 2, 0, 3})})}),
       std::vector<std::int16_t>{1, 2}},
      {"16 kHz", answer_with_audio({wav({fmt(1, 1, 16000), chunk("data", kData)})}), std::nullopt},
      {"stereo", answer_with_audio({wav({fmt(1, 2), chunk("data", kData)})}), std::nullopt},
      {"8-bit", answer_with_audio({wav({fmt(1, 1, 24000, 8), chunk("data", kData)})}), std::nullopt},
      {"float", answer_with_audio({wav({fmt(3), chunk("data", kData)})}), std::nullopt},
      {"data before fmt", answer_with_audio({wav({chunk("data", kData), fmt()})}), std::nullopt},
      {"one data byte", answer_with_audio({wav({fmt(), chunk("data", {1})})}), std::nullopt},
      {"no data", answer_with_audio({wav({fmt()})}), std::nullopt},
      {"short fmt", answer_with_audio({wav({chunk("fmt ", {1, 0, 1, 0}), chunk("data", kData)})}),
       std::nullopt},
      {"not RIFF", answer_with_audio({Bytes(40, 0)}), std::nullopt},
      // Only the first audio element counts.
      {"raw PCM first", answer_with_audio({kData, wav({fmt(), chunk("data", kData)})}), std::nullopt},
      {"not base64", R"({"steps":[{"type":"model_output","content":[{"type":"audio","data":"A"}]}]})",
       std::nullopt},
      {"audio without data passed over",
       R"({"steps":[{"type":"model_output","content":[{"type":"audio"},{"type":"audio","data":")" +
           base64_encode(wav({fmt(), chunk("data", kData)})) + R"("}]}]})",
       samples},
      {"no model output", R"({"steps":[{"type":"user_input","content":[]}]})", std::nullopt},
      {"steps not an array", R"({"steps":{}})", std::nullopt},
      {"not JSON", "RIFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_interaction_audio(c.body), c.want);
  }
}

TEST(ClassifyPreviewError, StatusAndWording) {
  const auto error = [](std::string_view status, std::string_view message) {
    return R"({"error":{"status":")" + std::string(status) + R"(","message":")" +
           std::string(message) + R"("}})";
  };
  struct Case {
    std::uint16_t status;
    std::string body;
    ErrorCode want;
  };
  // With 400 and 404 the body matters. "unknown voice for model" names both and gives
  // VoiceUnknown, so voice outranks model, and an empty object with 400 gives VoiceUnknown too.
  // FAILED_PRECONDITION leads to ConfigurationRejected although its message names neither. The 503
  // row has "model" in its body to show that wording does not override a server error.
  const Case cases[] = {
      {404, error("NOT_FOUND", "Voice Zed is not available"), ErrorCode::VoiceUnknown},
      {404, error("NOT_FOUND", "Model gemini-x was not found"), ErrorCode::ConfigurationRejected},
      {400, error("INVALID_ARGUMENT", "unknown voice for model"), ErrorCode::VoiceUnknown},
      {400, error("INVALID_ARGUMENT", "bad model name"), ErrorCode::ConfigurationRejected},
      {400, error("FAILED_PRECONDITION", "not here"), ErrorCode::ConfigurationRejected},
      {400, "the region is not served", ErrorCode::ConfigurationRejected},
      {400, error("INVALID_ARGUMENT", "API key not valid"), ErrorCode::ApiKeyRejected},
      {400, R"({"error":{"message":"voice"}})", ErrorCode::VoiceUnknown},
      {400, "{}", ErrorCode::VoiceUnknown},
      {401, "", ErrorCode::ApiKeyRejected},
      {403, "must be verified", ErrorCode::KeyVerificationRequired},
      {429, "", ErrorCode::QuotaExceeded},
      {302, "", ErrorCode::Protocol},
      {503, "model", ErrorCode::Network},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_preview_error(c.status, c.body), c.want) << c.status << " " << c.body;
  }
}

TEST(BuildPreviewRequest, ExactText) {
  // The text is compared as a string, so key order counts: keys are sorted at each level. The
  // quotes in the spoken text must come out escaped; inside the raw literal the backslash is a
  // real character.
  EXPECT_EQ(build_preview_request("gemini-3.8-flash-tts", "Kore", "Say \"hi\""),
            R"({"generation_config":{"speech_config":[{"voice":"Kore"}]},"input":[{"content":[{"text":"Say \"hi\"","type":"text"}],"type":"user_input"}],"model":"gemini-3.8-flash-tts","response_format":{"type":"audio"}})");
}

class VoicePreviewTest : public ::testing::Test {
 protected:
  VoicePreviewClient client(const testing::RecordingHttpsPeer& service,
                            std::shared_ptr<KeySource> key = ScriptedKeySource::key("AIza-k")) {
    Endpoints endpoints = gemini_endpoints();
    endpoints.interactions = service.url("/v1beta/interactions");
    return VoicePreviewClient(std::move(key), endpoints, gemini_config_defaults(), {timers_, tls_});
  }

  // Declared before tls_, whose initializer reads the root certificate from it.
  testing::TestCa ca_;
  std::shared_ptr<TlsSettings> tls_ = TlsSettings::build(*tls_provider(), {{ca_.root_der()}});
  std::shared_ptr<ClockTimers> timers_ =
      std::make_shared<ClockTimers>(std::make_shared<testing::FakeClock>());
};

TEST_F(VoicePreviewTest, PostsTheRequestAndReadsTheWav) {
  testing::RecordingHttpsPeer service(ca_, [](const auto&, std::size_t) {
    return testing::http_answer(200, "OK", answer_with_audio({wav({fmt(), chunk("data", kData)})}));
  });
  EXPECT_EQ(client(service).preview_voice("Kore", "Bonjour"),
            (std::vector<std::int16_t>{1, -1, 0x2010}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method(), boost::beast::http::verb::post);
  EXPECT_EQ(r.target(), "/v1beta/interactions");
  EXPECT_EQ(r["x-goog-api-key"], "AIza-k");
  EXPECT_EQ(r["content-type"], "application/json");
  // ExactText pins the builder's output, so here it is enough that the client sends that output
  // with the default model name.
  EXPECT_EQ(r.body(), build_preview_request("gemini-3.8-flash-tts", "Kore", "Bonjour"));
}

TEST_F(VoicePreviewTest, FailuresAndTheirWarnings) {
  const std::string too_large(kRestMaxBodyBytes + 1, ' ');
  struct Case {
    std::string answer;
    ErrorCode want;
    std::string logged;
  };
  // The refusal warnings carry the status and the error code, not the service's message. The first
  // row is raw PCM without a RIFF header, so a 200 still ends as Protocol; the oversized 200 gives
  // Network instead.
  const Case cases[] = {
      {testing::http_answer(200, "OK", answer_with_audio({kData})), ErrorCode::Protocol,
       "gemini: speech answer without usable audio"},
      {testing::http_answer(404, "Not Found", R"({"error":{"message":"voice Zed not found"}})"),
       ErrorCode::VoiceUnknown, "gemini: speech refused with status 404 (VoiceUnknown)"},
      {testing::http_answer(400, "Bad Request", R"({"error":{"message":"model is not served"}})"),
       ErrorCode::ConfigurationRejected,
       "gemini: speech refused with status 400 (ConfigurationRejected)"},
      {"HTTP/1.1 302 Found\r\nLocation: https://localhost/x\r\nContent-Length: 0\r\n\r\n",
       ErrorCode::Protocol, "gemini: speech refused with status 302 (Protocol)"},
      {testing::http_answer(200, "OK", too_large), ErrorCode::Network,
       "gemini: speech answer unreadable (other)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    testing::RecordingHttpsPeer service(ca_, [&](const auto&, std::size_t) { return c.answer; });
    testing::CapturedLog log;
    EXPECT_EQ(client(service).preview_voice("Zed", "Hello"), std::unexpected(c.want));
    // Comparing the whole list also catches a second warning for the same failure.
    EXPECT_EQ(log.lines(), (std::vector<testing::LogLine>{
                               {base::log::Level::Warn, "quorel_gemini::voice_preview", c.logged}}));
  }
}

TEST_F(VoicePreviewTest, NoAddressOrNoKey) {
  testing::RecordingHttpsPeer service(ca_, [](const auto&, std::size_t) { return std::string(); });
  auto key = ScriptedKeySource::key("AIza-k");
  Endpoints endpoints = gemini_endpoints();
  endpoints.interactions.reset();
  VoicePreviewClient unaddressed(key, endpoints, gemini_config_defaults(), {timers_, tls_});
  testing::CapturedLog log;
  EXPECT_EQ(unaddressed.preview_voice("Kore", "Hi"), std::unexpected(ErrorCode::Internal));
  EXPECT_EQ(log.count("gemini: no speech address configured"), 1u);
  // The address is checked before the key is read, so a client without one does not touch the key
  // source.
  EXPECT_EQ(key->reads(), 0u);

  EXPECT_EQ(client(service, ScriptedKeySource::none()).preview_voice("Kore", "Hi"),
            std::unexpected(ErrorCode::ApiKeyMissing));
  EXPECT_EQ(client(service, ScriptedKeySource::key("line\nbreak")).preview_voice("Kore", "Hi"),
            std::unexpected(ErrorCode::ApiKeyRejected));
  EXPECT_EQ(log.lines().size(), 1u);  // key problems are not logged here
  // A missing key and one with a line break inside both fail before anything is sent.
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace quorel::gemini
