/*
 * Fetches a spoken sample of one voice over REST and returns it as 16-bit samples or as an
 * ErrorCode. The client posts a JSON request and reads the whole answer before it looks at the
 * status, because refusals are judged by their text too. A 200 answer passes through JSON, base64
 * and WAV parsing, each of which gives an empty optional on input it can't use, and the client
 * turns that into Protocol. Other statuses go through the error classification, which tells a
 * refused configuration from an unknown voice.
 */
#include "quorel/gemini/voice_preview.hpp"

#include "quorel/base/json.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/failure.hpp"
#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/voices.hpp"
#include "rest_key.hpp"

namespace quorel::gemini {

namespace {

namespace json = base::json;
using core::ErrorCode;

constexpr std::string_view kTarget = "quorel_gemini::voice_preview";

// Reads a little-endian number: byte i is shifted left by 8 * i, so C0 5D 00 00 gives 0x5DC0,
// which is 24000. The width must not exceed 4, and the caller must have checked that at + width
// lies inside the span.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// Compares without a bounds check, so the caller must know that the whole tag fits at this offset.
bool tag_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

// The samples of a WAV file of 16-bit PCM, mono, 24 kHz.
std::optional<std::vector<std::int16_t>> read_wav(std::span<const std::uint8_t> b) {
  // 20 bytes are the 12-byte RIFF header plus one 8-byte chunk header. The RIFF size at offset 4
  // is not compared with the real length.
  if (b.size() < 20 || !tag_is(b, 0, "RIFF") || !tag_is(b, 8, "WAVE")) return std::nullopt;
  bool format_ok = false;
  std::size_t at = 12;
  for (;;) {
    // The subtraction can't wrap: at starts at 12 with at least 20 bytes present, and the check at
    // the end of the loop keeps it below the size.
    if (b.size() - at < 8) return std::nullopt;
    const std::size_t size_field = le(b, at + 4, 4);
    const std::size_t payload = at + 8;
    // A size field that claims more than is left is cut to the bytes present, so a data chunk with
    // an oversized length still yields its samples and the subspan stays in range.
    const std::size_t usable = std::min(size_field, b.size() - payload);
    if (tag_is(b, at, "fmt ")) {
      // Offsets within the payload: encoding at 0 (1 is PCM), channels at 2, sample rate at 4,
      // bits per sample at 14. The last read ends at byte 16, hence the minimum.
      if (usable < 16 || le(b, payload, 2) != 1 || le(b, payload + 2, 2) != 1 ||
          le(b, payload + 4, 4) != 24000 || le(b, payload + 14, 2) != 16) {
        return std::nullopt;
      }
      format_ok = true;
    } else if (tag_is(b, at, "data")) {
      // The format must be known before the samples are accepted, so a data chunk ahead of the
      // format chunk fails the file.
      if (!format_ok) return std::nullopt;
      auto samples = pcm_bytes_to_samples(b.subspan(payload, usable));
      if (samples.empty()) return std::nullopt;
      return samples;
    }
    // The next chunk: the payload, padded to an even length.
    const std::size_t padded = usable + (usable % 2);
    // Something must follow this chunk. A payload of 3 bytes is padded to 4, and a chunk cut to
    // the remaining bytes always ends the search here.
    if (padded >= b.size() - payload) return std::nullopt;
    at = payload + padded;
  }
}

// The lower-cased text that decides between a refused configuration and an unknown voice.
std::string decisive_text(std::string_view body) {
  auto doc = json::read(body);
  const json::Value* error = doc && doc->is_object() ? doc->find("error") : nullptr;
  const json::Value* status = nullptr;
  const json::Value* message = nullptr;
  if (error != nullptr && error->is_object()) {
    status = error->find("status");
    message = error->find("message");
  }
  if (status != nullptr && !status->is_string()) status = nullptr;
  if (message != nullptr && !message->is_string()) message = nullptr;
  std::string text;
  // With neither string present the whole body is searched, so an error that is plain text or has
  // another shape can still be decided.
  if (status == nullptr && message == nullptr) {
    text = std::string(body);
  } else {
    text = (status ? status->string() : std::string()) + " " +
           (message ? message->string() : std::string());
  }
  return base::ascii_lowercase(text);
}

}  // namespace

std::string build_preview_request(std::string_view model, std::string_view voice,
                                  std::string_view sentence) {
  const json::Json body = {
      {"generation_config",
       {{"speech_config", json::Json::array({{{"voice", std::string(voice)}}})}}},
      {"input",
       json::Json::array(
           {{{"content", json::Json::array({{{"text", std::string(sentence)}, {"type", "text"}}})},
             {"type", "user_input"}}})},
      {"model", std::string(model)},
      {"response_format", {{"type", "audio"}}},
  };
  return json::to_compact_text(body);
}

// Walks the steps in order and skips whatever lacks the expected shape. Bad JSON, no audio, bad
// base64 and an unsuitable WAV all give the same empty result.
std::optional<std::vector<std::int16_t>> read_interaction_audio(std::string_view body) {
  auto doc = json::read(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* steps = doc->find("steps");
  if (steps == nullptr || !steps->is_array()) return std::nullopt;
  for (const json::Value& step : steps->items()) {
    const json::Value* type = step.is_object() ? step.find("type") : nullptr;
    if (type == nullptr || !type->is_string() || type->string() != "model_output") continue;
    const json::Value* content = step.find("content");
    if (content == nullptr || !content->is_array()) continue;
    for (const json::Value& element : content->items()) {
      if (!element.is_object()) continue;
      const json::Value* kind = element.find("type");
      const json::Value* data = element.find("data");
      if (kind == nullptr || !kind->is_string() || kind->string() != "audio") continue;
      // An audio element without a string in "data" is passed over and the search goes on; one
      // with a string ends it.
      if (data == nullptr || !data->is_string()) continue;
      // Only the first audio element counts, usable or not.
      auto bytes = base64_decode(data->string());
      if (!bytes) return std::nullopt;
      return read_wav(*bytes);
    }
  }
  return std::nullopt;
}

// The general classification stands except at 400 and 404, where only ApiKeyRejected is kept and
// the error text decides the rest.
ErrorCode classify_preview_error(std::uint16_t status, std::string_view body) {
  const ErrorCode code = rest_error_code(classify_service_error(status, body));
  if ((status != 400 && status != 404) || code == ErrorCode::ApiKeyRejected) return code;
  const std::string text = decisive_text(body);
  const auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
  // A 404 that mentions a model is a configuration error even if it also mentions a voice. A 400
  // that mentions both goes on to the words below and, without a match, ends as VoiceUnknown.
  if (has("model") && (status == 404 || !has("voice"))) return ErrorCode::ConfigurationRejected;
  for (std::string_view word :
       {"failed_precondition", "location", "region", "country", "billing"}) {
    if (has(word)) return ErrorCode::ConfigurationRejected;
  }
  return ErrorCode::VoiceUnknown;
}

VoicePreviewClient::VoicePreviewClient(std::shared_ptr<KeySource> key_source)
    : VoicePreviewClient(std::move(key_source), gemini_endpoints(), gemini_config_defaults()) {}

VoicePreviewClient::VoicePreviewClient(std::shared_ptr<KeySource> key_source, Endpoints endpoints,
                                       const GeminiConfig& config, HttpAgentOptions agent_options)
    : endpoints_(std::move(endpoints)),
      speech_model_(config.speech_model),
      key_source_(std::move(key_source)),
      agent_(build_http_agent(config.speech_timeout, std::move(agent_options))) {}

// Log lines carry only the failure kind, status or error code, not the key, the sentence or the
// answer's text.
std::expected<std::vector<std::int16_t>, ErrorCode> VoicePreviewClient::preview_voice(
    std::string_view voice, std::string_view sentence) {
  if (!endpoints_.interactions) {
    base::log::warn(kTarget, "gemini: no speech address configured");
    return std::unexpected(ErrorCode::Internal);
  }
  auto key = api_key_header(*key_source_);
  if (!key) return std::unexpected(key.error());

  HttpRequest post;
  post.method = "POST";
  post.url = *endpoints_.interactions;
  post.headers.push_back(std::move(*key));
  post.headers.push_back({"content-type", base::SecretBytes::from_text("application/json")});
  post.body = build_preview_request(speech_model_, voice, sentence);
  auto answer = agent_.send(std::move(post));
  if (!answer) {
    base::log::warn(kTarget, "gemini: speech request failed ({})",
                    download_failure_kind(answer.error()));
    return std::unexpected(ErrorCode::Network);
  }
  auto body = answer->read_body(kRestMaxBodyBytes);
  if (!body || !base::is_valid_utf8(*body)) {
    // A body that was read but is not valid UTF-8 has no failure cause of its own, so it is logged
    // as Other.
    const HttpFailure cause = body ? HttpFailure::Other : body.error().cause;
    base::log::warn(kTarget, "gemini: speech answer unreadable ({})", download_failure_kind(cause));
    return std::unexpected(ErrorCode::Network);
  }
  const std::uint16_t status = answer->status();
  if (status == 200) {
    auto samples = read_interaction_audio(*body);
    if (!samples) {
      base::log::warn(kTarget, "gemini: speech answer without usable audio");
      return std::unexpected(ErrorCode::Protocol);
    }
    return std::move(*samples);
  }
  const ErrorCode code = classify_preview_error(status, *body);
  base::log::warn(kTarget, "gemini: speech refused with status {} ({})", status,
                  core::error_code_camel_name(code));
  return std::unexpected(code);
}

}  // namespace quorel::gemini
