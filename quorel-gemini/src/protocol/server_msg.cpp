/*
 * Turns one server message into a list of items for the session. The items come in a fixed order
 * (setup complete, audio, usage, go-away), whatever the order of the keys in the JSON. Unexpected
 * shapes mostly degrade to nothing or to zero; text that is no JSON object, or reply audio that
 * cannot be decoded, makes the whole message Unreadable, and items already gathered are dropped
 * with it.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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
  // A missing level, or one of the wrong type, means no audio and not a failure, so the other
  // fields of the message are still read.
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
    // When inlineData is no object, `mime` is still empty and is refused here, so the lookup of
    // "data" below only runs on an object.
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

// Accepts PCM only with an explicit rate of 24000, ignoring case and white space around names:
// "Audio/PCM; Rate = 24000" passes, plain "audio/pcm" does not. Other parameters are skipped, and
// if the rate is repeated, each one must be 24000.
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

// Reads texts such as "12.5s" or "1.5e1s"; whatever is malformed, negative or too large gives
// zero. The value is held as significant digits plus the position of the point: "12.5s" is digits
// "125" with point 2, so 12 seconds and 500000000 nanoseconds.
base::Duration parse_time_left(std::string_view text) {
  // Read exactly, digit by digit: a double loses whole seconds beyond 2^53.
  const base::Duration zero = base::Duration::zero();
  if (text.empty() || text.back() != 's') return zero;
  std::string_view number = text.substr(0, text.size() - 1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  // The significant digits, and where the decimal point falls among them.
  std::string digits;
  // May go below zero or past the last digit: "0.05" is digits "5" with point -1, and "12e2" is
  // digits "12" with point 4. Positions outside the digits read as 0.
  std::int64_t point = 0;
  bool seen_point = false;
  std::size_t i = 0;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      if (digits.empty() && c == '0') {
        if (seen_point) --point;  // a leading zero after the point moves it
        continue;
      }
      digits.push_back(c);
      if (!seen_point) ++point;
    } else {
      break;
    }
  }
  const std::size_t mantissa_chars = i - (seen_point ? 1 : 0);
  if (mantissa_chars == 0) return zero;
  if (i < number.size()) {
    if (number[i] != 'e' && number[i] != 'E') return zero;
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    if (i == number.size()) return zero;
    std::int64_t exponent = 0;
    for (; i < number.size(); ++i) {
      if (number[i] < '0' || number[i] > '9') return zero;
      // Far beyond any duration either way; the digits only matter up to here.
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000);
    }
    // An exponent only moves the point: "1.5e1" goes from point 1 to 2, which reads as 15 seconds.
    point += negative ? -exponent : exponent;
  }
  if (digits.empty()) return zero;
  // Whole seconds: the digits before the point; 2^64 seconds and more do not fit.
  if (point > 20) return zero;
  std::uint64_t secs = 0;
  for (std::int64_t k = 0; k < point; ++k) {
    const std::uint64_t d =
        static_cast<std::size_t>(k) < digits.size()
            ? static_cast<std::uint64_t>(digits[static_cast<std::size_t>(k)] - '0')
            : 0;
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently:
    // 18446744073709551615 still fits, one more gives zero.
    if (secs > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return zero;
    secs = secs * 10 + d;
  }
  // Nanoseconds: the next nine digits, rounded to the nearest by the rest, a tie to even.
  const auto digit_at = [&](std::int64_t k) -> int {
    return k >= 0 && static_cast<std::size_t>(k) < digits.size()
               ? digits[static_cast<std::size_t>(k)] - '0'
               : 0;
  };
  std::uint64_t nanos = 0;
  for (std::int64_t k = point; k < point + 9; ++k)
    nanos = nanos * 10 + static_cast<std::uint64_t>(digit_at(k));
  const int next = digit_at(point + 9);
  bool beyond = false;
  for (std::int64_t k = std::max<std::int64_t>(point + 10, 0);
       static_cast<std::size_t>(k) < digits.size(); ++k) {
    beyond = beyond || digit_at(k) != 0;
  }
  // A tie goes to the even neighbour: 1.5 ns becomes 2 and 0.5 ns becomes 0, while any nonzero
  // digit further on makes it more than a tie and rounds up.
  if (next > 5 || (next == 5 && (beyond || nanos % 2 == 1))) ++nanos;
  // Rounding can fill up the second: "0.9999999996s" reaches 1000000000 nanoseconds and becomes
  // exactly 1 second.
  if (nanos == 1'000'000'000) {
    if (secs == std::numeric_limits<std::uint64_t>::max()) return zero;
    ++secs;
    nanos = 0;
  }
  return base::Duration(secs, static_cast<std::uint32_t>(nanos));
}

ServerItems parse_server_message(std::string_view bytes) {
  // A number beyond a double degrades like any other unreadable count.
  json::ReadOptions options;
  options.beyond_double = json::BeyondDouble::Infinite;
  auto doc = json::read(bytes, options);
  if (!doc || !doc->is_object()) return std::unexpected(Unreadable{});

  std::vector<ServerItem> items;
  // The presence of the key is enough; its value is not looked at. An object with none of the
  // known keys gives an empty list, not Unreadable.
  if (doc->find("setupComplete") != nullptr) items.emplace_back(ServerItem::SetupComplete{});
  if (const json::Value* content = doc->find("serverContent")) {
    if (!read_audio_parts(*content, items)) return std::unexpected(Unreadable{});
  }
  if (const json::Value* usage = doc->find("usageMetadata")) {
    items.emplace_back(ServerItem::Usage{token_count(*usage, "promptTokenCount"),
                                         token_count(*usage, "responseTokenCount")});
  }
  if (const json::Value* go_away = doc->find("goAway")) {
    // The notice itself matters more than its time, so a GoAway item is added even when timeLeft
    // is missing or is no string.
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
