/*
 * Builds the key header behind three checks, each ending early with its own error.
 */
#include "rest_key.hpp"

namespace quorel::gemini {

std::expected<HttpHeader, core::ErrorCode> api_key_header(KeySource& source) {
  auto key = source.read_key();
  if (!key) return std::unexpected(key.error());
  // The read itself worked here, yet the source may hold no key.
  if (!key->has_value()) return std::unexpected(core::ErrorCode::ApiKeyMissing);
  base::SecretBytes value = std::move(**key);
  if (!is_header_key_text(value.bytes())) return std::unexpected(core::ErrorCode::ApiKeyRejected);
  return HttpHeader{"x-goog-api-key", std::move(value)};
}

}  // namespace quorel::gemini
