#pragma once
// Small pieces the strict readers of the store's documents share.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorel/base/json.hpp"

namespace quorel::store::detail {

using base::json::Value;

// An integer written without fraction or exponent, not negative, at most `max`.
inline std::optional<std::uint64_t> read_unsigned(
    const Value& v, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  if (!v.is_number() || !v.number().integer_text || !v.number().u64) return std::nullopt;
  if (*v.number().u64 > max) return std::nullopt;
  return v.number().u64;
}

// An integer written without fraction or exponent, within [min, max].
inline std::optional<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max) {
  if (!v.is_number() || !v.number().integer_text || !v.number().i64) return std::nullopt;
  const std::int64_t n = *v.number().i64;
  if (n < min || n > max) return std::nullopt;
  return n;
}

// One value of the JSON type of its field: false, leaving `out` as it was, when it has another.
inline bool read_value(const Value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.as_bool();
  return true;
}

inline bool read_value(const Value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.string();
  return true;
}

template <class U>
requires std::is_unsigned_v<U> &&(!std::is_same_v<U, bool>)bool read_value(const Value& v, U& out) {
  const auto n = read_unsigned(v, std::numeric_limits<U>::max());
  if (!n) return false;
  out = static_cast<U>(*n);
  return true;
}

// The member of this name when the object holds it exactly once; null when it is absent.
// `repeated` is set when it appears more than once.
inline const Value* single_member(const Value& object, std::string_view key, bool& repeated) {
  const std::size_t n = object.count(key);
  if (n > 1) repeated = true;
  return n == 1 ? object.find(key) : nullptr;
}

}  // namespace quorel::store::detail
