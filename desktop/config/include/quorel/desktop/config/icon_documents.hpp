/*
 * Hands out the icon's PNG data as character views, one function per pixel size, with a helper
 * that presents such a view as bytes for the decoder without copying.
 */
#pragma once
// The application icon's PNGs, compiled in from desktop/config/icons/.

#include <cstdint>
#include <span>
#include <string_view>

namespace quorel::desktop::config {

std::string_view icon_16_png();
std::string_view icon_24_png();
std::string_view icon_32_png();
std::string_view icon_48_png();
std::string_view icon_64_png();
std::string_view icon_128_png();
std::string_view icon_256_png();

inline std::span<const std::uint8_t> as_bytes_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace quorel::desktop::config
