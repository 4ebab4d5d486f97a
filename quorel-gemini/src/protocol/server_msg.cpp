#include <charconv>
#include <cmath>

#include "quorel/base/json.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/protocol.hpp"

namespace quorel::gemini {

namespace {

namespace json = base::json;

constexpr std::string_view kTarget = "quorel_gemini::protocol::server_msg";

std::string_view trimmed(std::string_view s) { return base::trim_white_space(s); }

// A token count: only an integer from 0 to 2^64 - 1 counts, anything else is 0.
std::uint64_t token_count(const json::Value& usage, std::string_view key) {
  if (!usage.is_object()) return 0;
  const json::Value* v = usage.find(key);
  if (v == nullptr) return 0;
  return v->as_u64().value_or(0);
}

// The audio parts of serverContent.modelTurn.parts, appended to `items`; false when an accepted
// part cannot be decoded, which makes the whole message unreadable.
bool read_audio_parts(const json::Value& content, std::vector<ServerItem>& items) {
  if (!content.is_object()) return true;
  const json::Value* turn = content.find("modelTurn");
  if (turn == nullptr || !turn->is_object()) return true;
  const json::Value* parts = turn->find("parts");
  if (parts == nullptr || !parts->is_array()) return true;
  for (const json::Value& part : parts->items()) {
    if (!part.is_object()) continue;
    const json::Value* inline_data = part.find("inlineData");
    if (inline_data == nullptr) continue;  // text parts and the like
    std::string_view mime;
    if (inline_data->is_object()) {
      const json::Value* m = inline_data->find("mimeType");
      if (m != nullptr && m->is_string()) mime = m->string();
    }
    if (!is_reply_audio_type(mime)) {
      base::log::warn(kTarget, "gemini: ignored an output part of an unexpected type");
      continue;
    }
    const json::Value* data = inline_data->find("data");
    if (data == nullptr || !data->is_string()) return false;
    auto bytes = base64_decode(data->string());
    if (!bytes) return false;
    items.emplace_back(ServerItem::Audio{pcm_bytes_to_samples(*bytes)});
  }
  return true;
}

}  // namespace

bool is_reply_audio_type(std::string_view mime_type) {
  std::size_t semi = mime_type.find(';');
  if (!base::equals_ignore_ascii_case(trimmed(mime_type.substr(0, semi)), "audio/pcm")) {
    return false;
  }
  bool rate_seen = false;
  while (semi != std::string_view::npos) {
    const std::size_t from = semi + 1;
    semi = mime_type.find(';', from);
    const std::string_view piece = mime_type.substr(
        from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    if (!base::equals_ignore_ascii_case(trimmed(piece.substr(0, eq)), "rate")) continue;
    if (trimmed(piece.substr(eq + 1)) != "24000") return false;
    rate_seen = true;
  }
  return rate_seen;
}

base::Duration parse_time_left(std::string_view text) {
  if (text.empty() || text.back() != 's') return base::Duration::zero();
  std::string_view number = text.substr(0, text.size() - 1);
  // A leading plus is part of the decimal form; from_chars does not take it.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '-' || number.front() == '+') {
    return base::Duration::zero();
  }
  double secs = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), secs);
  if (ec != std::errc() || end != number.data() + number.size()) return base::Duration::zero();
  // 2^64 seconds and more do not fit; infinity and not-a-number fail the same test.
  if (!(secs >= 0.0 && secs < 18446744073709551616.0)) return base::Duration::zero();
  const long double whole = std::floor(static_cast<long double>(secs));
  const long double nanos = std::nearbyint((static_cast<long double>(secs) - whole) * 1e9L);
  return base::Duration(static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>(nanos));
}

ServerItems parse_server_message(std::string_view bytes) {
  auto doc = json::read(bytes);
  if (!doc || !doc->is_object()) return std::unexpected(Unreadable{});

  std::vector<ServerItem> items;
  if (doc->find("setupComplete") != nullptr) items.emplace_back(ServerItem::SetupComplete{});
  if (const json::Value* content = doc->find("serverContent")) {
    if (!read_audio_parts(*content, items)) return std::unexpected(Unreadable{});
  }
  if (const json::Value* usage = doc->find("usageMetadata")) {
    items.emplace_back(ServerItem::Usage{token_count(*usage, "promptTokenCount"),
                                         token_count(*usage, "responseTokenCount")});
  }
  if (const json::Value* go_away = doc->find("goAway")) {
    base::Duration left;
    if (go_away->is_object()) {
      const json::Value* t = go_away->find("timeLeft");
      if (t != nullptr && t->is_string()) left = parse_time_left(t->string());
    }
    items.emplace_back(ServerItem::GoAway{left});
  }
  return items;
}

}  // namespace quorel::gemini
