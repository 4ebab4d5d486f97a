/*
 * Lists the prebuilt voices page by page over REST, and offers the result as full entries, as bare
 * ids or as a plain check that the listing succeeds. The three calls share one paging loop, which
 * gets the key once and then follows page tokens until none is left, the page limit is reached or
 * the time budget is spent. The loop's token variable goes into each page's address and is
 * replaced when that page's body is parsed. The mapping from service failures to error codes is
 * also used by the voice preview.
 */
#include "quorel/gemini/voices.hpp"

#include <array>

#include "quorel/base/json.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/failure.hpp"
#include "rest_key.hpp"

namespace quorel::gemini {

namespace {

namespace json = base::json;
using core::ErrorCode;

constexpr std::string_view kTarget = "quorel_gemini::voices";
// Counts scalar values, not bytes: a field of this length can take up to 1600 bytes in UTF-8.
constexpr std::size_t kMaxFieldScalars = 400;

// The first `n` Unicode scalar values of valid UTF-8.
std::string_view first_scalars(std::string_view text, std::size_t n) {
  // The cut falls on the lead byte of the first scalar too many, so no character is split. For
  // "aéb" and n = 2 the bytes are 61 C3 A9 62, and the text is cut at index 3, before the "b".
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;  // inside a scalar
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// The first name, in the element and then in its "prompted" object, whose value is a string that
// is not blank.
std::optional<std::string> lookup(const json::Value& element,
                                  std::initializer_list<std::string_view> names) {
  const json::Value* prompted = element.find("prompted");
  const std::array<const json::Value*, 2> places = {
      &element, prompted != nullptr && prompted->is_object() ? prompted : nullptr};
  // Every name is tried in the element before "prompted" is looked at, so "displayName" outside
  // wins over "display_name" inside. A value that is blank or not a string doesn't stop the
  // search.
  for (const json::Value* place : places) {
    if (place == nullptr) continue;
    for (std::string_view name : names) {
      const json::Value* v = place->find(name);
      if (v == nullptr || !v->is_string()) continue;
      const std::string_view trimmed = base::trim_white_space(v->string());
      // Trimming comes before cutting, so leading white space doesn't use up the length limit.
      if (!trimmed.empty()) return std::string(first_scalars(trimmed, kMaxFieldScalars));
    }
  }
  return std::nullopt;
}

// Only the id is required; any other field may be absent without costing the entry.
std::optional<VoiceEntry> read_entry(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  const json::Value* id = element.find("id");
  if (id == nullptr || !id->is_string() || base::trim_white_space(id->string()).empty()) {
    return std::nullopt;
  }
  // The id is kept exactly as received, neither trimmed nor shortened, unlike the descriptive
  // fields. Trimming serves only to detect a blank one.
  return VoiceEntry{
      .id = id->string(),
      .display_name = lookup(element, {"display_name", "displayName"}),
      .language_code = lookup(element, {"language_code", "languageCode"}),
      .accent = lookup(element, {"accent"}),
      .gender = lookup(element, {"gender"}),
      .pitch = lookup(element, {"pitch"}),
      .description = lookup(element, {"description"}),
  };
}

// Extends a query that the address already has, or starts one. The token is percent-encoded
// because a raw '&' in it would begin another parameter.
std::string page_url(const std::string& voices, const std::optional<std::string>& token) {
  std::string url = voices;
  url += voices.find('?') == std::string::npos ? '?' : '&';
  url += "type=prebuilt&page_size=1000";
  if (token) url += "&page_token=" + percent_encode(*token);
  return url;
}

}  // namespace

// A missing "voices" is an empty page, but one that is not an array fails the page. Elements
// without a usable id are dropped without failing it.
std::optional<std::vector<VoiceEntry>> read_voice_page(std::string_view body,
                                                       std::optional<std::string>& next_token) {
  // The caller passes the token it has just used; clearing it first keeps a last page from leading
  // to the same request again.
  next_token.reset();
  auto page = json::read(body);
  if (!page || !page->is_object()) return std::nullopt;
  std::vector<VoiceEntry> entries;
  if (const json::Value* voices = page->find("voices")) {
    if (!voices->is_array()) return std::nullopt;
    for (const json::Value& element : voices->items()) {
      if (auto entry = read_entry(element)) entries.push_back(std::move(*entry));
    }
  }
  for (std::string_view name : {"next_page_token", "nextPageToken"}) {
    const json::Value* token = page->find(name);
    if (token == nullptr || !token->is_string()) continue;
    // The first spelling that holds a string decides. An empty string means no further page, and
    // the other spelling is then not consulted.
    if (!token->string().empty()) next_token = token->string();
    break;
  }
  return entries;
}

// There is no default label, so a compiler that checks switches over enums can point out an added
// failure. One without a case ends as Protocol.
ErrorCode rest_error_code(ServiceFailure failure) {
  using F = ServiceFailure;
  switch (failure) {
    case F::KeyMissing:
      return ErrorCode::ApiKeyMissing;
    case F::KeyRejected:
      return ErrorCode::ApiKeyRejected;
    case F::VerificationRequired:
      return ErrorCode::KeyVerificationRequired;
    case F::BillingStopped:
      return ErrorCode::BillingStopped;
    case F::Quota:
      return ErrorCode::QuotaExceeded;
    case F::Configuration:
    case F::RegionUnsupported:
    case F::ModelUnavailable:
      return ErrorCode::ConfigurationRejected;
    case F::Network:
    case F::Offline:
    case F::ServiceUnavailable:
      return ErrorCode::Network;
    case F::Inactivity:
    case F::Deadline:
    case F::Protocol:
    case F::Local:
      break;
  }
  return ErrorCode::Protocol;
}

VoiceListClient::VoiceListClient(std::shared_ptr<KeySource> key_source)
    : VoiceListClient(std::move(key_source), gemini_endpoints(), gemini_config_defaults()) {}

VoiceListClient::VoiceListClient(std::shared_ptr<KeySource> key_source, Endpoints endpoints,
                                 const GeminiConfig& config, HttpAgentOptions agent_options)
    : endpoints_(std::move(endpoints)),
      key_source_(std::move(key_source)),
      agent_(build_http_agent(config.voice_list_timeout, std::move(agent_options))) {}

// With max_pages 0 no request is sent, and the listing comes back empty and incomplete.
std::expected<VoiceListing, ErrorCode> VoiceListClient::list_voices(std::uint32_t max_pages) const {
  const base::Clock& clock = agent_.clock();
  // The clock starts before the key is fetched, so that time counts towards the budget too.
  const base::Instant start = clock.elapsed();
  auto key = api_key_header(*key_source_);
  if (!key) return std::unexpected(key.error());

  VoiceListing listing;
  std::optional<std::string> token;
  for (std::uint32_t page = 0; page < max_pages; ++page) {
    // The budget is checked between pages only; a request already under way is limited by the
    // agent's own timeout.
    if (base::since(clock.elapsed(), start) > kVoiceListBudget) {
      base::log::warn(kTarget, "gemini: voice list takes too long");
      return std::unexpected(ErrorCode::Network);
    }
    HttpRequest get;
    get.url = page_url(endpoints_.voices, token);
    // The key value is cloned because the same header is needed again for the next page.
    get.headers.push_back({key->name, key->value.clone()});
    auto answer = agent_.send(std::move(get));
    if (!answer) {
      base::log::warn(kTarget, "gemini: voice list request failed ({})",
                      download_failure_kind(answer.error()));
      return std::unexpected(ErrorCode::Network);
    }
    auto body = answer->read_body(kRestMaxBodyBytes);
    if (!body || !base::is_valid_utf8(*body)) return std::unexpected(ErrorCode::Network);
    const std::uint16_t status = answer->status();
    // A redirect is settled here as Protocol, before the service classification could choose
    // another code.
    if (status >= 300 && status <= 399) {
      base::log::warn(kTarget, "gemini: voice list redirected with status {}, not followed",
                      status);
      return std::unexpected(ErrorCode::Protocol);
    }
    if (status != 200) {
      const ServiceFailure kind = classify_service_error(status, *body);
      base::log::warn(kTarget, "gemini: voice list refused with status {} ({})", status,
                      core::service_failure_name(kind));
      return std::unexpected(rest_error_code(kind));
    }
    auto entries = read_voice_page(*body, token);
    if (!entries) return std::unexpected(ErrorCode::Protocol);
    listing.entries.insert(listing.entries.end(), std::make_move_iterator(entries->begin()),
                           std::make_move_iterator(entries->end()));
    if (!token) {
      listing.complete = true;
      return listing;
    }
  }
  // The page limit was reached while a token was still pending: this is not an error here, but
  // complete stays false and the caller decides.
  return listing;
}

// A partial list is never returned: reaching the page limit becomes Protocol.
std::expected<std::vector<VoiceEntry>, ErrorCode> VoiceListClient::voices() {
  auto listing = list_voices(kVoiceListMaxPages);
  if (!listing) return std::unexpected(listing.error());
  if (!listing->complete) {
    base::log::warn(kTarget, "gemini: voice list has too many pages");
    return std::unexpected(ErrorCode::Protocol);
  }
  return std::move(listing->entries);
}

std::expected<std::vector<std::string>, ErrorCode> VoiceListClient::voice_names() {
  auto all = voices();
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> names;
  names.reserve(all->size());
  for (VoiceEntry& v : *all) names.push_back(std::move(v.id));
  return names;
}

// One page is enough to learn whether the service answers this key, so an incomplete listing
// counts as success. A malformed page still fails.
std::expected<void, ErrorCode> VoiceListClient::check_access() {
  auto listing = list_voices(1);
  if (!listing) return std::unexpected(listing.error());
  return {};
}

}  // namespace quorel::gemini
