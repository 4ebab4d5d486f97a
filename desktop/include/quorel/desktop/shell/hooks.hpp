#pragma once
// Small hooks between the shell and the rest: a second start brings up the main window, a
// spending alert becomes a notification, and each new main window tells the audio side which
// browser process is ours.

#include <cstdint>
#include <functional>

#include "quorel/desktop/shell/texts.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// Hands the web view's browser process to the audio side, whose application list leaves the
// program's own processes out. Managed by the set-up hook.
struct OwnProcessDeclaration {
  std::function<void(std::uint32_t process_id)> declare;
};

// The program was started again: its arguments change nothing.
void on_second_instance(const shell::AppHandle& app,
                        const platform::desktop::SecondInstance& start);

// A spending alert of the engine (on the bridge thread): a desktop notification, when the user
// wants one.
void show_spending_notice(const shell::AppHandle& app, SpendingPeriod period);

// For every new main window. An earlier declaration stays when the id is unknown.
void declare_webview_process(const shell::AppHandle& app, const shell::Window& window);

}  // namespace quorel::desktop
