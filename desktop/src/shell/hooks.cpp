#include "quorel/desktop/shell/hooks.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/window.hpp"

namespace quorel::desktop {

void on_second_instance(const shell::AppHandle& app, const platform::desktop::SecondInstance&) {
  open_main_window(app);
  if (app.window(kMainLabel)) close_bubble_window(app);
}

void declare_webview_process(const shell::AppHandle& app, const shell::Window& window) {
  constexpr std::string_view kTarget = "quorel_desktop::webview_process";
  auto asked = window.with_webview([app](platform::desktop::WebViewInfo info) {
    const std::uint32_t id = info.browser_process_id.value_or(0);
    if (id == 0) {
      base::log::warn(kTarget, "web view browser process unknown");
      return;
    }
    if (auto declaration = app.state<OwnProcessDeclaration>()) declaration->declare(id);
    base::log::debug(kTarget, "web view browser process declared: {}", id);
  });
  if (!asked) base::log::warn(kTarget, "web view browser process not asked");
}

}  // namespace quorel::desktop
