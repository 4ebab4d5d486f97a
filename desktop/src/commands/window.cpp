// The window and settings commands: thin over the windows' own routines, which do their own
// threading.
#include "quorel/desktop/shell/window.hpp"

#include "commands/command_bodies.hpp"
#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/main_fit.hpp"
#include "quorel/desktop/shell/start_refusals.hpp"
#include "quorel/desktop/shell/window_places.hpp"

namespace quorel::desktop {

void show_main_window(Call& call) {
  open_main_window(call.app());
  // The bubble closes only once a main window is found, so a failed opening does not leave the
  // user with neither window.
  if (call.app().window(kMainLabel)) close_bubble_window(call.app());
  call.answer().ok_null();
}

// The answer is null and does not tell whether the bubble came up.
void show_bubble_window(Call& call) {
  show_bubble_instead(call.app());
  call.answer().ok_null();
}

void open_settings(Call& call) {
  auto requests = call.state<SettingsRequests>("requests");
  if (!requests) return;
  const auto section = call.args().optional_text("section");
  if (!section) return call.refuse(SetterFailure{section.error()});
  // A call without a section means "menu", which then passes the same check as a name that was
  // given. An unknown name fails here, before any window is opened.
  const std::string name = section->value_or("menu");
  if (!parse_settings_section(name)) return call.answer().fail(CommandError::invalid_argument());
  open_settings_section(call.app(), name);
  call.answer().ok_null();
}

void take_settings_section(Call& call) {
  auto requests = call.state<SettingsRequests>("requests");
  if (!requests) return;
  const auto section = requests->section.take();
  // Going through the JSON writer quotes and escapes the section; with none waiting, the page gets
  // a bare null.
  call.answer().ok(section ? base::json::to_compact_text(base::json::OrderedJson(*section))
                           : std::string("null"));
}

void take_start_refusal(Call& call) {
  auto refusals = call.state<StartRefusals>("refusals");
  if (!refusals) return;
  const auto code = take_refusal_code(*refusals);
  // As with the section, a code is answered as a quoted string and its absence as null.
  call.answer().ok(code ? quoted(*code) : std::string("null"));
}

}  // namespace quorel::desktop

namespace quorel::desktop {

namespace {

// The calling window; none with the call refused as the shell words a missing window.
std::optional<shell::Window> calling_window(Call& call) {
  // The refusal is sent here, so callers just return on none; answering again would be a second
  // answer to one call.
  auto window = call.app().window(call.window());
  if (!window) call.answer().refuse(fmt::format("window `{}` not found", call.window()));
  return window;
}

}  // namespace

// The height is read before the window is looked up, so a bad argument is refused as such even
// when the window is gone too.
void fit_main(Call& call) {
  const auto height = call.args().f64("height");
  if (!height) return call.refuse(SetterFailure{height.error()});
  const auto window = calling_window(call);
  if (!window) return;
  call.answer_send(fit_main_window(call.app(), *window, *height));
}

// The arguments are read in the order width, height, lift, and the first bad one decides the
// refusal: with height and lift both bad, only the height is reported.
void fit_bubble(Call& call) {
  const Arguments args = call.args();
  const auto width = args.f64("width");
  if (!width) return call.refuse(SetterFailure{width.error()});
  const auto height = args.f64("height");
  if (!height) return call.refuse(SetterFailure{height.error()});
  const auto lift = args.f64("lift");
  if (!lift) return call.refuse(SetterFailure{lift.error()});
  const auto window = calling_window(call);
  if (!window) return;
  call.answer_send(fit_bubble_window(call.app(), *window, *width, *height, *lift));
}

void bubble_room(Call& call) {
  const auto window = calling_window(call);
  if (!window) return;
  const auto room = bubble_room_body(call.app(), *window);
  // No room to report is a normal answer, null, and not a failure.
  if (!room) return call.answer().ok_null();
  auto out = base::json::OrderedJson::object();
  out["above"] = base::json::f64_number(room->above);
  out["below"] = base::json::f64_number(room->below);
  call.answer().ok(base::json::to_compact_text(out));
}

}  // namespace quorel::desktop
