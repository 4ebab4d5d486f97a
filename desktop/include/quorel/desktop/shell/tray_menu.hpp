#pragma once
// The tray menu's texts follow the UI language and whether translation is on. They are rebuilt on
// the event loop whenever either changes, and only then.

#include <mutex>
#include <optional>
#include <string>

#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// The menu's items, in order; the separator has no id.
inline constexpr std::string_view kTrayOpen = "open";
inline constexpr std::string_view kTrayToggle = "toggle";
inline constexpr std::string_view kTraySettings = "settings";
inline constexpr std::string_view kTrayQuit = "quit";

// The language and on/off state the menu's texts were last made for.
class TrayMenu {
 public:
  TrayMenu(std::optional<std::string> ui_language, bool translation_on)
      : ui_language_(std::move(ui_language)), translation_on_(translation_on) {}

 private:
  friend void rebuild_tray_menu(const shell::AppHandle& app);
  std::mutex mutex_;
  std::optional<std::string> ui_language_;
  bool translation_on_;
};

// Any thread: hands the rebuild to the event loop.
void refresh_tray_menu(const shell::AppHandle& app);
// On the event loop: sets the texts open, toggle, settings, quit and then the tooltip, stopping at
// the first failure; a failed rebuild is tried again by the next one.
void rebuild_tray_menu(const shell::AppHandle& app);

}  // namespace quorel::desktop
