#pragma once
// The service client's fixed configuration and addresses, built in code; nothing here is a user
// setting.

#include <cstdint>
#include <optional>
#include <string>

#include "quorel/base/time.hpp"

namespace quorel::gemini {

struct GeminiConfig {
  std::string live_model;    // model named in the setup (a connector's model slot overrides it)
  std::string speech_model;  // model named in every voice preview request
  base::Duration connect_timeout;     // TLS websocket connection, upgrade included
  base::Duration setup_timeout;       // setup message sent until its acknowledgement
  base::Duration close_timeout;       // closing handshake, and reading the rest after a close
  base::Duration send_timeout;        // each websocket send
  base::Duration silence_timeout;     // first send after the last service message until the next
  base::Duration voice_list_timeout;  // each HTTP exchange of the voice list
  base::Duration speech_timeout;      // each HTTP exchange of the voice preview
  std::uint64_t outgoing_capacity;    // places in a session's outgoing audio queue (at least 1)
  std::uint64_t max_queued_audio;     // received audio blocks waiting for the engine (at least 1)

  friend bool operator==(const GeminiConfig&, const GeminiConfig&) = default;
};

struct Endpoints {
  std::string live_websocket;
  std::string voices;
  std::optional<std::string> interactions;  // absent: the voice preview refuses every request

  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// The one public host of the service for both the live websocket and the REST methods.
inline constexpr const char* kApiHost = "generativelanguage.googleapis.com";

GeminiConfig gemini_config_defaults();
Endpoints gemini_endpoints();

}  // namespace quorel::gemini
