// The strict JSON reader and the two writers.
//  - It agrees with nlohmann-json's own parser on what is one JSON document (a byte-order mark
//    aside, and nesting past the limit), and accepts only valid UTF-8.
//  - What it accepts, written in the file form or the compact form and read again, is the same
//    tree, with a key given twice holding the later value in the place of the first.

#include <cmath>

#include "fuzz_check.hpp"
#include "quorel/base/json.hpp"
#include "quorel/base/text.hpp"

namespace {

using namespace quorel::base::json;
using quorel::fuzz::require;

bool same_number(const Number& a, const Number& b) {
  if (a.u64 || b.u64) return a.u64 == b.u64;
  if (a.i64 || b.i64) return a.i64 == b.i64;
  return a.f64 == b.f64 && std::signbit(a.f64) == std::signbit(b.f64);
}

// `written` is `original` as the writers give it back.
bool same_after_writing(const Value& original, const Value& written) {
  if (original.kind() != written.kind()) return false;
  switch (original.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return original.as_bool() == written.as_bool();
    case Kind::Number: return same_number(original.number(), written.number());
    case Kind::String: return original.string() == written.string();
    case Kind::Array: {
      const auto& a = original.items();
      const auto& b = written.items();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_after_writing(a[i], b[i])) return false;
      }
      return true;
    }
    case Kind::Object: {
      std::vector<std::string_view> keys;  // first places, in order
      for (const auto& [key, value] : original.members()) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
          keys.push_back(key);
        }
      }
      const auto& members = written.members();
      if (members.size() != keys.size()) return false;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (members[i].first != keys[i]) return false;
        if (!same_after_writing(*original.find(keys[i]), members[i].second)) return false;
      }
      return true;
    }
  }
  return false;
}

void check_read_back(const Value& original, const std::string& text) {
  const auto again = read(text);
  require(again.has_value(), "a written document reads back");
  require(same_after_writing(original, *again), "a written document reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quorel::fuzz::as_text(data, size);

  const auto strict = read(bytes);
  const auto skipping = read(bytes, ReadOptions{.bom = Bom::Skip, .max_depth = 512});
  if (starts_with_bom(bytes)) {
    require(!strict && strict.error().kind == ReadErrorKind::ByteOrderMark,
            "a byte-order mark is refused by default");
  } else {
    require(strict.has_value() == skipping.has_value(), "without a mark both modes agree");
  }
  // nlohmann-json skips one mark itself, has no depth limit and stops at a NUL byte, which no
  // JSON text holds.
  if (bytes.find('\0') != std::string_view::npos) {
    require(!skipping, "a NUL byte is refused");
  } else if (skipping || skipping.error().kind != ReadErrorKind::TooDeep) {
    require(skipping.has_value() == Json::accept(bytes), "agrees with nlohmann-json");
  }
  if (!strict) return 0;

  require(quorel::base::is_valid_utf8(bytes), "only valid UTF-8 is accepted");
  const OrderedJson tree = strict->to_json();
  const std::string file = to_file_text(tree);
  require(file.ends_with('\n') && !file.ends_with("\n\n"), "the file form ends with one line feed");
  require(file.find('\r') == std::string::npos, "the file form holds no carriage return");
  check_read_back(*strict, file);
  check_read_back(*strict, to_compact_text(tree));
  return 0;
}
