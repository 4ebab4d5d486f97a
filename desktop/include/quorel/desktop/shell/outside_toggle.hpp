#pragma once
// Starting and stopping translation from the tray or the shortcut, without looking at a page.

#include <optional>
#include <string_view>

#include "quorel/base/clock.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/desktop/shell/start_refusals.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// Whether a start asked from outside cannot succeed as things are, so the user must see the main
// window instead: onboarding, the key, the language pair, then what the mode needs.
bool start_needs_main_window(const core::EngineSnapshot& snapshot);

// The clock the watch reads; managed by the set-up hook (tests hand in a fake one). Without one,
// the steady clock.
struct RefusalClock {
  std::shared_ptr<const base::Clock> clock;
};

// The tray item "toggle" and the shortcut: a stop always goes to the engine; a start only when it
// can succeed, and then the watch starts; otherwise the main window comes up.
void outside_toggle(const shell::AppHandle& app);

// After each emitted engine event (on the bridge thread): a refused outside start brings up the
// main window, and the code waits there for the main page.
void follow_start_refusal(const shell::AppHandle& app, const RefusalEvent& event);

// Detached: the main window, in place of the bubble; the code is kept when there was no main
// window.
void spawn_outside_toggle_task(const shell::AppHandle& app, std::optional<std::string_view> code);
void outside_toggle_task(const shell::AppHandle& app, std::optional<std::string_view> code);

}  // namespace quorel::desktop
