/*
 * Serves embedded, Brotli-packed page files as responses with headers. An address is cut down to a
 * path, the path is tried against the asset set under several names, and the first hit is unpacked
 * to its recorded size. HTML pages also get fresh nonces in place of their placeholders, and their
 * Content-Security-Policy header is built from the same numbers and the stored hashes, so page and
 * header must come from one call. asset_responder wraps this as a callback for the desktop and
 * turns a miss into a 404.
 */
#include "quorel/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <random>

#include "quorel/base/log.hpp"

namespace quorel::shell {
namespace {

constexpr std::string_view kLogTarget = "quorel_shell::assets";

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape that is not two hex digits stays as written.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // i + 2 must still be inside the text, so a cut-off escape at the end is copied as it is. For
    // %41 the digits give 4 * 16 + 1 = 65, the letter A.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Takes a policy apart at semicolons and blanks: "img-src 'self' data:;" gives the name img-src
// with two sources. Empty parts are left out, and names keep their case and order.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    std::size_t end = policy.find(';');
    std::string_view part = policy.substr(0, end);
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < part.size() && part[j] != ' ' && part[j] != '\t') ++j;
      if (j > i) {
        std::string token(part.substr(i, j - i));
        if (d.name.empty()) {
          d.name = std::move(token);
        } else {
          d.sources.push_back(std::move(token));
        }
      }
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
  }
  return out;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Replaces every placeholder in `page` by a fresh number; gives the numbers used.
std::vector<std::uint64_t> fill_nonces(std::string& page, std::string_view placeholder,
                                       const NonceSource& nonce) {
  std::vector<std::uint64_t> used;
  std::size_t at = 0;
  // The placeholder must not be empty: it would be found at each step while the page grows, and
  // the loop would not end.
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    std::uint64_t n = nonce();
    std::string text = std::to_string(n);
    page.replace(at, placeholder.size(), text);
    at += text.size();
    used.push_back(n);
  }
  return used;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::uint64_t>& nonces, const std::vector<CspHash>& hashes,
                 CspHashKind kind) {
  std::vector<std::string> extra;
  for (std::uint64_t n : nonces) extra.push_back("'nonce-" + std::to_string(n) + "'");
  for (const CspHash& h : hashes) {
    if (h.kind == kind) extra.emplace_back(h.source);
  }
  if (extra.empty()) return;
  // Takes the first directive of that name, which is the one that counts in CSP when a name is
  // repeated.
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  // A script-src or style-src takes the place of default-src, so a new directive holding nothing
  // but nonces and hashes would shut out the application's own files.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  it->sources.insert(it->sources.end(), extra.begin(), extra.end());
}

}  // namespace

const EmbeddedAsset* AssetSet::find(std::string_view key) const {
  // Binary search: entries_ must be sorted by key in ascending order, or assets that exist are not
  // found.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetSet::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decode_capped(entry->stored, entry->decoded_size);
}

std::vector<CspHash> AssetSet::page_hashes(std::string_view page) const {
  // Hashes that hold for all pages come first, then those of this page; page must be spelled like
  // the asset key, with its leading slash.
  std::vector<CspHash> out(global_.begin(), global_.end());
  for (const PageHashes& p : pages_) {
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

// Unpacks a stream that must yield exactly decoded_size bytes; anything shorter, longer, damaged
// or followed by extra input gives no value. With 100 recorded, a stream of 60 ends with avail_out
// at 40 and is refused.
std::optional<std::vector<std::uint8_t>> decode_capped(std::span<const std::uint8_t> stored,
                                                       std::size_t decoded_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out(decoded_size);
  // One spare byte: a stream that writes into it is longer than recorded.
  std::uint8_t spare = 0;
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  std::uint8_t* next_out = out.data();
  std::size_t avail_out = out.size();
  bool in_spare = false;
  for (;;) {
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_spare || avail_out != 0 || avail_in != 0) return std::nullopt;
      return out;
    }
    // The buffer is full but the decoder asks for more room. It gets the spare byte once; a stream
    // that then ends is still refused, through in_spare.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && !in_spare) {
      in_spare = true;
      next_out = &spare;
      avail_out = 1;
      continue;
    }
    // An error, input that ends early, or output past the recorded size.
    return std::nullopt;
  }
}

std::optional<std::string_view> ServedAsset::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::uint64_t random_nonce() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  return engine();
}

// /a%20b/?x=1 behind the origin becomes /a%20b/, then /a%20b, then "a b". Decoding comes after the
// cut, so an escaped question mark stays part of the name. An address of another origin gives an
// empty path.
std::string asset_path(std::string_view address) {
  std::string_view rest;
  if (address.starts_with(kPageOrigin)) {
    rest = address.substr(kPageOrigin.size());
    // The origin must end here; a longer host that merely begins with the same text is treated as
    // foreign.
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') rest = {};
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = percent_decode(rest);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".json", "application/json"}, {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ico", "image/x-icon"},      {".webp", "image/webp"},       {".txt", "text/plain"},
      {".map", "application/json"},  {".wasm", "application/wasm"},
  };
  // Matches by case-sensitive suffix: app.js.map ends in .map and gives application/json.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(key, ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetSet& assets, std::string_view policy,
                                       std::string_view address, const NonceSource& nonce) {
  std::string path = asset_path(address);
  if (path.empty()) path = "index.html";
  // For docs the keys tried are /docs, /docs.html, /docs/index.html and /index.html, so an address
  // that matches no file still gets the start page if there is one.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};

  std::optional<std::vector<std::uint8_t>> body;
  std::string key;
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    key = "/" + candidates[i];
    body = assets.get(key);
    if (body) break;
    if (i + 1 < std::size(candidates)) {
      base::log::debug(kLogTarget, "asset {} not found, trying {}", candidates[i],
                       candidates[i + 1]);
    }
  }
  if (!body) {
    base::log::error(kLogTarget, "asset not found: {}", path);
    return std::nullopt;
  }

  ServedAsset response;
  response.key = key;
  response.headers.emplace_back("Content-Type", std::string(content_type_for(key)));
  if (ends_with(key, ".html")) {
    std::string page(body->begin(), body->end());
    std::vector<std::uint64_t> script_nonces = fill_nonces(page, kScriptNoncePlaceholder, nonce);
    std::vector<std::uint64_t> style_nonces = fill_nonces(page, kStyleNoncePlaceholder, nonce);
    std::vector<CspHash> hashes = assets.page_hashes(key);
    std::vector<Directive> directives = split_policy(policy);
    add_sources(directives, "script-src", script_nonces, hashes, CspHashKind::script);
    add_sources(directives, "style-src", style_nonces, hashes, CspHashKind::style);
    response.headers.emplace_back("Content-Security-Policy", join_policy(directives));
    body->assign(page.begin(), page.end());
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  response.body = std::move(*body);
  return response;
}

platform::desktop::AssetResponder asset_responder(AssetSet assets, std::string policy) {
  return [assets, policy = std::move(policy)](const platform::desktop::AssetRequest& request) {
    platform::desktop::AssetResponse response;
    // The origin is put in front because asset_path turns an address without it into an empty
    // path.
    std::optional<ServedAsset> served =
        serve_asset(assets, policy, std::string(kPageOrigin) + request.path);
    if (!served) {
      response.status = 404;
      return response;
    }
    response.status = served->status;
    response.headers = std::move(served->headers);
    response.body = std::move(served->body);
    return response;
  };
}

}  // namespace quorel::shell
