#pragma once

#include <expected>

#include "quorel/core/error_code.hpp"
#include "quorel/gemini/http_agent.hpp"
#include "quorel/gemini/key_source.hpp"

namespace quorel::gemini {

// One read of the key, made into the "x-goog-api-key" header: the key source's own error, or
// api_key_missing without a key, or api_key_rejected for a key that cannot be a header value.
// The read copy is wiped at once.
std::expected<HttpHeader, core::ErrorCode> api_key_header(KeySource& source);

}  // namespace quorel::gemini
