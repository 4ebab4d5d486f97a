/*
 * Picks one compiled-in PNG for the size asked for, decodes it with libpng and shrinks it when it
 * is larger than needed. load_window_icon carries a failure back as text, and default_window_icon
 * turns that into one warning and an empty result. The images must come smallest first, since the
 * choice takes the first one that is large enough.
 */
#include <png.h>

#include <algorithm>
#include <cmath>

#include "quorel/base/log.hpp"
#include "quorel/desktop/config/generated_context.hpp"
#include "quorel/desktop/config/icon_documents.hpp"

namespace quorel::desktop::config {
namespace {

constexpr int kFallbackIconSize = 32;

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    // The message lives inside the local struct, so it is copied out before returning.
    std::string error = image.message;
    png_image_free(&image);
    return std::unexpected(error);
  }
  // Set between the two reads: it makes libpng convert whatever layout the PNG has to 8-bit RGBA,
  // and PNG_IMAGE_SIZE below depends on it.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which the pixel indexing in scale_down relies on.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string error = image.message;
    png_image_free(&image);
    return std::unexpected(error);
  }
  return out;
}

// Area average in premultiplied alpha, so transparent pixels lend no colour to the edges.
RgbaImage scale_down(const RgbaImage& src, std::uint32_t size) {
  RgbaImage out;
  out.width = out.height = size;
  out.rgba.assign(std::size_t{size} * size * 4, 0);
  const double fx = static_cast<double>(src.width) / size;
  const double fy = static_cast<double>(src.height) / size;
  for (std::uint32_t y = 0; y < size; ++y) {
    // Output row y covers source rows y0 to y1. Going from 24 to 20 px, row 0 covers 0 to 1.2, so
    // source row 0 weighs 1 and source row 1 weighs 0.2.
    const double y0 = y * fy, y1 = (y + 1) * fy;
    for (std::uint32_t x = 0; x < size; ++x) {
      const double x0 = x * fx, x1 = (x + 1) * fx;
      double acc[4] = {0, 0, 0, 0};
      double area = 0;
      // The cap at the source height keeps a y1 rounded slightly upwards from reaching a row past
      // the end.
      for (auto sy = static_cast<std::uint32_t>(y0);
           sy < std::min<double>(std::ceil(y1), src.height); ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (auto sx = static_cast<std::uint32_t>(x0);
             sx < std::min<double>(std::ceil(x1), src.width); ++sx) {
          const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
          const std::uint8_t* p = &src.rgba[(std::size_t{sy} * src.width + sx) * 4];
          const double a = p[3] / 255.0;
          acc[0] += w * p[0] * a;
          acc[1] += w * p[1] * a;
          acc[2] += w * p[2] * a;
          acc[3] += w * p[3];
          area += w;
        }
      }
      std::uint8_t* q = &out.rgba[(std::size_t{y} * size + x) * 4];
      const double alpha = acc[3] / area;
      q[3] = static_cast<std::uint8_t>(std::lround(alpha));
      for (int c = 0; c < 3; ++c) {
        // Dividing by alpha undoes the premultiplying: an opaque 200 averaged evenly with a clear
        // pixel gives 100 at half alpha, hence 200 again. A fully transparent result takes 0,
        // which avoids dividing by zero.
        double v = alpha > 0 ? acc[c] / area / (alpha / 255.0) : 0;
        q[c] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(v), 0, 255));
      }
    }
  }
  return out;
}

}  // namespace

std::span<const IconImage> application_icon_images() {
  static const IconImage kImages[] = {
      {16, as_bytes_span(icon_16_png())},   {24, as_bytes_span(icon_24_png())},
      {32, as_bytes_span(icon_32_png())},   {48, as_bytes_span(icon_48_png())},
      {64, as_bytes_span(icon_64_png())},   {128, as_bytes_span(icon_128_png())},
      {256, as_bytes_span(icon_256_png())},
  };
  return kImages;
}

std::expected<RgbaImage, std::string> load_window_icon(std::span<const IconImage> images,
                                                       int reported_size) {
  if (images.empty()) return std::unexpected(std::string("no icon image"));
  const auto wanted =
      static_cast<std::uint32_t>(reported_size < 1 ? kFallbackIconSize : reported_size);
  // Stands when no image is large enough: a request for 400 gets the 256 px one, which is not
  // enlarged.
  const IconImage* chosen = &images.back();
  for (const IconImage& image : images) {
    if (image.size >= wanted) {
      chosen = &image;
      break;
    }
  }
  auto decoded = decode_png(chosen->png);
  if (!decoded) return std::unexpected(decoded.error());
  // The declared size drove the choice and decides about scaling, so a PNG of other dimensions is
  // refused.
  if (decoded->width != chosen->size || decoded->height != chosen->size) {
    return std::unexpected("icon image of " + std::to_string(decoded->width) + "x" +
                           std::to_string(decoded->height) + " where " +
                           std::to_string(chosen->size) + " px were expected");
  }
  if (chosen->size <= wanted) return decoded;
  return scale_down(*decoded, wanted);
}

std::optional<RgbaImage> default_window_icon(int reported_size, std::span<const IconImage> images) {
  auto icon = load_window_icon(images, reported_size);
  if (!icon) {
    base::log::warn("quorel_shell",
                    "failed to load the default window icon from the application icon resource: {}",
                    icon.error());
    return std::nullopt;
  }
  return std::move(*icon);
}

}  // namespace quorel::desktop::config
