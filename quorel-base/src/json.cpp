/*
 * Writes JSON trees as text and reads JSON text into Value trees. Writing goes from the to_*_text
 * functions through the recursive write_value, which hands strings to append_escaped and numbers
 * to append_number. Reading starts in read(), which refuses stray marks and NUL bytes, may blank
 * numbers too large for a double, and then lets nlohmann-json's event parser drive a TreeBuilder.
 * The blanking pass and the builder count number tokens in the same order, and that shared count
 * puts each original text back. Unlike an nlohmann tree, a Value keeps duplicate keys and number
 * text, and to_json() gives both up.
 */
#include "quorel/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "quorel/base/text.hpp"

namespace quorel::base::json {

// ---- writing -------------------------------------------------------------------------------------

namespace {

// Quotes s and escapes what JSON requires: the quote, the backslash and the control characters
// below 0x20. The output is valid UTF-8 even when s is not, because bad sequences are replaced.
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      // Non-ASCII goes out as written; invalid sequences become U+FFFD.
      const std::size_t at = pos;
      bool ok;
      // decode_utf8 moves pos past the whole sequence, or past the bad part of it, so the loop
      // makes progress either way and `at` still marks where the copy starts.
      const char32_t scalar = decode_utf8(s, pos, &ok);
      if (ok) {
        out.append(s.substr(at, pos - at));
      } else {
        append_utf8(out, scalar);
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

template <class J>
void append_number(std::string& out, const J& v) {
  // The unsigned test has to come first, because is_number_integer() is true for unsigned values
  // too. Read as int64, a value above INT64_MAX would come out negative.
  if (v.is_number_unsigned()) {
    out += std::to_string(v.template get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    out += std::to_string(v.template get<std::int64_t>());
  } else {
    out += shortest_f64(v.template get<double>());
  }
}

template <class J>
void write_value(std::string& out, const J& v, int indent, int depth) {
  const auto newline = [&](int d) {
    if (indent < 0) return;
    out.push_back('\n');
    // With an indent of 2, a value at depth 3 starts after 6 spaces.
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      append_number(out, v);
      return;
    case nlohmann::json::value_t::string:
      append_escaped(out, v.template get_ref<const std::string&>());
      return;
    // JSON has no form for raw bytes, so a binary value is written as null.
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::array: {
      // Returning early keeps an empty container on one line; the code below would put a line
      // break between the brackets.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        append_escaped(out, it.key());
        out += indent < 0 ? ":" : ": ";
        write_value(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
  }
}

template <class F>
std::string shortest(F v) {
  // NaN and the infinities have no JSON number form.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  const std::size_t e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // The exponent as its shortest decimal text: no plus sign, no leading zeros.
  std::size_t digits = e + 1;
  if (s[digits] == '+') {
    s.erase(digits, 1);
  } else if (s[digits] == '-') {
    ++digits;
  }
  // For "1e05" digits is 2 and first is 3, so one zero goes and "1e5" remains. If the exponent
  // were all zeros, first would be npos, and the min with the last index keeps one digit.
  const std::size_t first = s.find_first_not_of('0', digits);
  s.erase(digits, std::min(first, s.size() - 1) - digits);
  return s;
}

}  // namespace

// File form: two spaces per level, members in the order the tree holds them, and a newline at the
// end.
std::string to_file_text(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  out.push_back('\n');
  return out;
}

std::string to_compact_text(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string to_compact_text(const OrderedJson& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string shortest_f64(double v) { return shortest(v); }
std::string shortest_f32(float v) { return shortest(v); }

// Goes through the float's shortest decimal text instead of widening it. A plain conversion of
// 0.1f would give the double 0.10000000149011612, while parsing "0.1" gives 0.1, which is then
// written as such. Non-finite input becomes null.
OrderedJson f32_number(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

OrderedJson f64_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// ---- values -------------------------------------------------------------------------------------

Value Value::make_bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}
Value Value::make_number(Number n) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = std::move(n);
  return v;
}
Value Value::make_string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.string_ = std::move(s);
  return v;
}
Value Value::make_array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}
Value Value::make_object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

// Searches from the back, so the last of several equal keys wins, as it does in to_json(). The
// pointer refers into this Value and lasts no longer than its members do. A missing key gives
// nullptr.
const Value* Value::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

std::size_t Value::count(std::string_view key) const {
  std::size_t n = 0;
  for (const auto& m : members_) n += m.first == key ? 1 : 0;
  return n;
}

// Compares this object's own keys pair by pair, so the cost grows with the square of the member
// count. Nested objects are left to has_duplicate_keys_anywhere().
bool Value::has_duplicate_keys() const {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    for (std::size_t j = i + 1; j < members_.size(); ++j) {
      if (members_[i].first == members_[j].first) return true;
    }
  }
  return false;
}

// Checks this level first, then descends into both members and items, so objects inside arrays are
// covered too. The recursion goes as deep as the tree is nested.
bool Value::has_duplicate_keys_anywhere() const {
  if (has_duplicate_keys()) return true;
  for (const auto& m : members_) {
    if (m.second.has_duplicate_keys_anywhere()) return true;
  }
  for (const auto& item : items_) {
    if (item.has_duplicate_keys_anywhere()) return true;
  }
  return false;
}

std::optional<std::uint64_t> Value::as_u64() const {
  return kind_ == Kind::Number ? number_.u64 : std::nullopt;
}
std::optional<std::int64_t> Value::as_i64() const {
  return kind_ == Kind::Number ? number_.i64 : std::nullopt;
}
// Present for every number, but integers beyond 2^53 may be rounded, and a number read as beyond a
// double is an infinity here.
std::optional<double> Value::as_f64() const {
  if (kind_ != Kind::Number) return std::nullopt;
  return number_.f64;
}

// Copies the tree into an nlohmann value. Number text is dropped, so a number with neither integer
// form goes on as its double, and an infinite one is later written as null.
OrderedJson Value::to_json() const {
  switch (kind_) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return bool_;
    case Kind::Number:
      if (number_.u64) return *number_.u64;
      if (number_.i64) return *number_.i64;
      return number_.f64;
    case Kind::String: return string_;
    case Kind::Array: {
      OrderedJson a = OrderedJson::array();
      for (const auto& item : items_) a.push_back(item.to_json());
      return a;
    }
    case Kind::Object: {
      OrderedJson o = OrderedJson::object();
      // A repeated key overwrites the value but keeps the place of its first appearance:
      // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
      for (const auto& [k, v] : members_) o[k] = v.to_json();
      return o;
    }
  }
  return nullptr;
}

// ---- strict reading -----------------------------------------------------------------------------

bool starts_with_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

namespace {

// Fills each form the value fits. A negative number leaves u64 empty; the text is rebuilt from the
// value.
Number integer_number(std::int64_t v) {
  Number n;
  n.text = std::to_string(v);
  n.integer_text = true;
  n.i64 = v;
  if (v >= 0) n.u64 = static_cast<std::uint64_t>(v);
  n.f64 = static_cast<double>(v);
  return n;
}

Number unsigned_number(std::uint64_t v) {
  Number n;
  n.text = std::to_string(v);
  n.integer_text = true;
  n.u64 = v;
  // Up to INT64_MAX both integer forms are set; from 2^63 on i64 stays empty, since the cast would
  // not keep the value.
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) n.i64 = static_cast<std::int64_t>(v);
  n.f64 = static_cast<double>(v);
  return n;
}

// A number token beyond a double, by its place among the text's numbers.
struct BeyondDoubleToken {
  // Counted from 0 over all number tokens in the text, not just the oversized ones.
  std::size_t ordinal;
  std::string text;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// JSON's number form: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  // i moves through the token one grammar part at a time, and the token is valid if i ends at its
  // length. "-0.5e3" passes; "01" stops after the 0 with i at 1 and fails.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

// The number tokens whose value no double holds, blanked in `text` to a 0 and spaces (the same
// length, so error offsets stay), in order. Tokens that are no valid JSON number are left for the
// parser to refuse.
std::vector<BeyondDoubleToken> blank_numbers_beyond_double(std::string& text) {
  std::vector<BeyondDoubleToken> found;
  std::size_t ordinal = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string. Losing track here would
      // make digits inside strings count as numbers.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::string token = text.substr(i, end - i);
    // Only an exponent or a very long integer reaches beyond a double's range.
    if ((token.find_first_of("eE") != std::string::npos || token.size() > 300) &&
        is_json_number(token)) {
      // strtod returns an infinity on overflow. A tiny value such as 1e-999 underflows towards
      // zero instead and is left for the parser.
      char* stop = nullptr;
      const double v = std::strtod(token.c_str(), &stop);
      if (stop == token.c_str() + token.size() && std::isinf(v)) {
        found.push_back({ordinal, token});
        // "1e999" becomes a 0 and four spaces. The parser still sees one number at this place,
        // which keeps its count equal to this one.
        text[i] = '0';
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
      }
    }
    // Tokens left unchanged are counted as well, because TreeBuilder counts each number it
    // receives.
    ++ordinal;
    // The loop's own ++i then lands on the first character after the token.
    i = end - 1;
  }
  return found;
}

// Needs a non-empty text. The sign picks the infinity, both integer forms stay empty, and the text
// is moved last because the lines before it still read it.
Number beyond_double_number(std::string text) {
  Number n;
  n.integer_text = text.find_first_of(".eE") == std::string::npos;
  n.f64 = text.front() == '-' ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
  n.text = std::move(text);
  return n;
}

// Builds the Value tree; each open container is a frame on an explicit stack.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // max_depth counts containers open at once: with 2, [[1]] is accepted and [[[1]]] is refused.
  // With 0 a lone scalar still passes.
  TreeBuilder(std::size_t max_depth, std::vector<BeyondDoubleToken> beyond_double)
      : max_depth_(max_depth), beyond_double_(std::move(beyond_double)) {}

  bool null() { return add(Value::make_null()); }
  bool boolean(bool b) { return add(Value::make_bool(b)); }
  bool number_integer(number_integer_t v) { return add_number(integer_number(v)); }
  bool number_unsigned(number_unsigned_t v) { return add_number(unsigned_number(v)); }
  bool number_float(number_float_t v, const string_t& text) {
    Number n;
    n.text = text;
    // nlohmann-json also reports integers too large for 64 bits here. For 18446744073709551616
    // integer_text is true while u64 and i64 stay empty, and the digits survive in text.
    n.integer_text = text.find_first_of(".eE") == std::string::npos;
    n.f64 = v;
    return add_number(std::move(n));
  }
  bool string(string_t& s) { return add(Value::make_string(std::move(s))); }
  // JSON text has no binary values; returning false would stop the parse.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool key(string_t& k) {
    // The key comes before its value, so it waits in the frame until add() pairs the two.
    frames_.back().pending_key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The parser's position counts the characters read, so the last one read sits one lower.
    // Position 0 stays 0 to avoid wrapping round.
    error_.offset = position == 0 ? 0 : position - 1;
    error_.message = e.what();
    // 406 is nlohmann-json's id for a number that overflows a double.
    error_.kind = e.id == 406 ? ReadErrorKind::NumberOutOfRange : ReadErrorKind::Syntax;
    return false;
  }

  std::optional<Value>& root() { return root_; }
  ReadError& error() { return error_; }

 private:
  // An open array collects items, an open object collects members; the other vector stays empty.
  struct Frame {
    bool object;
    std::vector<Value> items;
    std::vector<Member> members;
    std::string pending_key;
  };

  // A number blanked before the parse takes back its own text.
  bool add_number(Number n) {
    // Numbers arrive in text order, so comparing with the next entry is enough. For [1,1e999] the
    // entry has ordinal 1: the first number passes unchanged, and the second, seen as 0, is
    // replaced.
    if (next_beyond_ < beyond_double_.size() &&
        beyond_double_[next_beyond_].ordinal == numbers_seen_) {
      n = beyond_double_number(std::move(beyond_double_[next_beyond_++].text));
    }
    ++numbers_seen_;
    return add(Value::make_number(std::move(n)));
  }

  // Puts a finished value where it belongs: in the innermost open container, or in root_ when none
  // is open.
  bool add(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.object) {
      f.members.emplace_back(std::move(f.pending_key), std::move(v));
      f.pending_key.clear();
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }
  bool open(bool object) {
    if (frames_.size() >= max_depth_) {
      error_.kind = ReadErrorKind::TooDeep;
      error_.message = "nesting too deep";
      return false;
    }
    frames_.push_back(Frame{object, {}, {}, {}});
    return true;
  }
  bool close() {
    Frame f = std::move(frames_.back());
    // The frame is popped before add(), so that the finished container goes into its parent; for
    // the outermost one the stack is then empty and it becomes the root.
    frames_.pop_back();
    return add(f.object ? Value::make_object(std::move(f.members))
                        : Value::make_array(std::move(f.items)));
  }

  std::size_t max_depth_;
  std::vector<BeyondDoubleToken> beyond_double_;
  std::size_t next_beyond_ = 0;
  std::size_t numbers_seen_ = 0;
  std::vector<Frame> frames_;
  std::optional<Value> root_;
  ReadError error_;
};

}  // namespace

// Parses one complete JSON text strictly and returns its tree or the first error. A number beyond
// a double is an error unless the options ask for BeyondDouble::Infinite.
std::expected<Value, ReadError> read(std::string_view bytes, const ReadOptions& options) {
  if (starts_with_bom(bytes)) {
    if (options.bom == Bom::Refuse) {
      return std::unexpected(ReadError{ReadErrorKind::ByteOrderMark, 0, "byte-order mark"});
    }
    bytes.remove_prefix(3);
    // nlohmann-json skips a mark at the start of its input as well, so a second one would pass.
    if (starts_with_bom(bytes)) {
      return std::unexpected(ReadError{ReadErrorKind::Syntax, 3, "second byte-order mark"});
    }
  }
  // nlohmann-json ends the input at a NUL byte, so "{}\0junk" would pass; a raw NUL has no place
  // anywhere in a JSON text.
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(ReadError{ReadErrorKind::Syntax, nul, "NUL byte in the text"});
  }
  // Declared out here because bytes may point into it, so it has to live until the parse is over.
  std::string blanked;
  std::vector<BeyondDoubleToken> beyond;
  if (options.beyond_double == BeyondDouble::Infinite) {
    blanked.assign(bytes);
    beyond = blank_numbers_beyond_double(blanked);
    // The copy replaces the input just when something was blanked in it.
    if (!beyond.empty()) bytes = blanked;
  }
  TreeBuilder builder(options.max_depth, std::move(beyond));
  bool ok = false;
  try {
    ok = Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return std::unexpected(ReadError{ReadErrorKind::Syntax, 0, e.what()});
  }
  // The builder has recorded the reason, whether the parser reported it or open() stopped at the
  // depth limit.
  if (!ok || !builder.root()) return std::unexpected(std::move(builder.error()));
  return std::move(*builder.root());
}

}  // namespace quorel::base::json
