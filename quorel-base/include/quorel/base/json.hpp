#pragma once
// JSON on nlohmann-json:
//  - the file form: two-space indent, "key": value, {} and [] for empty containers, one final
//    line feed, non-ASCII text written as it is;
//  - the compact form, with the keys of every object in ascending byte order (nlohmann::json's
//    std::map order);
//  - numbers: integers as they are; floats as the shortest text that reads back the same, with
//    ".0" added to integral values (1 becomes 1.0), and null for values that are not finite;
//  - a strict reading layer that keeps every member of every object in order, duplicates
//    included, with the written form of every number, so each reader decides what it refuses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorel::base::json {

using Json = nlohmann::json;                // keys in ascending byte order
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order

// ---- writing -------------------------------------------------------------------------------------

std::string to_file_text(const OrderedJson& value);
std::string to_compact_text(const Json& value);
std::string to_compact_text(const OrderedJson& value);

// Shortest decimal text that reads back as the same value; "1.0" for 1; "null" when not finite.
std::string shortest_f64(double v);
std::string shortest_f32(float v);
// A JSON number for a 32-bit float: the double nearest to the float's shortest text, so that the
// writers above print that text (0.1f is written 0.1, not 0.10000000149011612). Null when not
// finite.
OrderedJson f32_number(float v);
OrderedJson f64_number(double v);

// ---- strict reading -----------------------------------------------------------------------------

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Number {
  std::string text;             // as written (integers: their decimal text)
  bool integer_text = false;    // written without fraction or exponent
  std::optional<std::int64_t> i64;   // present when integer_text and it fits
  std::optional<std::uint64_t> u64;  // present when integer_text, not negative, and it fits
  double f64 = 0.0;             // nearest double (integers too)
};

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  Value() = default;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool as_bool() const { return bool_; }
  const Number& number() const { return number_; }
  const std::string& string() const { return string_; }
  const std::vector<Value>& items() const { return items_; }
  // Members in the order written, duplicates included.
  const std::vector<Member>& members() const { return members_; }

  // The last member with this key (the later of duplicates), or null.
  const Value* find(std::string_view key) const;
  // How many members carry this key.
  std::size_t count(std::string_view key) const;
  // True when a key appears more than once in this object (not in nested ones).
  bool has_duplicate_keys() const;
  // True when some object in this value, at any depth, repeats a key.
  bool has_duplicate_keys_anywhere() const;

  // Integer accessors: present only for integer text in range.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number as the nearest double.
  std::optional<double> as_f64() const;

  // The value as nlohmann-json, duplicates resolved to the later member.
  OrderedJson to_json() const;

  // Builders used by the reader.
  static Value make_null() { return Value(); }
  static Value make_bool(bool b);
  static Value make_number(Number n);
  static Value make_string(std::string s);
  static Value make_array(std::vector<Value> items);
  static Value make_object(std::vector<Member> members);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Number number_;
  std::string string_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

enum class Bom : std::uint8_t { Refuse, Skip };
// A number too large for a double: the read fails, or the number is kept with its text and an
// infinite nearest double (no integer value), for readers that let such a number degrade.
enum class BeyondDouble : std::uint8_t { Fail, Infinite };

struct ReadOptions {
  Bom bom = Bom::Refuse;
  BeyondDouble beyond_double = BeyondDouble::Fail;
  // Nesting deeper than this fails the read; no document of ours comes near it.
  std::size_t max_depth = 512;
};

enum class ReadErrorKind : std::uint8_t { Syntax, ByteOrderMark, TooDeep, NumberOutOfRange };

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Syntax;
  std::size_t offset = 0;
  std::string message;
};

bool starts_with_bom(std::string_view bytes);

// Reads one whole JSON document (nothing but white space may follow it). The text must be valid
// UTF-8; a number too large for a double fails with NumberOutOfRange unless the options keep it.
std::expected<Value, ReadError> read(std::string_view bytes, const ReadOptions& options = {});

}  // namespace quorel::base::json
