/*
 * Keeps the tray's texts in step with the interface language and the translation state.
 * refresh_tray_menu posts the work to the application, and rebuild_tray_menu compares a fresh
 * snapshot with what TrayMenu last recorded, setting the texts only on a difference.
 */
#include "quorel/desktop/shell/tray_menu.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/texts.hpp"

namespace quorel::desktop {
namespace {

constexpr std::string_view kTarget = "quorel_desktop::tray_menu";

}  // namespace

void refresh_tray_menu(const shell::AppHandle& app) {
  if (!app.post([app] { rebuild_tray_menu(app); })) {
    base::log::debug(kTarget, "tray menu not updated: the application is closing");
  }
}

void rebuild_tray_menu(const shell::AppHandle& app) {
  const auto menu = app.state<TrayMenu>();
  const auto shell = app.state<Shell>();
  if (!menu || !shell) return;
  const core::EngineSnapshot snapshot = shell->snapshot->clone();
  const auto& language = snapshot.settings.ui_language;
  const bool on = snapshot.translation_enabled;

  // Held through the comparison, the text changes and the recording, so two rebuilds cannot mix
  // their texts.
  std::lock_guard lock(menu->mutex_);
  if (menu->translation_on_ == on && menu->ui_language_ == language) return;
  TextLanguageInputs inputs{language, std::nullopt};
  if (const auto system = app.preferred_ui_languages(); !system.empty()) {
    inputs.system_language = system.front();
  }
  const TrayMenuTexts texts = tray_menu_texts(inputs, on);
  bool done = true;
  if (const auto tray = app.tray_id()) {
    auto& desktop = app.desktop();
    // The chain stops at the first failure, which may leave some items new and others old.
    done = desktop.set_menu_item_text(*tray, kTrayOpen, texts.open) &&
           desktop.set_menu_item_text(*tray, kTrayToggle, texts.toggle) &&
           desktop.set_menu_item_text(*tray, kTraySettings, texts.settings) &&
           desktop.set_menu_item_text(*tray, kTrayQuit, texts.quit) &&
           desktop.set_tray_tooltip(*tray, texts.tooltip);
  }
  if (!done) {
    base::log::warn(kTarget, "tray menu not updated");
    return;
  }
  // Recorded only after success. If the second text fails, the old values stay, so the next
  // rebuild sees a difference and sets all the texts again.
  menu->ui_language_ = language;
  menu->translation_on_ = on;
}

}  // namespace quorel::desktop
