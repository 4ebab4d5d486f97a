/*
 * Builds the JSON texts sent to the service (setup, audio, end of stream) and turns PCM bytes
 * received from it into samples. Both directions use 16-bit little-endian samples, put together
 * byte by byte so that the host's byte order does not matter.
 */
#include "quorel/base/json.hpp"
#include "quorel/gemini/protocol.hpp"

namespace quorel::gemini {

namespace json = base::json;

std::string build_setup_message(std::string_view model, const core::SessionRequest& request) {
  json::Json generation = {
      {"responseModalities", json::Json::array({"AUDIO"})},
      {"translationConfig",
       {{"echoTargetLanguage", false}, {"targetLanguageCode", request.target_language}}},
  };
  // Without a chosen voice the whole speechConfig key is left out, rather than sent empty.
  if (request.voice) {
    generation["speechConfig"] = {
        {"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", *request.voice}}}}}};
  }
  const json::Json setup = {
      {"setup", {{"generationConfig", std::move(generation)}, {"model", std::string(model)}}}};
  return json::to_compact_text(setup);
}

std::string build_audio_message(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Unsigned, so that the shift yields the plain high byte: -2 is 0xFFFE, stored as FE FF, which
    // encodes to "/v8=".
    const auto v = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  // Base64 needs no escaping inside a JSON string, so the text is put together directly.
  static constexpr std::string_view kHead = R"({"realtimeInput":{"audio":{"data":")";
  // The rate is only declared here; nothing resamples, so callers must pass 16 kHz samples.
  static constexpr std::string_view kTail = R"(","mimeType":"audio/pcm;rate=16000"}}})";
  const std::string data = base64_encode(bytes);
  std::string out;
  out.reserve(kHead.size() + data.size() + kTail.size());
  out.append(kHead).append(data).append(kTail);
  return out;
}

std::string build_stream_end_message() { return R"({"realtimeInput":{"audioStreamEnd":true}})"; }

std::vector<std::int16_t> pcm_bytes_to_samples(std::span<const std::uint8_t> bytes) {
  // The division drops an odd last byte: five bytes give two samples.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    samples[i] = static_cast<std::int16_t>(v);
  }
  return samples;
}

}  // namespace quorel::gemini
