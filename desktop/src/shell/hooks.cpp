/*
 * Reacts to three app-level events: a second start of the program, a spending notice and a web
 * view whose browser process must be declared. The notice and the declaration finish in callbacks,
 * which hold their own copy of the app handle because they may run after the function has
 * returned.
 */
#include "quorel/desktop/shell/hooks.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/window.hpp"

namespace quorel::desktop {
namespace {

constexpr std::string_view kNoticeTarget = "quorel_desktop::spending_notice";
constexpr std::string_view kProcessTarget = "quorel_desktop::webview_process";

}  // namespace

void on_second_instance(const shell::AppHandle& app, const platform::desktop::SecondInstance&) {
  open_main_window(app);
  // The bubble closes only if the main window is really there, so a failed open does not leave the
  // user without a window.
  if (app.window(kMainLabel)) close_bubble_window(app);
}

void show_spending_notice(const shell::AppHandle& app, SpendingPeriod period) {
  const auto shell = app.state<Shell>();
  if (!shell) return;
  const core::Settings settings = shell->snapshot->clone().settings;
  if (!settings.notify_spending) return;
  TextLanguageInputs language{settings.ui_language, std::nullopt};
  if (const auto system = app.preferred_ui_languages(); !system.empty()) {
    language.system_language = system.front();
  }
  // The texts are settled before the post, so the job carries finished strings and needs no
  // settings.
  const NoticeTexts texts = spending_notice_texts(language, period, settings.stop_at_cap);
  // Shown by the loop, where the desktop answers whether it could; the bridge does not wait.
  const bool posted = app.post([app, n = platform::desktop::Notification{texts.title, texts.body}] {
    if (!app.desktop().notify(n)) base::log::warn(kNoticeTarget, "spending notification not shown");
  });
  // A refused post means the job does not run, so its own warning cannot appear.
  if (!posted) base::log::warn(kNoticeTarget, "spending notification not shown");
}

void declare_webview_process(const shell::AppHandle& app, const shell::Window& window) {
  auto asked = window.with_webview([app](platform::desktop::WebViewInfo info) {
    // A missing id and an id of 0 are treated alike: neither is declared.
    const std::uint32_t id = info.browser_process_id.value_or(0);
    if (id == 0) {
      base::log::warn(kProcessTarget, "web view browser process unknown");
      return;
    }
    if (auto declaration = app.state<OwnProcessDeclaration>()) declaration->declare(id);
    base::log::debug(kProcessTarget, "web view browser process declared: {}", id);
  });
  if (!asked) base::log::warn(kProcessTarget, "web view browser process not asked");
}

}  // namespace quorel::desktop
