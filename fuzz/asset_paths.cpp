// Requests of the page scheme, as an address and as a web view's request path, over the tests'
// small page build. Whatever the path, the answer is an embedded asset (its own bytes, with a
// page's nonces filled in) or the single page, and a request nothing answers is a bare 404.

#include <algorithm>
#include <string>

#include "fuzz_check.hpp"
#include "quorel/desktop/config/generated_context.hpp"
#include "quorel/shell/assets.hpp"

namespace quorel::desktop::config::testing {
shell::AssetSet fixture_assets();
}

namespace {

namespace shell = quorel::shell;
using quorel::fuzz::require;

const shell::AssetSet& assets() {
  static const shell::AssetSet set = quorel::desktop::config::testing::fixture_assets();
  return set;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The answer is one of the set's files, as the set holds it.
void check_served(const std::string& key, const std::vector<std::uint8_t>& body) {
  const auto stored = assets().get(key);
  require(stored.has_value(), "only an embedded asset is served");
  if (!key.ends_with(".html")) {
    require(body == *stored, "an asset is served as it is embedded");
    return;
  }
  const std::string page(body.begin(), body.end());
  require(!contains(page, shell::kScriptNoncePlaceholder) &&
              !contains(page, shell::kStyleNoncePlaceholder),
          "a page is served with its nonces filled in");
  const std::string original(stored->begin(), stored->end());
  if (!contains(original, "__QUOREL_")) require(page == original, "a page is served as embedded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = quorel::fuzz::as_text(data, size);
  const auto nonce = [] { return std::uint64_t{0x0123456789abcdef}; };

  const std::string address = std::string(shell::kPageOrigin) + std::string(path);
  const auto served =
      shell::serve_asset(assets(), quorel::desktop::config::kProductionPolicy, address, nonce);
  // The fixture has its single page, so every request is answered.
  require(served.has_value(), "a request is answered by an asset or the single page");
  check_served(served->key, served->body);
  require(served->header("Content-Type") == shell::content_type_for(served->key),
          "the type is the asset's");

  // The same path as the web view hands it over.
  const auto responder =
      shell::asset_responder(assets(), std::string(quorel::desktop::config::kProductionPolicy));
  const auto answer = responder({std::string(path)});
  require(answer.status == 200, "the web view's request is answered");
  const auto type = std::find_if(answer.headers.begin(), answer.headers.end(),
                                 [](const auto& h) { return h.first == "Content-Type"; });
  require(type != answer.headers.end(), "with a type");

  // Any other text as an address: an asset, the single page, or nothing at all.
  if (const auto other =
          shell::serve_asset(assets(), quorel::desktop::config::kProductionPolicy, path, nonce)) {
    check_served(other->key, other->body);
  }
  return 0;
}
