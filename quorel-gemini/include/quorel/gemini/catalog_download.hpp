#pragma once
// One small remote catalog file (the language catalog, the translation model file) fetched as
// text for the desktop's catalog services, which check, cache and adopt it themselves.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "quorel/core/error_code.hpp"
#include "quorel/gemini/http_agent.hpp"

namespace quorel::gemini {

// The most a catalog document may hold.
inline constexpr std::size_t kCatalogMaxBytes = 65536;

struct CatalogRequest {
  std::string url;         // https
  std::string_view label;  // names the catalog in log records ("languages", "model")
  HttpAgent agent;
};

// Blocks for at most the agent's time limit. Fails with `network` (no answer, a status of 500 or
// more, a body that cannot be read) or `protocol` (any other status but 200, a document too
// large), and logs why at Info.
std::expected<std::string, core::ErrorCode> download_catalog(const CatalogRequest& request);

}  // namespace quorel::gemini
