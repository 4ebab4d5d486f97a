// The application icon command as the main page calls it: which ids are served, the path rules,
// the icon read back as PNG pixels (its own alpha kept, or opaque with the mask's holes), and a
// failure at every step answering null with every handle released in order.

#include "quorel/desktop/commands/app_icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "command_world.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/protocol.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::desktop {
namespace {

namespace ic = platform::icons;
using Call = ic::SimIcons::Call;
using Pixels = std::vector<std::uint8_t>;

// decode() expects this right after the opening quote of the JSON string, and takes what follows
// as base64.
constexpr std::string_view kPrefix = "data:image/png;base64,";

// Colour pixels with alpha of their own in most pixels, and a mask that would hide everything.
ic::SimIcon alpha_icon() {
  Pixels colour(ic::kSimIconBytes);
  // Blue and red add up to 255, so they are never equal and a missed swap shows in each pixel.
  // Pixel 100 has blue 100, green 4, red 155 and alpha 100; pixel 99 has alpha 0 because it
  // divides by 3.
  for (std::size_t i = 0; i < kIconPixels; ++i) {
    colour[i * 4 + 0] = static_cast<std::uint8_t>(i);           // blue
    colour[i * 4 + 1] = static_cast<std::uint8_t>(i / 64 * 4);  // green
    colour[i * 4 + 2] = static_cast<std::uint8_t>(255 - i);     // red
    colour[i * 4 + 3] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i % 251);
  }
  // The mask is set throughout, so if it were applied to this icon the whole picture would turn
  // transparent and the comparison would fail.
  return {colour, Pixels(ic::kSimIconBytes, 255)};
}

// No alpha at all; the mask is white (transparent) on the left half only.
ic::SimIcon masked_icon() {
  Pixels colour(ic::kSimIconBytes);
  Pixels mask(ic::kSimIconBytes, 0);
  // Alpha stays at the zero the vector starts with. i % 64 is the column: pixel 70 is column 6 of
  // the second row, so its red is 6 and its four mask bytes are 255.
  for (std::size_t i = 0; i < kIconPixels; ++i) {
    colour[i * 4 + 0] = 10;
    colour[i * 4 + 1] = 20;
    colour[i * 4 + 2] = static_cast<std::uint8_t>(i % 64);
    if (i % 64 < 32) std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, 255);
  }
  return {colour, mask};
}

// What the page should see: red, green, blue, alpha.
Pixels expected_alpha_pixels() {
  const auto bgra = *alpha_icon().colour;
  Pixels out(bgra.size());
  for (std::size_t p = 0; p < bgra.size(); p += 4) {
    // Bytes 0 and 2 trade places, from the bitmap's blue-first order to PNG's red-first one; green
    // and alpha stay where they are.
    out[p] = bgra[p + 2];
    out[p + 1] = bgra[p + 1];
    out[p + 2] = bgra[p];
    out[p + 3] = bgra[p + 3];
  }
  return out;
}

// False stands for a mask that could not be read: the colours are the same, but each pixel is
// opaque.
Pixels expected_masked_pixels(bool mask_used) {
  Pixels out(ic::kSimIconBytes);
  for (std::size_t i = 0; i < kIconPixels; ++i) {
    out[i * 4 + 0] = static_cast<std::uint8_t>(i % 64);
    out[i * 4 + 1] = 20;
    out[i * 4 + 2] = 10;
    // With the mask used, column 31 is transparent and column 32 opaque. The colour under a
    // transparent pixel is still compared, so clearing it would count as a change.
    out[i * 4 + 3] = mask_used && i % 64 < 32 ? 0 : 255;
  }
  return out;
}

// The depth, colour type, interlace and chunk names come from the raw bytes, because libpng's
// simplified reader converts to the requested format and would hide how the PNG was written.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  std::uint8_t interlace = 0;
  std::vector<std::string> chunks;
  Pixels rgba;
};

// The data URL's PNG as libpng reads it, and its header fields as the file states them.
std::optional<Decoded> decode(const std::string& reply_json) {
  const std::string quoted_prefix = "\"" + std::string(kPrefix);
  // A "null" reply fails here, so the tests can use an empty result as "no icon served".
  if (!reply_json.starts_with(quoted_prefix) || !reply_json.ends_with("\"")) return std::nullopt;
  const auto png = gemini::base64_decode(
      std::string_view(reply_json)
          .substr(quoted_prefix.size(), reply_json.size() - quoted_prefix.size() - 1));
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of data
  // and 4 of CRC. The data starts at 16 with two 4-byte sizes, which puts the depth at 24, the
  // colour type at 25 and the interlace method at 28.
  if (!png || png->size() < 33) return std::nullopt;
  Decoded d;
  d.bit_depth = (*png)[24];
  d.colour_type = (*png)[25];
  d.interlace = (*png)[28];
  // Each chunk is a big-endian length, a type, the data and a CRC, so the step is 12 plus the
  // length. IHDR at 8 has length 13 and leads to 33. A length that runs past the end just stops
  // the walk.
  for (std::size_t at = 8; at + 12 <= png->size();) {
    const std::size_t length = (std::size_t{(*png)[at]} << 24) |
                               (std::size_t{(*png)[at + 1]} << 16) |
                               (std::size_t{(*png)[at + 2]} << 8) | (*png)[at + 3];
    d.chunks.emplace_back(reinterpret_cast<const char*>(png->data() + at + 4), 4);
    at += 12 + length;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png->data(), png->size())) return std::nullopt;
  d.width = image.width;
  d.height = image.height;
  // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it: 64 x
  // 64 x 4 = 16384 bytes for RGBA.
  image.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
  return d;
}

// Two things are set apart here: the snapshot says which ids are listed, and sim holds which paths
// have an icon. A test can thus give an unlisted path an icon and show that it is still not
// served.
struct IconWorld {
  explicit IconWorld(std::vector<std::string> apps = {},
                     std::optional<std::string> call_app = std::nullopt,
                     std::optional<std::string> listen_app = std::nullopt) {
    core::EngineSnapshot s;
    for (auto& id : apps) s.devices.apps.push_back({std::move(id), "App", false});
    s.settings.call_app = std::move(call_app);
    s.settings.listen_app = std::move(listen_app);
    w.snapshot->replace(std::move(s));
  }
  void add(std::string_view path, ic::SimIcon icon) {
    sim->add_icon(base::utf8_to_utf16_lossy(path), std::move(icon));
  }
  testing::Reply icon(std::string_view id) {
    // The arguments go through the JSON library because the ids hold backslashes, and in some rows
    // a zero byte, which must be escaped.
    return w.call("main", "app_icon",
                  base::json::to_compact_text(base::json::OrderedJson{{"id", std::string(id)}}));
  }

  // Must stay declared before w: members are initialised in order, and w's initialiser captures
  // this to hand sim to the builder.
  std::shared_ptr<ic::SimIcons> sim = std::make_shared<ic::SimIcons>();
  testing::CommandWorld w{[this](shell::Builder& b) { b.manage<ic::Icons>(sim); }};
};

TEST(AppIcon, ServesOnlyListedIdsOfDriveLetterPathsUnder260Units) {
  // 128 characters outside the BMP are 256 UTF-16 units (and 512 bytes).
  std::string faces;
  // Each character takes a surrogate pair, so 128 of them make 256 units, and "C:\" brings the
  // path to 259. In UTF-8 it is 515 bytes, so a limit counted in bytes would wrongly refuse it.
  for (int i = 0; i < 128; ++i) faces += "\xF0\x9F\x98\x80";
  const std::string longest = "C:\\" + faces;  // 259 units
  struct Row {
    const char* name;
    std::string listed;  // in the engine's list of applications
    std::string asked;
    bool served;
    bool machine_paths = false;  // the source also takes paths rooted at "/"
  };
  // The rows with a zero byte give std::string an explicit length, since a plain literal would end
  // at the zero and test a shorter, valid path.
  const std::vector<Row> rows = {
      {"listed", R"(C:\Apps\Tool.exe)", R"(C:\Apps\Tool.exe)", true},
      {"lower-case drive and forward slashes", "d:/tools/tool.exe", "d:/tools/tool.exe", true},
      {"the shortest path", "C:\\a", "C:\\a", true},
      {"259 units", longest, longest, true},
      {"260 units", longest + "x", longest + "x", false},
      {"other letter case", R"(C:\Apps\Tool.exe)", R"(c:\apps\tool.exe)", false},
      {"relative", R"(Apps\Tool.exe)", R"(Apps\Tool.exe)", false},
      {"UNC", R"(\\server\share\Tool.exe)", R"(\\server\share\Tool.exe)", false},
      {"extended length", R"(\\?\C:\Tool.exe)", R"(\\?\C:\Tool.exe)", false},
      {"drive root only", "C:\\", "C:\\", false},
      {"no letter", R"(1:\Tool.exe)", R"(1:\Tool.exe)", false},
      {"no separator", "C:Tool.exe", "C:Tool.exe", false},
      {"zero byte", std::string("C:\\a\0b.exe", 10), std::string("C:\\a\0b.exe", 10), false},
      {"rooted, to a source of drive letters only", R"(\usr\bin\tool)", R"(\usr\bin\tool)", false},
      {"rooted, to a source of this machine", R"(\usr\bin\tool)", R"(\usr\bin\tool)", true, true},
      {"UNC, to a source of this machine", R"(\\server\share\tool)", R"(\\server\share\tool)",
       false, true},
      {"extended length, to a source of this machine", R"(\\?\C:\Tool.exe)",
       R"(\\?\C:\Tool.exe)", false, true},
      {"zero byte, to a source of this machine", std::string("\\a\0b", 4),
       std::string("\\a\0b", 4), false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    quorel::testing::CapturedLog log;
    IconWorld world({row.listed});
    world.sim->set_takes_machine_paths(row.machine_paths);
    // Both paths get an icon, so a null answer comes from the listing or path rules and not from
    // an icon the source lacks.
    world.add(row.listed, alpha_icon());
    world.add(row.asked, alpha_icon());
    const auto reply = world.icon(row.asked);
    // A refused id is still a successful call; the page sees null, not an error.
    ASSERT_TRUE(reply.ok) << reply;
    if (row.served) {
      const auto d = decode(reply.json);
      ASSERT_TRUE(d) << reply.json;
      EXPECT_EQ(d->rgba, expected_alpha_pixels());
      // One extraction, with the path as it was asked: the forward slashes of "d:/tools/tool.exe"
      // are not rewritten.
      EXPECT_EQ(world.sim->extracted_paths(), std::vector{base::utf8_to_utf16_lossy(row.asked)});
    } else {
      EXPECT_EQ(reply.json, "null");
      EXPECT_TRUE(world.sim->calls().empty());  // the file is never looked at
    }
    EXPECT_EQ(world.sim->open_handles(), 0u);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(AppIcon, TheSettingsApplicationsAreServedTooAndUnlistedOnesAreNot) {
  const std::string call_app = R"(C:\Call\call.exe)";
  const std::string listen_app = R"(E:\Listen\listen.exe)";
  const std::string other = R"(C:\Other\other.exe)";
  // The list of applications is empty, so the two served ids can only be let through by the
  // settings.
  IconWorld world({}, call_app, listen_app);
  for (const auto& path : {call_app, listen_app, other}) world.add(path, alpha_icon());
  EXPECT_TRUE(decode(world.icon(call_app).json));
  EXPECT_TRUE(decode(world.icon(listen_app).json));
  EXPECT_EQ(world.icon(other), testing::ok("null"));
  // The third path never reached the source, although it has an icon there.
  EXPECT_EQ(world.sim->extracted_paths().size(), 2u);
}

TEST(AppIcon, PixelsComeOutAsAn8BitRgbaPngWithAlphaKeptOrMaskApplied) {
  const std::string own = R"(C:\own.exe)";
  const std::string masked = R"(C:\masked.exe)";
  IconWorld world({own, masked});
  world.add(own, alpha_icon());
  world.add(masked, masked_icon());

  // The icon with its own alpha is asked for first; the call list at the end covers both requests
  // in this order.
  const auto a = decode(world.icon(own).json);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 64u);
  EXPECT_EQ(a->height, 64u);
  EXPECT_EQ(a->bit_depth, 8);
  // Colour type 6 is PNG's truecolour with alpha.
  EXPECT_EQ(a->colour_type, 6);
  EXPECT_EQ(a->interlace, 0);
  EXPECT_EQ(a->chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(a->rgba, expected_alpha_pixels());  // the mask, all set, is not used

  const auto m = decode(world.icon(masked).json);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rgba, expected_masked_pixels(true));
  // Nine calls per icon, the same for both: the mask is read even when the icon's own alpha makes
  // it unnecessary. The device context goes first, then the two bitmaps, and the icon last.
  EXPECT_EQ(world.sim->calls(),
            (std::vector<std::string>{
                "PrivateExtractIconsW", "GetIconInfo", "CreateCompatibleDC", "GetDIBits(colour)",
                "GetDIBits(mask)", "DeleteDC", "DeleteObject(colour)", "DeleteObject(mask)",
                "DestroyIcon", "PrivateExtractIconsW", "GetIconInfo", "CreateCompatibleDC",
                "GetDIBits(colour)", "GetDIBits(mask)", "DeleteDC", "DeleteObject(colour)",
                "DeleteObject(mask)", "DestroyIcon"}));
}

// The rule on its own, on the cases that decide it: one alpha byte anywhere keeps all alpha; the
// mask counts only by its first byte.
TEST(AppIcon, PixelRule) {
  struct Row {
    const char* name;
    std::size_t alpha_pixel;  // the one pixel with alpha 9, or kIconPixels for none
    // Empty means that a null mask pointer is passed, which differs from a mask of zeros. The
    // other pixels' mask bytes stay 0.
    std::optional<std::array<std::uint8_t, 4>> mask_of_pixel_0;
    std::uint8_t alpha_0;
    std::uint8_t alpha_1;
  };
  // In the second row a blue byte of 1 is enough to make pixel 0 transparent, while pixel 1, with
  // mask 0, becomes 255. In the last row the only alpha is at byte 4095 * 4 + 3 = 16383, yet it
  // keeps pixels 0 and 1 at alpha 0, so the whole buffer must be looked at before any alpha is
  // filled in.
  const std::vector<Row> rows = {
      {"no alpha, no mask", kIconPixels, std::nullopt, 255, 255},
      {"no alpha, mask blue set", kIconPixels, std::array<std::uint8_t, 4>{1, 0, 0, 0}, 0, 255},
      {"no alpha, mask set but not its blue", kIconPixels,
       std::array<std::uint8_t, 4>{0, 255, 255, 255}, 255, 255},
      {"alpha in the last pixel only", kIconPixels - 1, std::array<std::uint8_t, 4>{255, 0, 0, 0},
       0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::array<std::uint8_t, kIconBufferBytes> colour{};
    for (std::size_t p = 0; p < kIconBufferBytes; p += 4) {
      colour[p] = 1;
      colour[p + 1] = 2;
      colour[p + 2] = 3;
    }
    if (row.alpha_pixel < kIconPixels) colour[row.alpha_pixel * 4 + 3] = 9;
    std::vector<std::uint8_t> mask(kIconBufferBytes, 0);
    if (row.mask_of_pixel_0)
      std::copy(row.mask_of_pixel_0->begin(), row.mask_of_pixel_0->end(), mask.begin());
    // The conversion works in place, so the checks below read the same buffer: 1, 2, 3 must have
    // become 3, 2, 1.
    icon_pixels_to_rgba(colour, row.mask_of_pixel_0 ? mask.data() : nullptr);
    EXPECT_EQ((std::array{colour[0], colour[1], colour[2]}),
              (std::array<std::uint8_t, 3>{3, 2, 1}));
    EXPECT_EQ(colour[3], row.alpha_0);
    EXPECT_EQ(colour[7], row.alpha_1);
    if (row.alpha_pixel < kIconPixels) {
      // The alpha stays 9 and is not raised to 255.
      EXPECT_EQ(colour[row.alpha_pixel * 4 + 3], 9);
    }
  }
}

TEST(AppIcon, AFailureAtEveryStepAnswersNullAndReleasesWhatWasTaken) {
  using V = std::vector<std::string>;
  // The full release order once all handles are held; rows that fail earlier list only what had
  // been taken by then.
  const V released = {"DeleteDC", "DeleteObject(colour)", "DeleteObject(mask)", "DestroyIcon"};
  const V read = {"PrivateExtractIconsW", "GetIconInfo", "CreateCompatibleDC", "GetDIBits(colour)",
                  "GetDIBits(mask)"};
  auto cat = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Row {
    const char* name;
    std::optional<Call> call;
    // Which call of that kind fails, counted from 1: for GetDiBits, 1 is the colour read and 2 the
    // mask read.
    unsigned nth;
    ic::SimIcons::ExtractFailure how;
    bool monochrome;
    std::optional<bool> mask_used;  // none: null answered
    V calls;
    // Handles still open at the end; 1 only in the rows where a release call itself fails.
    std::size_t left_open;
  };
  using F = ic::SimIcons::ExtractFailure;
  // Failing GetIconInfo yields no bitmaps, so only the icon is destroyed, after GetLastError is
  // read. A monochrome icon has just a mask to delete and needs no device context. Losing the
  // colour pixels ends in null, but losing the mask still gives an opaque picture, and a failed
  // release does not take back the picture already made.
  const std::vector<Row> rows = {
      {"no icon extracted", Call::ExtractIcons, 1, F::None, false, {}, {"PrivateExtractIconsW"}, 0},
      {"an invalid icon handle",
       Call::ExtractIcons,
       1,
       F::InvalidHandle,
       false,
       {},
       {"PrivateExtractIconsW"},
       0},
      {"no icon information",
       Call::GetIconInfo,
       1,
       F::None,
       false,
       {},
       {"PrivateExtractIconsW", "GetIconInfo", "GetLastError", "DestroyIcon"},
       0},
      {"a monochrome icon",
       std::nullopt,
       1,
       F::None,
       true,
       {},
       {"PrivateExtractIconsW", "GetIconInfo", "DeleteObject(mask)", "DestroyIcon"},
       0},
      {"no device context",
       Call::CreateCompatibleDc,
       1,
       F::None,
       false,
       {},
       {"PrivateExtractIconsW", "GetIconInfo", "CreateCompatibleDC", "DeleteObject(colour)",
        "DeleteObject(mask)", "DestroyIcon"},
       0},
      {"colour pixels unread",
       Call::GetDiBits,
       1,
       F::None,
       false,
       {},
       cat({"PrivateExtractIconsW", "GetIconInfo", "CreateCompatibleDC", "GetDIBits(colour)"},
           released),
       0},
      {"mask pixels unread: opaque", Call::GetDiBits, 2, F::None, false, false, cat(read, released),
       0},
      {"a bitmap not deleted", Call::DeleteObject, 1, F::None, false, true, cat(read, released), 1},
      {"the icon not destroyed", Call::DestroyIcon, 1, F::None, false, true,
       cat(cat(read, released), {"GetLastError"}), 1},
  };
  const std::string path = R"(C:\Apps\tool.exe)";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    quorel::testing::CapturedLog log;
    IconWorld world({path});
    // This icon has no alpha, so its result shows whether the mask was applied; alpha_icon() would
    // look the same either way.
    auto icon = masked_icon();
    if (row.monochrome) icon.colour.reset();
    world.add(path, icon);
    // The monochrome row has no call to fail: the absent colour bitmap is its whole cause.
    if (row.call) world.sim->fail(*row.call, row.nth, row.how);
    const auto reply = world.icon(path);
    if (row.mask_used) {
      const auto d = decode(reply.json);
      ASSERT_TRUE(d) << reply;
      EXPECT_EQ(d->rgba, expected_masked_pixels(*row.mask_used));
    } else {
      EXPECT_EQ(reply, testing::ok("null"));
    }
    EXPECT_EQ(world.sim->calls(), row.calls);
    // Only a handle the system itself refused to release stays open.
    EXPECT_EQ(world.sim->open_handles(), row.left_open);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(AppIcon, AMissingOrNullIdIsRefusedWithTheShellsText) {
  IconWorld world({"C:\\a"});
  // The shell turns both calls down before the command runs, so the icon source sees no call.
  EXPECT_EQ(world.w.call("main", "app_icon", "{}"),
            (testing::Reply{false, R"("command app_icon missing required key id")"}));
  const auto null_id = world.w.call("main", "app_icon", R"({"id":null})");
  EXPECT_FALSE(null_id.ok);
  EXPECT_NE(null_id.json.find("invalid args `id` for command `app_icon`"), std::string::npos)
      << null_id;
  EXPECT_TRUE(world.sim->calls().empty());
}

TEST(AppIcon, WithoutAnIconSourceEveryIdIsNull) {
  // The id is listed and its path valid, so null here can only come from the absent icon source.
  core::EngineSnapshot s;
  s.devices.apps.push_back({"C:\\a.exe", "A", false});
  testing::CommandWorld w;
  w.snapshot->replace(std::move(s));
  EXPECT_EQ(w.call("main", "app_icon", R"({"id":"C:\\a.exe"})"), testing::ok("null"));
  // The same answer one level down: a source that is present but unavailable gives no PNG.
  ic::UnavailableIcons machine;
  EXPECT_EQ(app_icon_png(machine, "C:\\a.exe"), std::nullopt);
}

}  // namespace
}  // namespace quorel::desktop
