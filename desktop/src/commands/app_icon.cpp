// The application icon command: the allowed-id check on the task, the extraction and encoding on
// the blocking pool. Nothing here logs: a missing icon is an ordinary answer.
#include "quorel/desktop/commands/app_icon.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <utility>

#include "commands/command_bodies.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/protocol.hpp"

namespace quorel::desktop {

namespace ic = platform::icons;

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// The layout both bitmaps are read in: 32-bit pixels, rows from the top.
ic::BitmapInfoHeader icon_bitmap_header() {
  ic::BitmapInfoHeader h;
  h.size = ic::kBitmapInfoHeaderSize;
  h.width = kIconSide;
  h.height = -kIconSide;
  h.planes = 1;
  h.bit_count = 32;
  h.compression = ic::kBiRgb;
  return h;
}

// What the extraction holds; released in the order device context, colour bitmap, mask bitmap,
// icon, on every way out (unwinding included).
class IconHandles {
 public:
  explicit IconHandles(ic::Icons& icons) : icons_(icons) {}
  ~IconHandles() { release(); }
  IconHandles(const IconHandles&) = delete;
  IconHandles& operator=(const IconHandles&) = delete;

  void release() {
    if (ic::valid(dc)) (void)icons_.delete_dc(std::exchange(dc, 0));
    if (ic::valid(colour)) (void)icons_.delete_object(std::exchange(colour, 0));
    if (ic::valid(mask)) (void)icons_.delete_object(std::exchange(mask, 0));
    if (ic::valid(icon) && !icons_.destroy_icon(std::exchange(icon, 0))) {
      (void)icons_.last_error();  // nothing more can be done about it
    }
  }

  ic::Handle icon = 0;
  ic::Handle colour = 0;
  ic::Handle mask = 0;
  ic::Handle dc = 0;

 private:
  ic::Icons& icons_;
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads one bitmap's 64 rows into a zero-filled buffer; none unless every row came.
std::optional<std::vector<std::uint8_t>> read_bitmap(ic::Icons& icons, ic::Handle dc,
                                                     ic::Handle bitmap) {
  std::vector<std::uint8_t> pixels(kIconBufferBytes, 0);
  ic::BitmapInfoHeader header = icon_bitmap_header();
  if (icons.get_di_bits(dc, bitmap, 0, kIconSide, pixels.data(), &header, ic::kDibRgbColors) !=
      kIconSide) {
    return std::nullopt;
  }
  return pixels;
}

// Keeps the signature and the IHDR, IDAT and IEND chunks: the simplified writer always adds a
// colour-space chunk, which the picture does not need (untagged pixels are taken as sRGB anyway).
std::optional<std::vector<std::uint8_t>> critical_chunks_only(
    const std::vector<std::uint8_t>& png) {
  constexpr std::size_t kSignature = 8;
  constexpr std::size_t kFrame = 12;  // length, type and check of a chunk
  if (png.size() < kSignature) return std::nullopt;
  std::vector<std::uint8_t> out(png.begin(), png.begin() + kSignature);
  std::size_t at = kSignature;
  while (at < png.size()) {
    if (png.size() - at < kFrame) return std::nullopt;
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | std::size_t{png[at + 3]};
    if (length > png.size() - at - kFrame) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    const auto end = png.begin() + static_cast<std::ptrdiff_t>(at + kFrame + length);
    if (type == "IHDR" || type == "IDAT" || type == "IEND") {
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), end);
    }
    at += kFrame + length;
  }
  return out;
}

}  // namespace

bool app_icon_allowed(const Shell& shell, std::string_view id) {
  const core::EngineSnapshot copy = shell.snapshot->clone();
  if (std::any_of(copy.devices.apps.begin(), copy.devices.apps.end(),
                  [id](const core::AppEntry& app) { return app.id == id; })) {
    return true;
  }
  return copy.settings.call_app == id || copy.settings.listen_app == id;
}

bool icon_path_shape(std::string_view id) {
  return id.size() >= 4 && is_ascii_letter(id[0]) && id[1] == ':' &&
         (id[2] == '\\' || id[2] == '/') && id.find('\0') == std::string_view::npos;
}

bool machine_icon_path_shape(std::string_view id) {
  return id.size() >= 2 && id[0] == '\\' && id[1] != '\\' && id[1] != '?' &&
         id.find('\0') == std::string_view::npos;
}

void icon_pixels_to_rgba(std::span<std::uint8_t, kIconBufferBytes> colour,
                         const std::uint8_t* mask) {
  bool has_alpha = false;
  for (std::size_t i = 3; i < kIconBufferBytes; i += 4) has_alpha = has_alpha || colour[i] != 0;
  for (std::size_t p = 0; p < kIconBufferBytes; p += 4) {
    std::swap(colour[p], colour[p + 2]);
    if (has_alpha) continue;
    // No alpha of its own: opaque, and transparent where the mask is set.
    colour[p + 3] = mask != nullptr && mask[p] != 0 ? 0 : 255;
  }
}

std::optional<std::vector<std::uint8_t>> encode_icon_png(
    std::span<const std::uint8_t, kIconBufferBytes> rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kIconSide;
  image.height = kIconSide;
  image.format = PNG_FORMAT_RGBA;
  constexpr png_int_32 kStride = kIconSide * 4;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), kStride, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), kStride, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  out.resize(size);
  return critical_chunks_only(out);
}

std::string png_data_url(std::span<const std::uint8_t> png) {
  return std::string(kDataUrlPrefix) + gemini::base64_encode(png);
}

std::optional<std::string> app_icon_png(ic::Icons& icons, std::string_view id) {
  if (!icon_path_shape(id) && !(icons.takes_machine_paths() && machine_icon_path_shape(id))) {
    return std::nullopt;
  }
  const auto wide = base::utf8_to_utf16(id);
  if (!wide || wide->size() > kIconPathMaxUnits) return std::nullopt;
  std::array<char16_t, kIconPathMaxUnits + 1> path{};
  std::copy(wide->begin(), wide->end(), path.begin());

  IconHandles held(icons);
  if (icons.private_extract_icons(path.data(), 0, kIconSide, kIconSide, &held.icon, nullptr, 1,
                                  0) != 1 ||
      !ic::valid(held.icon)) {
    held.icon = 0;  // nothing to release
    return std::nullopt;
  }
  ic::IconInfo info;
  if (!icons.get_icon_info(held.icon, &info)) {
    (void)icons.last_error();
    return std::nullopt;
  }
  held.colour = info.colour;
  held.mask = info.mask;
  if (!ic::valid(held.colour)) return std::nullopt;  // a monochrome icon
  held.dc = icons.create_compatible_dc(0);
  if (!ic::valid(held.dc)) return std::nullopt;

  auto colour = read_bitmap(icons, held.dc, held.colour);
  if (!colour) return std::nullopt;
  auto mask = read_bitmap(icons, held.dc, held.mask);
  icon_pixels_to_rgba(std::span<std::uint8_t, kIconBufferBytes>(colour->data(), kIconBufferBytes),
                      mask ? mask->data() : nullptr);
  mask.reset();
  held.release();

  const auto png = encode_icon_png(
      std::span<const std::uint8_t, kIconBufferBytes>(colour->data(), kIconBufferBytes));
  if (!png) return std::nullopt;
  return png_data_url(*png);
}

void app_icon(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  auto id = call.args().text("id");
  if (!id) return call.refuse(SetterFailure{id.error()});
  if (!app_icon_allowed(*shell, *id)) return call.answer().ok_null();
  // The machine without an icon source has no icons.
  auto icons = call.app().state<ic::Icons>();
  if (!icons) return call.answer().ok_null();
  run_on_blocking_pool(call.app(), call.take_answer(),
                       [icons = std::move(icons), id = std::move(*id)](CallAnswer& answer) {
                         const auto url = app_icon_png(*icons, id);
                         answer.ok(url ? desktop::quoted(*url) : std::string("null"));
                       });
}

}  // namespace quorel::desktop
