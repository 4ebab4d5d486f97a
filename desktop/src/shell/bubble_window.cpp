/*
 * Opens, places, resizes and closes the bubble window and keeps track of the place to reopen it
 * at. This code reads the window and its monitors, passes the numbers to the geometry functions
 * and applies what they return. Two app states tie the steps together: `BubbleLift` holds the
 * anchor and corrections of the last automatic placement, and `BubblePosition` holds the
 * remembered place. Move events compare the window's position with that anchor to tell an
 * automatic move from one made by the user.
 */
#include "quorel/desktop/shell/bubble_window.hpp"

#include <cmath>
#include <vector>

#include "quorel/base/log.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/desktop/shell/window_places.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;
constexpr std::string_view kTarget = "quorel_desktop::bubble_window";

void set_lift(const shell::AppHandle& app, BubbleLiftState state) {
  if (auto lift = app.state<BubbleLift>()) lift->state.set(state);
}

// A failed query, or a main window on no monitor, falls through to the primary monitor, which may
// be missing as well.
std::optional<pd::Monitor> first_place_monitor(const shell::AppHandle& app) {
  if (auto main = app.window(kMainLabel)) {
    if (auto m = monitor_of(app, *main); m && *m) return **m;
  }
  return app.primary_monitor();
}

// Step 7: centred on the main window's monitor (or the primary one), just above its work area.
void first_place(const shell::AppHandle& app, const shell::Window& bubble, pd::Size outer) {
  const auto monitor = first_place_monitor(app);
  if (!monitor) return;
  // The outer width was measured at the bubble's own scale and the work area belongs to the
  // monitor, so both scales are needed. If the bubble's cannot be read, the monitor's stands in
  // and the width is used as it is.
  const auto own_scale = bubble.scale_factor();
  const Point at =
      bubble_first_place(monitor_view(*monitor), outer.width, own_scale.value_or(monitor->scale));
  set_window_position(bubble, at);
  // Read back because the desktop may have put the window somewhere else. Later positions are
  // tested for equality with the anchor, so it has to be the reported place.
  const auto back = bubble.outer_position();
  const Point anchor = back ? Point{back->x, back->y} : at;
  set_lift(app, {anchor, 0, 0, 0, kOriginFirstPlace});
}

}  // namespace

// False means that no bubble is open, because the shell state is missing or the creation failed.
// An existing bubble is shown and focused, so no second window gets the label.
bool open_bubble_window(const shell::AppHandle& app) {
  if (auto existing = app.window(kBubbleLabel)) {
    (void)existing->show(true);
    (void)existing->set_focus();
    return true;
  }
  if (!app.state<Shell>()) return false;

  pd::WindowOptions options;
  options.label = std::string(kBubbleLabel);
  options.page = "index.html?view=bubble";
  options.title = "Quorel";
  options.size = {kBubbleWidth, kBubbleHeight};
  // Kept hidden until it is placed, so it does not flash up at a default position.
  options.visible = false;
  options.transparent = true;
  options.translucent_page = true;
  options.frameless = true;
  options.resizable = false;
  options.maximizable = false;
  options.always_on_top = true;
  auto created = app.create_window(options);
  if (!created) {
    base::log::error(kTarget, "bubble creation failed: {}", created.error());
    return false;
  }
  const shell::Window& bubble = *created;
  base::log::info(kTarget, "bubble opened");
  // Corrections left from an earlier bubble must not be applied to this window.
  if (auto lift = app.state<BubbleLift>()) lift->state.set({});

  const pd::Size outer = bubble.outer_size().value_or(pd::Size{});
  std::optional<Point> remembered;
  if (auto position = app.state<BubblePosition>()) remembered = position->position.get();
  bool placed = false;
  if (remembered) {
    std::vector<Rect> screens;
    // Whole monitor rectangles, not work areas, so a place outside the work area still counts as
    // on screen.
    for (const auto& m : app.monitors()) screens.push_back(rect_of(m.rect));
    if (bubble_position_on_screen(*remembered, {outer.width, outer.height}, screens)) {
      set_window_position(bubble, *remembered);
      placed = true;
    } else {
      base::log::debug(kTarget, "bubble place off screen: first place");
    }
  }
  if (!placed) first_place(app, bubble, outer);

  (void)bubble.show(false);
  // Attached after the placing above, so a move delivered during it is not handled as one to
  // remember.
  bubble.on_event(
      [](shell::Window& w, shell::WindowEvent& e) { on_bubble_window_event(w.app(), w, e); });
  return true;
}

void show_bubble_instead(const shell::AppHandle& app) {
  // The main window is given up only once the bubble is there; a failed open leaves it alone. Its
  // placement is recorded before the destroy, while it can still be read.
  if (!open_bubble_window(app)) return;
  if (auto main = app.window(kMainLabel)) {
    record_main_placement(app, *main);
    // A destroy raises no close request, so this never quits.
    (void)main->destroy();
  }
}

void close_bubble_window(const shell::AppHandle& app) {
  const auto bubble = app.window(kBubbleLabel);
  if (!bubble) return;
  // The position has to be read before the destroy. If the read fails, the place remembered
  // earlier stays in force.
  if (auto at = bubble->outer_position()) remember_bubble_position(app, {at->x, at->y});
  persist_window_places(app);
  (void)bubble->destroy();
}

void remember_bubble_position(const shell::AppHandle& app, Point position) {
  const auto bubble = app.window(kBubbleLabel);
  if (!bubble) return;
  const auto minimized = bubble->is_minimized();
  // A failed query is treated like a minimized window, whose reported position may not be where
  // the bubble was left.
  if (!minimized || *minimized) return;
  BubbleLiftState lift;
  if (auto state = app.state<BubbleLift>()) lift = state->state.get();
  const auto place = bubble_place_to_remember(position, lift);
  if (!place) return;  // still at its automatic first place
  if (auto remembered = app.state<BubblePosition>()) remembered->position.set(*place);
}

std::expected<void, CommandError> fit_bubble_window(const shell::AppHandle& app,
                                                    const shell::Window& window, double width,
                                                    double height, double lift) {
  auto sized = [](double v) { return std::isfinite(v) && v > 0 && v <= kMaxLogical; };
  // The lift must be at least 0 and below the height; a lift equal to the height is refused.
  // Failed window reads further down do not make the call fail.
  if (window.label() != kBubbleLabel || !sized(width) || !sized(height) || !std::isfinite(lift) ||
      lift < 0 || !(lift < height)) {
    return std::unexpected(CommandError::invalid_argument());
  }
  const auto scale = window.scale_factor();
  // Called on the spot, so an early return skips only the move and control still reaches the
  // resize.
  [&] {
    if (const auto minimized = window.is_minimized(); minimized && *minimized) return;
    const auto state = app.state<BubbleLift>();
    const auto position = window.outer_position();
    if (!state || !scale || !position) return;
    BubbleFitInput in;
    in.position = {position->x, position->y};
    in.scale = *scale;
    in.width = width;
    in.height = height;
    in.lift = lift;
    // Without a monitor the work area stays empty, and the fit applies the lift without holding
    // the window near a screen.
    if (auto m = monitor_of(app, window); m && *m) in.work_area = rect_of((*m)->work_area);
    in.state = state->state.get();
    const auto out = fit_bubble_steps(in);
    if (!out) return;  // an unusable scale reads as a failed read
    // Stored before the move, because the handler of the resulting move event must already find
    // the new anchor. Otherwise the automatic position would be remembered as the user's.
    state->state.set(out->state);
    if (out->position != in.position) (void)window.set_position({out->position.x, out->position.y});
  }();
  // The size is set even when a read failed; without a usable scale, at one pixel per point.
  const double s = scale && usable_scale(*scale) ? *scale : 1.0;
  (void)window.set_size({nearest_u32(width * s), nearest_u32(height * s)});
  return {};
}

std::optional<Room> bubble_room_body(const shell::AppHandle& app, const shell::Window& window) {
  const auto position = window.outer_position();
  const auto outer = window.outer_size();
  const auto monitor = monitor_of(app, window);
  if (!position || !outer || !monitor || !*monitor) return std::nullopt;
  std::optional<std::int32_t> lift;
  if (auto state = app.state<BubbleLift>()) lift = state->state.get().lift;
  return bubble_room(position->y, outer->height, rect_of((*monitor)->work_area), (*monitor)->scale,
                     lift);
}

void on_bubble_window_event(const shell::AppHandle& app, shell::Window& window,
                            shell::WindowEvent& event) {
  namespace we = pd::window_event;
  if (const auto* moved = std::get_if<we::Moved>(&event.event)) {
    // Where the bubble is now: the desktop may report a move late, after a correcting one.
    const auto now = window.outer_position();
    const pd::Position at = now ? *now : moved->position;
    remember_bubble_position(app, {at.x, at.y});
  } else if (std::holds_alternative<we::Destroyed>(event.event)) {
    if (auto shell = app.state<Shell>()) (void)shell->levels->remove(kBubbleLabel);
    if (auto lift = app.state<BubbleLift>()) lift->state.set({});
    // A bubble the system closed never went through close_bubble_window.
    persist_window_places(app);
    base::log::info(kTarget, "bubble closed");
  } else if (const auto* focus = std::get_if<we::Focused>(&event.event)) {
    // Moves only update `BubblePosition`. Persisting waits for lost focus or a close, so a drag
    // does not trigger it at every step.
    if (!focus->focused) persist_window_places(app);
  }
}

}  // namespace quorel::desktop
