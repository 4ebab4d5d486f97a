/*
 * Fetches one document with a single blocking GET and returns its body only when the status is
 * 200, the size is within the cap and the bytes are valid UTF-8. Each failure is logged under the
 * request's label and reduced to Network or Protocol.
 */
#include "quorel/gemini/catalog_download.hpp"

#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"

namespace quorel::gemini {

namespace {

constexpr std::string_view kTarget = "quorel_gemini::catalog_download";

}  // namespace

std::expected<std::string, core::ErrorCode> download_catalog(const CatalogRequest& request) {
  using core::ErrorCode;
  HttpRequest get;
  get.url = request.url;
  auto answer = request.agent.send(std::move(get));
  if (!answer) {
    base::log::info(kTarget, "{}: download failed ({})", request.label,
                    download_failure_kind(answer.error()));
    return std::unexpected(ErrorCode::Network);
  }
  const std::uint16_t status = answer->status();
  if (status != 200) {
    base::log::info(kTarget, "{}: download answered with status {}", request.label, status);
    // A 503 becomes Network, while a 404, or even a 204, becomes Protocol.
    return std::unexpected(status >= 500 ? ErrorCode::Network : ErrorCode::Protocol);
  }
  auto body = answer->read_body(kCatalogMaxBytes);
  if (!body && body.error().kind == BodyError::Kind::TooLarge) {
    base::log::info(kTarget, "{}: downloaded document too large", request.label);
    return std::unexpected(ErrorCode::Protocol);
  }
  // Oversized bodies have already returned, so what remains is a failed read, which carries its
  // own cause, or invalid UTF-8, which has none and is logged as Other.
  if (!body || !base::is_valid_utf8(*body)) {
    const HttpFailure cause = body ? HttpFailure::Other : body.error().cause;
    base::log::info(kTarget, "{}: download failed ({})", request.label,
                    download_failure_kind(cause));
    return std::unexpected(ErrorCode::Network);
  }
  return std::move(*body);
}

}  // namespace quorel::gemini
