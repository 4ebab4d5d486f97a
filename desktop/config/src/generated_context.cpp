/*
 * Builds the application context from the compiled-in constants, then turns it into the smaller
 * form the shell takes. create_generated_context fills the configuration, loads the icon and
 * parses the version; shell_context reads that result back, so the updater's JSON keys must match
 * in both. The reported icon size sits apart in an atomic and reaches a context only when a caller
 * passes it on as icon_size.
 */
#include "quorel/desktop/config/generated_context.hpp"

#include <atomic>
#include <charconv>

#include "quorel/base/panic.hpp"

namespace quorel::desktop::config {

namespace {
std::atomic<int> g_reported_icon_size{0};
}  // namespace

void set_reported_icon_size(int size) { g_reported_icon_size = size; }
int reported_icon_size() { return g_reported_icon_size; }

shell::Context shell_context(const ApplicationContext& context, shell::CommandAuthority authority) {
  shell::Context out;
  out.product_name = context.config.product_name;
  out.identifier = context.config.identifier;
  const SemanticVersion& v = context.package.version;
  out.version =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  out.authority = std::move(authority);
  const base::json::OrderedJson& updater = context.config.plugins.at("updater");
  for (const auto& endpoint : updater.at("endpoints")) out.updater.endpoints.push_back(endpoint);
  out.updater.pubkey = updater.at("pubkey");
  out.updater.require_signed_version = updater.at("requireSignedVersion");
  if (const auto& icon = context.default_window_icon) {
    out.default_window_icon = platform::desktop::Image{icon->width, icon->height, icon->rgba};
  }
  out.assets = shell::asset_responder(context.assets, context.config.production_policy);
  return out;
}

std::optional<SemanticVersion> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(0, end);
    // A lone "0" passes, while "02" and the empty middle part of "0..1" do not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    // ec catches a number beyond 64 bits or a part that starts with no digit; ptr short of the end
    // catches a suffix, as in "1-rc1".
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    text = i < 2 ? text.substr(end + 1) : std::string_view{};
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

ApplicationContext create_generated_context(shell::AssetSet assets, int icon_size) {
  ApplicationContext context;
  ConfigRecord& c = context.config;
  c.product_name = kProductName;
  c.identifier = kIdentifier;
  c.production_policy = kProductionPolicy;
  c.development_policy = kDevelopmentPolicy;
  c.development_server = kDevelopmentServer;
  c.frontend_folder = kFrontendFolder;
  c.bundle_icons.assign(kBundleIcons.begin(), kBundleIcons.end());

  base::json::OrderedJson updater = base::json::OrderedJson::object();
  updater["endpoints"] = base::json::OrderedJson::array({std::string(kUpdateEndpoint)});
  updater["pubkey"] = std::string(kUpdatePublicKey);
  updater["requireSignedVersion"] = true;
  c.plugins = base::json::OrderedJson::object();
  c.plugins["updater"] = std::move(updater);

  context.assets = assets;
  // A failed load leaves this empty and the context is still built.
  context.default_window_icon = default_window_icon(icon_size);

  context.package.name = kProductName;
  std::optional<SemanticVersion> version = parse_version(kVersionText);
  // kVersionText must stay a plain triple, or building the context panics here.
  if (!version) base::panic("the package version does not parse");
  context.package.version = *version;
  context.package.description = kDescription;
  context.package.package_name = kPackageName;
  return context;
}

}  // namespace quorel::desktop::config
