#pragma once
// The vocabulary of a live session: the three messages the program sends (setup, one audio chunk,
// end of the audio stream) and the parser of what the service sends. Pure functions: no network,
// no state, no clock. Every text written is compact JSON with the keys of each object in ascending
// byte order; audio travels as standard, padded base64 of 16-bit little-endian PCM.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/services/live.hpp"

namespace quorel::gemini {

// One thing found in a service message.
struct ServerItem {
  struct SetupComplete {
    friend bool operator==(const SetupComplete&, const SetupComplete&) = default;
  };
  // One audio part, mono 16-bit samples at 24 kHz; as the session passes it on.
  using Audio = core::SessionEvent::Audio;
  using GoAway = core::SessionEvent::GoAway;
  // The counts as the message states them; the session adds them up.
  struct Usage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t response_tokens = 0;
    friend bool operator==(const Usage&, const Usage&) = default;
  };

  using Kind = std::variant<SetupComplete, Audio, GoAway, Usage>;

  ServerItem(SetupComplete e) : kind(e) {}
  ServerItem(Audio e) : kind(std::move(e)) {}
  ServerItem(GoAway e) : kind(e) {}
  ServerItem(Usage e) : kind(e) {}

  friend bool operator==(const ServerItem&, const ServerItem&) = default;

  Kind kind;
};

// A service message that cannot be read; it carries no reason.
struct Unreadable {
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

// The items of one message, always in the order SetupComplete, Audio..., Usage, GoAway.
using ServerItems = std::expected<std::vector<ServerItem>, Unreadable>;

std::string build_setup_message(std::string_view model, const core::SessionRequest& request);
// Mono 16-bit samples at 16 kHz.
std::string build_audio_message(std::span<const std::int16_t> samples);
std::string build_stream_end_message();

ServerItems parse_server_message(std::string_view bytes);

// Little-endian pairs; a final odd byte is dropped.
std::vector<std::int16_t> pcm_bytes_to_samples(std::span<const std::uint8_t> bytes);

// Standard alphabet with padding. The decoder takes only canonical text: the right padding and
// zero trailing bits, nothing else around it.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Whether an output part's mime type is 16-bit PCM at 24 kHz ("audio/pcm;rate=24000", with any
// ASCII case and white space around the pieces).
bool is_reply_audio_type(std::string_view mime_type);

// The service's "12.5s" form, rounded to the nearest nanosecond; zero for anything unreadable,
// negative or too large.
base::Duration parse_time_left(std::string_view text);

}  // namespace quorel::gemini
