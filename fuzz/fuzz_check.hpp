#pragma once
// What the fuzz targets share: a property check that stops the run, and the input as text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace quorel::fuzz {

// Stops the run, so libFuzzer keeps the input, when a property does not hold.
inline void require(bool holds, const char* what,
                    std::source_location at = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: property broken: %s\n", at.file_name(),
               static_cast<unsigned>(at.line()), what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quorel::fuzz
