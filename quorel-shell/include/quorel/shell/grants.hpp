#pragma once
// The command authority: which window may call which command. The check runs before any handler
// sees a page's call; a refused call runs nothing and logs nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::shell {

// One grant: a window label pattern (glob syntax: "*" any run, "?" one character) and the origin
// the calling page must have.
struct GrantEntry {
  std::string window;
  platform::desktop::Origin origin = platform::desktop::Origin::Local;
  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

// True when `text` matches the glob `pattern`.
bool glob_match(std::string_view pattern, std::string_view text);

// The text a refused page call fails with.
std::string refusal_text(std::string_view command_key);

class CommandAuthority {
 public:
  // Adds one grant of `key` ("get_snapshot", "plugin:window|close"), after those it has.
  void allow(std::string key, GrantEntry entry);
  // Refuses `key` whatever the grants (checked first).
  void deny(std::string key, GrantEntry entry);

  // None: allowed. Otherwise the refusal text. A key without any grant is refused. Grants name
  // windows: the calling web view's label is not matched.
  std::optional<std::string> check(std::string_view key, std::string_view window_label,
                                   std::string_view webview_label,
                                   platform::desktop::Origin origin) const;

  const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allowed() const {
    return allowed_;
  }

 private:
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied_;
};

// What the program carries compiled in and hands to the shell when it builds the application.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
};

struct Context {
  std::string product_name;
  std::string identifier;
  std::string version;
  CommandAuthority authority;
  UpdaterSettings updater;
  // The application's own icon; the tray shows it. None: the application has none.
  std::optional<platform::desktop::Image> default_window_icon;
  // Serves the pages' assets; empty: the desktop serves none.
  platform::desktop::AssetResponder assets;
};

}  // namespace quorel::shell
