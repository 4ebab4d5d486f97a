// Application icons from desktop entries and the icon theme, over private data folders: one
// entry runs a program of ours, one is named like the binary a stream gives, and a themed icon is
// named by a stream alone.
#include "quorel/platform/desktop_entry_icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "quorel/base/text.hpp"

namespace quorel::platform::icons {
namespace {

namespace fs = std::filesystem;
using Pixel = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void write_png(const fs::path& file, int side, Pixel rgba) {
  fs::create_directories(file.parent_path());
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(p, (guint32{rgba[0]} << 24) | (guint32{rgba[1]} << 16) |
                         (guint32{rgba[2]} << 8) | rgba[3]);
  ASSERT_TRUE(gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(p);
}

std::string entry(const std::string& exec, const std::string& icon) {
  return "[Desktop Entry]\nType=Application\nName=" + icon + "\nExec=" + exec + " %U\nIcon=" +
         icon + "\n";
}

// The id an application with this executable has: lower-cased, "\" for "/".
std::string id_of(const fs::path& path) {
  std::string id = fs::canonical(path).string();
  for (char& c : id) c = c == '/' ? '\\' : static_cast<char>(std::tolower(c));
  return id;
}

// The icon's middle pixel, as the icon command reads it; every handle released.
std::optional<Pixel> middle_pixel(Icons& icons, const std::string& id) {
  const std::u16string wide = *base::utf8_to_utf16(id);
  Handle icon = 0;
  if (icons.private_extract_icons(wide.c_str(), 0, 64, 64, &icon, nullptr, 1, 0) != 1) {
    return std::nullopt;
  }
  IconInfo info;
  EXPECT_TRUE(icons.get_icon_info(icon, &info));
  const Handle dc = icons.create_compatible_dc(0);
  std::vector<std::uint8_t> bits(64 * 64 * 4);
  BitmapInfoHeader header{kBitmapInfoHeaderSize, 64, -64, 1, 32, kBiRgb, 0, 0, 0, 0, 0};
  EXPECT_EQ(icons.get_di_bits(dc, info.colour, 0, 64, bits.data(), &header, kDibRgbColors), 64);
  EXPECT_TRUE(icons.delete_dc(dc));
  EXPECT_TRUE(icons.delete_object(info.colour));
  EXPECT_TRUE(icons.delete_object(info.mask));
  EXPECT_TRUE(icons.destroy_icon(icon));
  EXPECT_FALSE(icons.destroy_icon(icon));
  const std::size_t at = (32 * 64 + 32) * 4;
  return Pixel{bits[at], bits[at + 1], bits[at + 2], bits[at + 3]};
}

TEST(DesktopEntryIcons, FindsTheEntryByExecutableOrByTheStreamsNamesAndElseNothing) {
  // GLib reads the data folders once, at its first use of them: set them before anything else.
  const fs::path root = fs::temp_directory_path() / ("quorel-icons-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path share = root / "share";
  const fs::path tool = root / "bin" / "Quorel-Test-Tool";
  // An entry whose program cannot be found is no entry: both programs exist.
  const fs::path launcher = root / "bin" / "launch-player";
  for (const fs::path& program : {tool, launcher}) {
    write(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  write(share / "applications" / "quorel-test-tool.desktop", entry(tool.string(), "quorel-red"));
  write(share / "applications" / "quorel-stream-app.desktop",
        entry(launcher.string(), "quorel-green"));
  write(share / "icons" / "hicolor" / "index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,64x64/apps\n\n"
        "[48x48/apps]\nSize=48\nType=Threshold\n\n[64x64/apps]\nSize=64\nType=Threshold\n");
  write_png(share / "icons" / "hicolor" / "48x48" / "apps" / "quorel-red.png", 48,
            {255, 0, 0, 255});
  write_png(share / "icons" / "hicolor" / "64x64" / "apps" / "quorel-green.png", 64,
            {0, 255, 0, 255});
  write_png(share / "icons" / "hicolor" / "64x64" / "apps" / "quorel-blue.png", 64,
            {0, 0, 255, 128});
  // The system's folder after ours: the pixbuf loaders find the file types in its mime data.
  setenv("XDG_DATA_DIRS", (share.string() + ":/usr/share").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);

  const std::map<std::string, std::vector<StreamNames>> streams = {
      {"\\opt\\app\\bin\\player", {{"", "quorel-stream-app"}}},
      {"\\opt\\app\\bin\\blue", {{"quorel-blue", "blue"}}},
      {"\\opt\\app\\bin\\unknown", {{"no-such-icon", "no-such-app"}}},
  };
  DesktopEntryIcons icons([&streams](std::string_view id) {
    const auto it = streams.find(std::string(id));
    return it == streams.end() ? std::vector<StreamNames>{} : it->second;
  });
  EXPECT_TRUE(icons.takes_machine_paths());

  struct Row {
    const char* name;
    std::string id;
    std::optional<Pixel> pixel;
  };
  const std::vector<Row> rows = {
      {"the entry that runs the executable, its icon scaled up", id_of(tool),
       Pixel{0, 0, 255, 255}},
      {"the entry named by the streams' binary", "\\opt\\app\\bin\\player", Pixel{0, 255, 0, 255}},
      {"the theme's icon the streams name", "\\opt\\app\\bin\\blue", Pixel{255, 0, 0, 128}},
      {"nothing the streams name exists", "\\opt\\app\\bin\\unknown", std::nullopt},
      {"no entry and no streams", "\\usr\\bin\\quorel-nothing", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(middle_pixel(icons, row.id), row.pixel);
  }
  // Only the size the command asks for.
  const std::u16string wide = *base::utf8_to_utf16(id_of(tool));
  Handle icon = 0;
  EXPECT_EQ(icons.private_extract_icons(wide.c_str(), 0, 32, 32, &icon, nullptr, 1, 0), 0u);
  EXPECT_EQ(icons.last_error(), kErrorFileNotFound);
  fs::remove_all(root);
}

}  // namespace
}  // namespace quorel::platform::icons
