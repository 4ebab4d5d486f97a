// The classification of what the service said: the status and body of a refused upgrade (or a
// REST answer), and a websocket close frame. Checked against the tables, written here a second
// time. Input: two bytes of status or close code, one byte for "ready", then the text.

#include "fuzz_check.hpp"
#include "service_tables.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/failure.hpp"
#include "quorel/gemini/transport.hpp"

namespace {

using quorel::fuzz::expected_service_error;
using quorel::fuzz::folded;
using quorel::fuzz::require;
using F = quorel::core::ServiceFailure;

F expected_close(std::uint16_t code, std::string_view reason, bool ready) {
  const std::string t = folded(reason);
  const auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  switch (code) {
    case 1000: case 1001: case 1006: case 1012: case 1014: return F::Network;
    case 1007:
      if (has("api key")) return F::KeyRejected;
      if (has("setup message must only be sent once")) return F::Protocol;
      if (has("setup.model")) return F::ModelUnavailable;
      return F::Configuration;
    case 1008:
      if (has("free_tier_verification_required") || has("must be verified")) {
        return F::VerificationRequired;
      }
      if (has("inactivity")) return F::Inactivity;
      if (has("goaway")) return F::Deadline;
      if (ready || has("api key")) return has("api key") ? F::KeyRejected : F::Protocol;
      if (!has("model")) return F::RegionUnsupported;
      if (has("location") || has("region") || has("country")) return F::RegionUnsupported;
      return F::ModelUnavailable;
    case 1011: return has("resource_exhausted") || has("quota") ? F::Quota : F::ServiceUnavailable;
    case 1013: return F::ServiceUnavailable;
    default: return F::Protocol;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gemini = quorel::gemini;
  if (size < 3) return 0;
  const auto number = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const bool ready = (data[2] & 1) != 0;
  const std::string_view text = quorel::fuzz::as_text(data + 3, size - 3);

  require(gemini::classify_service_error(number, text) == expected_service_error(number, text),
          "an HTTP answer classifies by the table");
  require(gemini::classify_close_reason(number, text, ready) == expected_close(number, text, ready),
          "a close frame classifies by the table");
  // A refused upgrade: its body is read as UTF-8, each bad sequence replaced.
  const gemini::ConnectError refused{gemini::ConnectError::Refused{number, std::string(text)}};
  require(gemini::classify_connect_error(refused) ==
              expected_service_error(number, quorel::base::utf8_lossy(text)),
          "a refused upgrade classifies on its repaired body");
  return 0;
}
