/*
 * Supplies the default models, time limits and queue sizes, and builds three service addresses
 * from one host constant, so that the websocket and both HTTPS addresses name the same server.
 */
#include "quorel/gemini/config.hpp"

namespace quorel::gemini {

GeminiConfig gemini_config_defaults() {
  using base::Duration;
  return GeminiConfig{
      .live_model = "models/gemini-4-live-translate",
      .speech_model = "gemini-3.8-flash-tts",
      .connect_timeout = Duration::from_secs(10),
      .setup_timeout = Duration::from_secs(10),
      .close_timeout = Duration::from_secs(2),
      .send_timeout = Duration::from_secs(5),
      .silence_timeout = Duration::from_secs(30),
      .voice_list_timeout = Duration::from_secs(15),
      .speech_timeout = Duration::from_secs(15),
      .outgoing_capacity = 64,
      .max_queued_audio = 256,
  };
}

Endpoints gemini_endpoints() {
  // A std::string, since the joins below start from a literal, and two character pointers cannot
  // be added with +.
  const std::string host = kApiHost;
  return Endpoints{
      .live_websocket =
          "wss://" + host +
          "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent",
      .voices = "https://" + host + "/v1beta/voices",
      .interactions = "https://" + host + "/v1beta/interactions",
  };
}

}  // namespace quorel::gemini
