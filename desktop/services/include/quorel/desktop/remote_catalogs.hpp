#pragma once
// Where the remote catalog files live: a raw-file host serving the publisher's repository. The
// host and the account are deployment values; the paths below them are fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/base/time.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kRawFileHost = "https://raw.githubusercontent.com";
inline constexpr std::string_view kPublisherAccount = "quorel-app";

inline constexpr std::string_view kLanguagesPath = "/quorel/main/data/languages.json";
inline constexpr std::string_view kModelPath = "/quorel/main/data/model.json";

// Each download's whole exchange.
inline constexpr base::Duration kCatalogDownloadTimeout = base::Duration::from_secs(5);

// The host, "/", the account and the path.
inline std::string remote_catalog_url(std::string_view host, std::string_view path) {
  std::string url(host);
  url += '/';
  url += kPublisherAccount;
  url += path;
  return url;
}

// Which copy a service starts with: the cached one unless the shipped one is strictly newer.
// "retrieved" texts compare byte by byte, which for YYYY-MM-DD is date order; a tie goes to the
// cache.
enum class StartCopy : std::uint8_t { None, Shipped, Cached };

template <class Document>
StartCopy start_copy(const std::optional<Document>& shipped,
                     const std::optional<Document>& cached) {
  if (cached && (!shipped || shipped->retrieved.compare(cached->retrieved) <= 0)) {
    return StartCopy::Cached;
  }
  return shipped ? StartCopy::Shipped : StartCopy::None;
}

}  // namespace quorel::desktop
