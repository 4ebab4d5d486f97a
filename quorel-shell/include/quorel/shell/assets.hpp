#pragma once
// The embedded web assets and the serving rules of the "quorel" scheme: an address goes in, a
// status, headers and body come out. Nothing here touches a window or the system, so the rules are
// tested as a plain function; each desktop only hands the answer to its web view.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::shell {

// Our page origin and the scheme the desktops register for it.
inline constexpr std::string_view kAssetScheme = "quorel";
inline constexpr std::string_view kPageOrigin = "quorel://app";
// Written into a page by the page build; each one becomes a fresh nonce when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUOREL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUOREL_STYLE_NONCE__";

// One file of the page build: its key ("/index.html"), one complete Brotli stream of it, and the
// size the stream decodes to.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
  std::size_t decoded_size = 0;
};

enum class CspHashKind : std::uint8_t { script, style };

struct CspHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view source;  // "'sha256-…'"
};

// The set as the generator writes it: entries sorted by key (byte order), the hashes every page
// gets, and per page any hashes of its own (none in our build).
struct PageHashes {
  std::string_view page;
  std::span<const CspHash> hashes;
};

class AssetSet {
 public:
  AssetSet() = default;
  AssetSet(std::span<const EmbeddedAsset> entries, std::span<const CspHash> global_hashes,
           std::span<const PageHashes> page_hashes = {})
      : entries_(entries), global_(global_hashes), pages_(page_hashes) {}

  // The entry under exactly this key, or null.
  const EmbeddedAsset* find(std::string_view key) const;
  // The decoded bytes, or nothing for an unknown key or a stream that does not decode to exactly
  // its recorded size. Every call decodes again.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // The global hashes followed by those of `page`.
  std::vector<CspHash> page_hashes(std::string_view page) const;

 private:
  std::span<const EmbeddedAsset> entries_;
  std::span<const CspHash> global_;
  std::span<const PageHashes> pages_;
};

// Brotli-decodes `stored`, refusing to produce more than `decoded_size` bytes; nothing when the
// stream fails or ends at another size.
std::optional<std::vector<std::uint8_t>> decode_capped(std::span<const std::uint8_t> stored,
                                                       std::size_t decoded_size);

struct ServedAsset {
  std::uint16_t status = 200;
  std::string key;  // the asset that answered
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  // The value of `name` (exact), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Source of nonces for the served policy; fresh random numbers unless a test gives its own.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();

// The path the rules look up for an address: our origin's rest without query or fragment, one
// trailing "/" and the leading "/" dropped, percent-decoded; empty for "index.html". Any other
// address counts as empty.
std::string asset_path(std::string_view address);

// Answers one request of the scheme: the path itself, then with ".html", then with "/index.html",
// then "index.html"; nothing when all four miss (logged as an error). An ".html" answer carries
// `policy` with the page's nonces and hashes as "Content-Security-Policy".
std::optional<ServedAsset> serve_asset(const AssetSet& assets, std::string_view policy,
                                       std::string_view address,
                                       const NonceSource& nonce = random_nonce);

// The desktop's responder over `serve_asset`: a request's path is taken under our origin; a
// request nothing answers is a 404 without a body.
platform::desktop::AssetResponder asset_responder(AssetSet assets, std::string policy);

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace quorel::shell
