#pragma once
// The icon of an application the engine lists or the settings name, as a PNG data URL for the
// main page's picker. Every failure is none: the page shows no icon.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/desktop/shell/state.hpp"
#include "quorel/platform/icons.hpp"

namespace quorel::desktop {

inline constexpr int kIconSide = 64;
inline constexpr std::size_t kIconPixels = 64 * 64;
inline constexpr std::size_t kIconBufferBytes = kIconPixels * 4;
// The longest path the extraction takes, its end mark left out.
inline constexpr std::size_t kIconPathMaxUnits = 259;

// The id equals, byte for byte, an application of a fresh copy of the snapshot, or the settings'
// call or listen application.
bool app_icon_allowed(const Shell& shell, std::string_view id);

// An absolute path that begins with a drive letter: letter, colon, slash or backslash, at least
// four bytes and no zero byte.
bool icon_path_shape(std::string_view id);
// A path of a machine rooted at "/", as an application id has it: "\", then a byte other than
// "\" and "?", and no zero byte.
bool machine_icon_path_shape(std::string_view id);

// Turns the colour pixels (blue, green, red, alpha) into red, green, blue, alpha in place. An
// icon with any alpha keeps its alpha; one without is opaque, and transparent where the mask's
// first byte is set (when there is a mask).
void icon_pixels_to_rgba(std::span<std::uint8_t, kIconBufferBytes> colour,
                         const std::uint8_t* mask);

// The 64 x 64 RGBA image as a PNG file; none when the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_icon_png(
    std::span<const std::uint8_t, kIconBufferBytes> rgba);

// "data:image/png;base64," and the padded base64 text of the bytes.
std::string png_data_url(std::span<const std::uint8_t> png);

// The icon of the executable at `id` as a data URL; none on any failure, every handle released.
std::optional<std::string> app_icon_png(platform::icons::Icons& icons, std::string_view id);

}  // namespace quorel::desktop
