// A JSON reader for the one call that carries a key. The general reader keeps strings in its
// lexer's buffers and in its values, which are freed as they are; this one reads the text in
// place, decodes the key straight into SecretBytes and keeps nothing else of a string but the
// slot's name. What it refuses, it hands to the general reader as a small stand-in object made
// of values that cannot be a key, so that both word their refusals alike; a text it cannot read
// at all it sorts into the general reader's kinds of failure, which name the reason.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "quorel/base/json.hpp"
#include "quorel/base/secret_bytes.hpp"
#include "quorel/base/text.hpp"
#include "quorel/desktop/commands/api_key.hpp"

namespace quorel::desktop {

namespace {

constexpr std::size_t kMaxDepth = 512;  // as the general reader

enum class Found : std::uint8_t { Absent, String, Object, Array, Scalar };

struct Member {
  Found found = Found::Absent;
  base::SecretBytes text;   // a string's decoded bytes
  std::string_view scalar;  // a number or literal as written (never a key's bytes)
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Why `read` failed, in the general reader's kinds.
  base::json::ReadErrorKind failure() const { return failure_; }

  // The whole text is one JSON value. `slot` and `key` get the last members of those names when
  // it is an object; `is_object` tells whether it was.
  bool read(Member& slot, Member& key, bool& is_object) {
    ws();
    is_object = peek() == '{';
    if (is_object) {
      if (!object_members(slot, key)) return false;
    } else if (!value(0)) {
      return false;
    }
    ws();
    return i_ == s_.size();
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }

  bool object_members(Member& slot, Member& key) {
    ++i_;  // '{'
    ws();
    if (eat('}')) return true;
    base::SecretBytes name;
    for (;;) {
      ws();
      name.wipe();
      if (!string(&name)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      Member* into = name.text() == "slot" ? &slot : name.text() == "key" ? &key : nullptr;
      if (into == nullptr) {
        if (!value(1)) return false;
      } else if (!member_value(*into)) {
        return false;
      }
      ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool member_value(Member& m) {
    m.text.wipe();
    m.scalar = {};
    const std::size_t start = i_;
    switch (peek()) {
      case '"':
        m.found = Found::String;
        return string(&m.text);
      case '{':
        m.found = Found::Object;
        return value(1);
      case '[':
        m.found = Found::Array;
        return value(1);
      default:
        m.found = Found::Scalar;
        if (!value(1)) return false;
        m.scalar = s_.substr(start, i_ - start);
        return true;
    }
  }

  bool too_deep() {
    failure_ = base::json::ReadErrorKind::TooDeep;
    return false;
  }

  // `depth` containers are open around the value, as the general reader counts them.
  bool value(std::size_t depth) {
    switch (peek()) {
      case '"':
        return string(nullptr);
      case '{': {
        if (depth >= kMaxDepth) return too_deep();
        ++i_;
        ws();
        if (eat('}')) return true;
        for (;;) {
          ws();
          if (!string(nullptr)) return false;
          ws();
          if (!eat(':')) return false;
          ws();
          if (!value(depth + 1)) return false;
          ws();
          if (eat('}')) return true;
          if (!eat(',')) return false;
        }
      }
      case '[': {
        if (depth >= kMaxDepth) return too_deep();
        ++i_;
        ws();
        if (eat(']')) return true;
        for (;;) {
          ws();
          if (!value(depth + 1)) return false;
          ws();
          if (eat(']')) return true;
          if (!eat(',')) return false;
        }
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = i_;
    while (peek() >= '0' && peek() <= '9') ++i_;
    return i_ > start;
  }

  bool number() {
    const std::size_t start = i_;
    eat('-');
    if (eat('0')) {
      if (peek() >= '0' && peek() <= '9') return false;
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    // Beyond a double, as the general reader finds it (a number is never a key's bytes).
    const std::string text(s_.substr(start, i_ - start));
    if (std::isinf(std::strtod(text.c_str(), nullptr))) {
      failure_ = base::json::ReadErrorKind::NumberOutOfRange;
      return false;
    }
    return true;
  }

  static void put_utf8(base::SecretBytes* out, char32_t c) {
    if (out == nullptr) return;
    char units[4];
    const std::size_t n = base::encode_utf8(c, units);
    for (std::size_t k = 0; k < n; ++k) out->push_back(static_cast<std::uint8_t>(units[k]));
    base::secure_zero(units, sizeof units);
  }

  std::optional<char32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  // One escape after the backslash.
  bool escape(base::SecretBytes* out) {
    const char c = peek();
    ++i_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        put_utf8(out, static_cast<char32_t>(c));
        return true;
      case 'b':
        put_utf8(out, '\b');
        return true;
      case 'f':
        put_utf8(out, '\f');
        return true;
      case 'n':
        put_utf8(out, '\n');
        return true;
      case 'r':
        put_utf8(out, '\r');
        return true;
      case 't':
        put_utf8(out, '\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    auto unit = hex4();
    if (!unit) return false;
    char32_t c32 = *unit;
    if (c32 >= 0xDC00 && c32 <= 0xDFFF) return false;  // a low half alone
    if (c32 >= 0xD800 && c32 <= 0xDBFF) {
      if (!literal("\\u")) return false;
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      c32 = 0x10000 + ((c32 - 0xD800) << 10) + (*low - 0xDC00);
    }
    put_utf8(out, c32);
    return true;
  }

  // One UTF-8 sequence as written, checked (no overlong form, no surrogate, at most U+10FFFF).
  bool utf8_sequence(base::SecretBytes* out) {
    const std::size_t start = i_;
    bool valid = false;
    (void)base::decode_utf8(s_, i_, &valid);
    if (!valid) return false;
    if (out != nullptr) {
      for (std::size_t k = start; k < i_; ++k) out->push_back(static_cast<std::uint8_t>(s_[k]));
    }
    return true;
  }

  // A string; its decoded bytes go to `out` when given.
  bool string(base::SecretBytes* out) {
    if (!eat('"')) return false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        ++i_;
        if (!escape(out)) return false;
      } else if (b < 0x80) {
        if (out != nullptr) out->push_back(b);
        ++i_;
      } else if (!utf8_sequence(out)) {
        return false;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  base::json::ReadErrorKind failure_ = base::json::ReadErrorKind::Syntax;
};

// How the stand-in object shows a member: a string by an empty one (or the slot's name when it is
// one), a container by an empty one, a number or literal as written.
void stand_in(std::string& out, std::string_view name, const Member& m, bool slot) {
  if (m.found == Found::Absent) return;
  if (out.size() > 1) out += ',';
  out += '"';
  out += name;
  out += "\":";
  switch (m.found) {
    case Found::String:
      out += slot && (m.text.text() == "free" || m.text.text() == "paid")
                 ? "\"" + std::string(m.text.text()) + "\""
                 : std::string("\"\"");
      break;
    case Found::Object:
      out += "{}";
      break;
    case Found::Array:
      out += "[]";
      break;
    default:
      out += m.scalar;
      break;
  }
}

// What the general reader refuses before it parses; none when it goes on to parse.
std::optional<base::json::ReadErrorKind> refused_before_parsing(std::string_view json) {
  if (base::json::starts_with_bom(json)) return base::json::ReadErrorKind::ByteOrderMark;
  if (json.find('\0') != std::string_view::npos) return base::json::ReadErrorKind::Syntax;
  return std::nullopt;
}

// An unreadable text refuses the first argument read, the slot, as the general reader does.
ArgumentRefusal unreadable_refusal(base::json::ReadErrorKind kind) {
  return api_key_slot_from_args(Arguments::unreadable(unreadable_reason(kind))).error();
}

}  // namespace

ArgResult<KeyArguments> read_key_arguments(std::string_view json) {
  Member slot;
  Member key;
  bool is_object = false;
  Reader reader(json);
  std::optional<base::json::ReadErrorKind> failure = refused_before_parsing(json);
  if (!failure && !reader.read(slot, key, is_object)) failure = reader.failure();
  if (failure) return std::unexpected(unreadable_refusal(*failure));
  std::string stand = "[]";
  if (is_object) {
    stand = "{";
    stand_in(stand, "slot", slot, true);
    stand_in(stand, "key", key, false);
    stand += '}';
  }
  const auto value = base::json::read(stand);
  if (!value) return std::unexpected(unreadable_refusal(value.error().kind));
  const Arguments args(*value);
  auto read_slot = api_key_slot_from_args(args);
  if (!read_slot) return std::unexpected(std::move(read_slot.error()));
  if (auto text = args.text("key"); !text) return std::unexpected(std::move(text.error()));
  return KeyArguments{*read_slot, std::move(key.text)};
}

}  // namespace quorel::desktop
