#pragma once
// A short sentence spoken in one voice, asked of the service's REST "interactions" method with
// the API key: the answer carries a WAV file in base64, which becomes mono 16-bit samples at
// 24 kHz. Each call blocks the calling thread and keeps no state.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/core/error_code.hpp"
#include "quorel/gemini/config.hpp"
#include "quorel/gemini/http_agent.hpp"
#include "quorel/gemini/key_source.hpp"

namespace quorel::gemini {

class VoicePreview {
 public:
  virtual ~VoicePreview() = default;
  // Mono 16-bit samples at 24 kHz, never empty. Any thread; several may run at once.
  virtual std::expected<std::vector<std::int16_t>, core::ErrorCode> preview_voice(
      std::string_view voice, std::string_view sentence) = 0;
};

class VoicePreviewClient final : public VoicePreview {
 public:
  // The service's addresses, model and time limit.
  explicit VoicePreviewClient(std::shared_ptr<KeySource> key_source);
  VoicePreviewClient(std::shared_ptr<KeySource> key_source, Endpoints endpoints,
                     const GeminiConfig& config, HttpAgentOptions agent_options = {});

  std::expected<std::vector<std::int16_t>, core::ErrorCode> preview_voice(
      std::string_view voice, std::string_view sentence) override;

 private:
  Endpoints endpoints_;
  std::string speech_model_;
  std::shared_ptr<KeySource> key_source_;
  HttpAgent agent_;
};

// The request's body: compact JSON with its keys in ascending order.
std::string build_preview_request(std::string_view model, std::string_view voice,
                                  std::string_view sentence);

// The samples of the first audio element of the answer, when it is a WAV file of 16-bit PCM,
// mono, at 24 kHz with samples; none otherwise.
std::optional<std::vector<std::int16_t>> read_interaction_audio(std::string_view body);

// The code for an answer other than 200: the REST table, with 400 and 404 answers split between
// configuration_rejected and voice_unknown by what the service's text names.
core::ErrorCode classify_preview_error(std::uint16_t status, std::string_view body);

}  // namespace quorel::gemini
