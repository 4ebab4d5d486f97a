#pragma once
// The tray icon, for as long as the program runs: a left click shows the main window; its menu
// opens the main window, starts or stops translation, opens the settings menu page and quits.

#include <expected>
#include <optional>
#include <string>

#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// Once, in the set-up hook (with the Shell managed): the icon with the application's default
// window icon, its menu and the TrayMenu. Fails with the shell's text when the icon cannot be made.
std::expected<void, std::string> install_tray(const shell::AppHandle& app);

void on_tray_menu_event(const shell::AppHandle& app, std::string_view item_id);
void on_tray_icon_event(const shell::AppHandle& app, const platform::desktop::TrayEvent& event);

}  // namespace quorel::desktop
