/*
 * Adds and subtracts unsigned 64-bit counts, clamping at the largest value or at zero instead of
 * wrapping.
 */
#pragma once
// Saturating arithmetic on counts.

#include <cstdint>
#include <limits>

namespace quorel::core {

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with the maximum minus b keeps the test itself from wrapping.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace quorel::core
