#pragma once
// Turning what the service said into a ServiceFailure: an HTTP answer (a refused websocket
// upgrade or a REST call) and a websocket close frame. Both look only for a few fixed words in the
// service's text, after folding ASCII capitals; non-ASCII letters are left as they are.

#include <cstdint>
#include <string_view>

#include "quorel/core/services/live.hpp"

namespace quorel::gemini {

using core::ServiceFailure;

ServiceFailure classify_service_error(std::uint16_t status, std::string_view text);

// `ready`: whether the service had acknowledged the setup when the frame arrived.
ServiceFailure classify_close_reason(std::uint16_t code, std::string_view reason, bool ready);

}  // namespace quorel::gemini
