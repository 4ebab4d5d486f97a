/*
 * Creates the tray icon with its menu and routes what the user does there to the main window, the
 * outside toggle, the settings or the quit request. install_tray builds the texts from one cloned
 * snapshot, creates the tray, attaches the event handler, and then manages a TrayMenu that
 * remembers which language and translation state the texts were made for. Menu picks and icon
 * events arrive through the same handler and are told apart by their variant type.
 */
#include "quorel/desktop/shell/tray.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/outside_toggle.hpp"
#include "quorel/desktop/shell/quit.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/texts.hpp"
#include "quorel/desktop/shell/tray_menu.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/desktop/shell/window_places.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;

// The bubble closes only if a main window really exists after the opening, because
// open_main_window returns nothing and its creation can fail; otherwise the user could be left
// with neither.
void show_main_instead(const shell::AppHandle& app) {
  open_main_window(app);
  if (app.window(kMainLabel)) close_bubble_window(app);
}

}  // namespace

std::expected<void, std::string> install_tray(const shell::AppHandle& app) {
  const auto shell = app.state<Shell>();
  if (!shell) return std::unexpected(std::string("no shell"));
  const core::EngineSnapshot snapshot = shell->snapshot->clone();
  TextLanguageInputs inputs{snapshot.settings.ui_language, std::nullopt};
  // With no preferred language reported, system_language stays unset and tray_menu_texts has the
  // setting alone to go by.
  if (const auto system = app.preferred_ui_languages(); !system.empty()) {
    inputs.system_language = system.front();
  }
  const TrayMenuTexts texts = tray_menu_texts(inputs, snapshot.translation_enabled);

  pd::TrayOptions options;
  options.id = "main";
  options.tooltip = texts.tooltip;
  options.icon = app.context().default_window_icon;
  options.menu = {{std::string(kTrayOpen), texts.open},
                  {std::string(kTrayToggle), texts.toggle},
                  {std::string(kTraySettings), texts.settings},
                  {.separator = true},
                  {std::string(kTrayQuit), texts.quit}};
  options.menu_on_left_click = false;
  // A failure returns here, before a handler or a TrayMenu exists, so rebuild_tray_menu finds no
  // state and does nothing.
  if (auto made = app.create_tray(options); !made) return std::unexpected(made.error());
  app.on_tray_event([](shell::AppHandle& a, const pd::TrayEvent& event) {
    if (const auto* picked = std::get_if<pd::tray_event::MenuPicked>(&event)) {
      on_tray_menu_event(a, picked->item_id);
    } else {
      on_tray_icon_event(a, event);
    }
  });
  app.manage(
      std::make_shared<TrayMenu>(snapshot.settings.ui_language, snapshot.translation_enabled));
  // Catches a language or translation change that came after the snapshot was cloned; if nothing
  // changed, the rebuild finds equal values and returns.
  refresh_tray_menu(app);
  return {};
}

void on_tray_menu_event(const shell::AppHandle& app, std::string_view item_id) {
  if (item_id == kTrayOpen) {
    show_main_instead(app);
  } else if (item_id == kTrayToggle) {
    outside_toggle(app);
  } else if (item_id == kTraySettings) {
    // Not on the loop: opening the settings waits for window work the loop does.
    (void)app.spawn([app] {
      if (app.state<SettingsRequests>()) open_settings_section(app, "menu");
    });
  } else if (item_id == kTrayQuit) {
    base::log::info("quorel_desktop::tray", "quit requested from the tray");
    auto handle = app;
    request_quit(handle);
  }
}

void on_tray_icon_event(const shell::AppHandle& app, const pd::TrayEvent& event) {
  const auto* click = std::get_if<pd::tray_event::Click>(&event);
  // Acting on the release alone gives one opening per click, as the press arrives as an event of
  // its own.
  if (click && click->button == pd::MouseButton::Left && click->state == pd::ButtonState::Up) {
    show_main_instead(app);
  }
}

}  // namespace quorel::desktop
