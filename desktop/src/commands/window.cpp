// The window and settings commands: thin over the windows' own routines, which do their own
// threading.
#include "quorel/desktop/shell/window.hpp"

#include "commands/command_bodies.hpp"
#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/start_refusals.hpp"
#include "quorel/desktop/shell/window_places.hpp"

namespace quorel::desktop {

void show_main_window(Call& call) {
  open_main_window(call.app());
  if (call.app().window(kMainLabel)) close_bubble_window(call.app());
  call.answer().ok_null();
}

void show_bubble_window(Call& call) {
  show_bubble_instead(call.app());
  call.answer().ok_null();
}

void open_settings(Call& call) {
  auto requests = call.state<SettingsRequests>("requests");
  if (!requests) return;
  const auto section = call.args().optional_text("section");
  if (!section) return call.refuse(SetterFailure{section.error()});
  const std::string name = section->value_or("menu");
  if (!parse_settings_section(name)) return call.answer().fail(CommandError::invalid_argument());
  open_settings_section(call.app(), name);
  call.answer().ok_null();
}

void take_settings_section(Call& call) {
  auto requests = call.state<SettingsRequests>("requests");
  if (!requests) return;
  const auto section = requests->section.take();
  call.answer().ok(section ? base::json::to_compact_text(base::json::OrderedJson(*section))
                           : std::string("null"));
}

void take_start_refusal(Call& call) {
  auto refusals = call.state<StartRefusals>("refusals");
  if (!refusals) return;
  const auto code = take_refusal_code(*refusals);
  call.answer().ok(code ? quoted(*code) : std::string("null"));
}

}  // namespace quorel::desktop
