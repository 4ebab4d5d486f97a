#pragma once
// The program's fixed configuration, compiled in: identity, the page policy, the updater's
// settings, the package information, the default window icon and the embedded pages. Built once
// on the context thread and read-only afterwards.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/json.hpp"
#include "quorel/shell/assets.hpp"
#include "quorel/shell/grants.hpp"

namespace quorel::desktop::config {

inline constexpr std::string_view kProductName = "Quorel";
// Also the single-instance guard's application id, so it must stay a valid one.
inline constexpr std::string_view kIdentifier = "io.github.quorelhq.quorel";
inline constexpr std::string_view kVersionText = "0.2.1";
inline constexpr std::string_view kPackageName = "quorel-desktop";
inline constexpr std::string_view kDescription =
    "Quorel desktop native commands, event bridge, window, tray icon and logs";

// "cmd.localhost" is the command origin the policy admits; our desktops answer commands through
// the web view's message handler, so nothing ever requests it.
inline constexpr std::string_view kProductionPolicy =
    "default-src 'self'; connect-src ipc: http://cmd.localhost; img-src 'self' data:; "
    "style-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'";
// No development-server mode is built: these two are never read.
inline constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; connect-src ipc: http://cmd.localhost ws://localhost:1420; "
    "img-src 'self' data:; style-src 'self' 'unsafe-inline'; base-uri 'none'; "
    "form-action 'none'; object-src 'none'";
inline constexpr std::string_view kDevelopmentServer = "http://localhost:1420/";
inline constexpr std::string_view kFrontendFolder = "../dist";
inline constexpr std::array<std::string_view, 4> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

// The update manifest's address is a placeholder until the program is published; the key belongs
// to a pair whose secret was discarded, so no update can pass the signature check before then.
inline constexpr std::string_view kUpdateEndpoint =
    "https://github.com/quorelhq/quorel/releases/latest/download/latest.json";
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTgwNzY1OUM1MzRCODhBOApSV1NvaUV0VG5HVUhH"
    "RkRUWm9tNi85b2xtUjY5WTczbzVhSVYrVjJIa3VhOW5FdDZFT0RwZlNnZAo=";

struct ConfigRecord {
  std::string product_name;
  std::string identifier;
  std::string production_policy;
  std::string development_policy;
  std::string development_server;
  std::string frontend_folder;
  std::vector<std::string> bundle_icons;
  bool policy_changes_allowed = true;  // the shell adds the bundle's hash and nonces
  bool freeze_prototype = false;
  // {"updater": {"endpoints": [...], "pubkey": "...", "requireSignedVersion": true}}
  base::json::OrderedJson plugins;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
// "MAJOR.MINOR.PATCH" in decimal without leading zeros; nothing else.
std::optional<SemanticVersion> parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4, straight alpha
};

// One PNG of the application icon.
struct IconImage {
  std::uint32_t size = 0;
  std::span<const std::uint8_t> png;
};
// The compiled-in icon images, smallest first (16 to 256 px).
std::span<const IconImage> application_icon_images();

// The icon at the size the platform asks for: a size below 1 counts as 32; an exact image, else
// the next larger one scaled down; above the largest, the largest. The error says what failed.
std::expected<RgbaImage, std::string> load_window_icon(std::span<const IconImage> images,
                                                       int reported_size);
// As above over the compiled-in images; a failure is one warning and no icon.
std::optional<RgbaImage> default_window_icon(
    int reported_size, std::span<const IconImage> images = application_icon_images());

struct ApplicationContext {
  ConfigRecord config;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  shell::AssetSet assets;
};

// Builds the whole context from constants and the given asset set; reads no file or environment.
// `icon_size` is the window icon size the platform reports.
ApplicationContext create_generated_context(shell::AssetSet assets, int icon_size = 0);

// The pages compiled into this program.
shell::AssetSet embedded_assets();

// The window icon size the system desktop reports, set by its binding before the context is
// built (0, the default, counts as 32).
void set_reported_icon_size(int size);
int reported_icon_size();

// What the shell reads of the context: identity, version, the grants, the updater's settings and
// the pages served under the production policy.
shell::Context shell_context(const ApplicationContext& context, shell::CommandAuthority authority);

}  // namespace quorel::desktop::config
