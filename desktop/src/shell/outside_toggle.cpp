/*
 * Carries out a request to switch translation that comes from outside the main window.
 * outside_toggle opens that window when the snapshot shows a start would lack something it needs;
 * otherwise it sends the toggle to the engine, with a watch for a refusal if this is a start.
 * Later events reach follow_start_refusal, which can open the main window with the reason. The two
 * halves meet in the managed StartRefusals.
 */
#include "quorel/desktop/shell/outside_toggle.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/window.hpp"

namespace quorel::desktop {

// A chosen app counts only where app capture is supported: Listen with listen_app set but no
// capture gives true, while Speak needs no app at all.
bool start_needs_main_window(const core::EngineSnapshot& snapshot) {
  const core::Settings& s = snapshot.settings;
  if (!s.onboarding_done || !snapshot.api_key_present || !s.languages) return true;
  const bool capture = snapshot.devices.app_capture_supported;
  switch (snapshot.mode) {
    case core::EngineMode::Call:
    case core::EngineMode::TryVoice:
      return s.call_scope == core::CallScope::Other && (!s.call_app || !capture);
    case core::EngineMode::Listen:
      return !s.listen_app || !capture;
    case core::EngineMode::Speak:
      return false;
  }
  return false;
}

namespace {

constexpr std::string_view kTarget = "quorel_desktop::outside_toggle";

// The deadline is both set and checked through this helper, so the two times come from the same
// clock.
base::Instant now(const shell::AppHandle& app) {
  if (auto c = app.state<RefusalClock>(); c && c->clock) return c->clock->elapsed();
  return base::system_clock()->elapsed();
}

}  // namespace

void outside_toggle(const shell::AppHandle& app) {
  const auto shell = app.state<Shell>();
  const auto refusals = app.state<StartRefusals>();
  if (!shell || !refusals) return;
  const core::EngineSnapshot snapshot = shell->snapshot->clone();
  if (!snapshot.translation_enabled) {
    if (start_needs_main_window(snapshot)) {
      base::log::info(kTarget, "start asked from outside: the main window is needed");
      spawn_outside_toggle_task(app, std::nullopt);
      return;
    }
    // Recorded before the toggle is sent, because a quick refusal would otherwise find no deadline
    // and be ignored.
    record_start_refusal(*refusals, now(app));
  }
  // While an update is being installed the toggle is dropped, a stop included: the install
  // stops translation itself.
  if (!send_unless_update_busy(*shell,
                               core::EngineCommand{core::EngineCommand::ToggleTranslation{}})) {
    base::log::warn(kTarget, "translation not switched: the engine has stopped");
  }
}

void follow_start_refusal(const shell::AppHandle& app, const RefusalEvent& event) {
  const auto refusals = app.state<StartRefusals>();
  if (!refusals) return;
  const RefusalReaction reaction = take_refusal_reason(*refusals, event, now(app));
  if (reaction.kind == RefusalReaction::Kind::Nothing) return;
  // The spending limit is shown even over the bubble; the other refusals only without one.
  if (reaction.code != kBudgetReached && app.window(kBubbleLabel)) return;
  spawn_outside_toggle_task(app, reaction.code);
}

void spawn_outside_toggle_task(const shell::AppHandle& app, std::optional<std::string_view> code) {
  (void)app.spawn([app, code] { outside_toggle_task(app, code); });
}

void outside_toggle_task(const shell::AppHandle& app, std::optional<std::string_view> code) {
  if (code && !app.window(kMainLabel)) {
    // Stored before the window opens, so the code is already waiting for take_refusal_code.
    if (auto refusals = app.state<StartRefusals>()) store_refusal_code(*refusals, *code);
  }
  open_main_window(app);
  // Checked again after the opening: if no main window came up, the bubble stays on screen.
  if (app.window(kMainLabel)) close_bubble_window(app);
}

}  // namespace quorel::desktop
