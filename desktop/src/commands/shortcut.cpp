// The toggle shortcut commands. They run as tasks, never on the loop thread: the service holds
// its lock across its waits for the loop.
#include "commands/command_bodies.hpp"
#include "quorel/desktop/shell/toggle_shortcut/service.hpp"
#include "quorel/desktop/shell/window.hpp"

namespace quorel::desktop {

void suspend_toggle_shortcut(Call& call) {
  auto keys = call.state<ToggleShortcutService>("keys");
  if (!keys) return;
  const auto suspended = call.args().boolean("suspended");
  if (!suspended) return call.refuse(SetterFailure{suspended.error()});
  if (*suspended) {
    keys->release_registered();
    // No main window to give the focus back: nothing would register the shortcut again.
    if (!call.app().window(kMainLabel)) keys->register_wanted();
  } else {
    keys->register_wanted();
  }
  call.answer().ok_null();
}

void toggle_shortcut_problem(Call& call) {
  auto keys = call.state<ToggleShortcutService>("keys");
  if (!keys) return;
  const auto problem = keys->problem();
  call.answer().ok(problem ? quoted(problem->code()) : std::string("null"));
}

void set_toggle_shortcut(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  auto keys = call.state<ToggleShortcutService>("keys");
  if (!keys) return;
  const auto text = call.args().optional_text("shortcut");
  if (!text) return call.refuse(SetterFailure{text.error()});
  const auto applied = apply_toggle_shortcut(
      *keys, *shell, *text ? std::optional<std::string_view>(**text) : std::nullopt);
  if (!applied) return call.answer().fail(applied.error());
  call.answer().ok_null();
}

}  // namespace quorel::desktop
