/*
 * Opens the main window, puts it where it was last or in the centre of the primary monitor, and
 * follows its events from then on. Moves and resizes update the in-memory MainPlacement, while
 * losing focus and being destroyed write the places to disk. The opening order matters: the window
 * is created hidden, placed, given its event handler and only then shown, so that its own placing
 * is not taken for the user's. A second opening brings the existing window forward instead.
 */
#include "quorel/desktop/shell/window.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "quorel/base/log.hpp"
#include "quorel/core/engine/thread.hpp"
#include "quorel/desktop/shell/hooks.hpp"
#include "quorel/desktop/shell/main_fit.hpp"
#include "quorel/desktop/shell/quit.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/toggle_shortcut/service.hpp"
#include "quorel/desktop/shell/window_places.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;
constexpr std::string_view kTarget = "quorel_desktop::window";

Size size_of(pd::Size s) { return {s.width, s.height}; }
pd::Size pd_size(Size s) { return {s.width, s.height}; }

// Steps 8 and 9 of the opening: the remembered place rescaled to its monitor, or centred.
void place_main_window(const shell::AppHandle& app, const shell::Window& window) {
  const std::vector<pd::Monitor> monitors = app.monitors();
  std::optional<Placement> placement;
  // A placement missing here, or one that no monitor's work area matches below, leads to the
  // centred fallback.
  if (auto remembered = app.state<MainPlacement>()) placement = remembered->placement.get();

  if (placement && !monitors.empty()) {
    std::vector<Rect> areas;
    for (const auto& m : monitors) areas.push_back(rect_of(m.work_area));
    const Rect rect{placement->x, placement->y, placement->width, placement->height};
    if (auto found = find_placement_monitor(rect, areas)) {
      // The remembered size belongs to the scale it was recorded at, so both that scale and the
      // monitor's present one go into the rescaling.
      const Size size =
          rescale({placement->width, placement->height}, monitors[*found].scale, placement->scale);
      set_window_position(window, {placement->x, placement->y});
      (void)window.set_size(pd_size(size));
      return;
    }
  }

  const auto primary = app.primary_monitor();
  if (!primary) return;
  // Without a remembered place the size comes from the window itself, paired with the scale it has
  // now; if either cannot be read, the window stays where the system put it.
  const auto inner = window.inner_size();
  const auto scale = window.scale_factor();
  if (!inner || !scale) return;
  const Size size = rescale(size_of(*inner), primary->scale, *scale);
  set_window_position(window, centre_in(rect_of(primary->work_area), size));
  (void)window.set_size(pd_size(size));
}

}  // namespace

Rect rect_of(const pd::Rect& r) {
  return {r.position.x, r.position.y, r.size.width, r.size.height};
}

MonitorView monitor_view(const pd::Monitor& m) {
  return {rect_of(m.rect), rect_of(m.work_area), m.scale};
}

// Trusts the system's answer when it names a monitor, and passes its error on unchanged. If it
// names none, the monitor sharing the largest area with the window's outer rectangle is chosen;
// the result is empty when no monitor overlaps it.
pd::Result<std::optional<pd::Monitor>> monitor_of(const shell::AppHandle& app,
                                                  const shell::Window& window) {
  auto found = window.current_monitor();
  if (!found || *found) return found;
  const auto at = window.outer_position();
  const auto size = window.outer_size();
  if (!at || !size) return found;
  std::optional<pd::Monitor> best;
  double best_area = 0;  // two 33-bit lengths: their product may not fit in 64 bits
  for (const auto& m : app.monitors()) {
    // The overlap is the nearer right edge minus the farther left edge. A window at x 1800 and 400
    // wide gives min(2200, 1920) - max(1800, 0) = 120 on a monitor spanning 0 to 1920, and 2200 -
    // 1920 = 280 on the one to its right, which wins if the heights match.
    const std::int64_t across =
        std::min<std::int64_t>(std::int64_t{at->x} + size->width,
                               std::int64_t{m.rect.position.x} + m.rect.size.width) -
        std::max<std::int64_t>(at->x, m.rect.position.x);
    const std::int64_t down =
        std::min<std::int64_t>(std::int64_t{at->y} + size->height,
                               std::int64_t{m.rect.position.y} + m.rect.size.height) -
        std::max<std::int64_t>(at->y, m.rect.position.y);
    const double area = static_cast<double>(across) * static_cast<double>(down);
    // Both lengths are tested because two negative ones multiply to a positive area: -100 by -50
    // would pass as 5000. On equal areas the monitor listed first stays.
    if (across > 0 && down > 0 && area > best_area) {
      best = m;
      best_area = area;
    }
  }
  return best;
}

// Reads the position back and asks once more if the window ended up elsewhere. There is no third
// attempt, so a system that insists on another place cannot cause a loop.
void set_window_position(const shell::Window& window, Point at) {
  (void)window.set_position({at.x, at.y});
  const auto back = window.outer_position();
  if (back && (back->x != at.x || back->y != at.y)) (void)window.set_position({at.x, at.y});
}

void open_main_window(const shell::AppHandle& app) {
  if (auto existing = app.window(kMainLabel)) {
    (void)existing->unminimize();
    (void)existing->show(true);
    (void)existing->set_focus();
    return;
  }
  const auto shell_state = app.state<Shell>();
  if (!shell_state) return;

  pd::WindowOptions options;
  options.label = std::string(kMainLabel);
  options.page = "index.html";
  options.title = "Quorel";
  options.size = {kMainWidth, kMainHeight};
  options.min_size = pd::LogicalSize{kMainWidth, kMainMinHeight};
  // Stays hidden until it is placed, so the user does not see it jump.
  options.visible = false;
  options.transparent = true;
  options.frameless = true;
  options.resizable = true;
  auto created = app.create_window(options);
  if (!created) {
    base::log::error(kTarget, "window creation failed: {}", created.error());
    return;
  }
  const shell::Window& window = *created;
  base::log::info(kTarget, "window opened");
  declare_webview_process(app, window);
  // The fit state belongs to the application and outlives a window, so what was kept for the
  // previous one is cleared before this one is placed.
  if (auto fit = app.state<MainFit>()) {
    fit->fit.set(std::nullopt);
    fit->pending_height.set(std::nullopt);
  }

  place_main_window(app, window);

  // Registered after the moves above, so that they are not recorded as the user's. The desktop
  // may report those moves only later, so the events that still show the opening place are
  // passed over too, up to the first that shows another.
  auto opening = std::make_shared<std::optional<std::pair<pd::Position, pd::Size>>>();
  const auto at = window.outer_position();
  const auto size = window.inner_size();
  // If either value cannot be read, opening stays empty and the first event already counts as the
  // user's.
  if (at && size) *opening = std::pair{*at, *size};
  // The handler reaches the application through its window: a handle of its own would keep the
  // application alive from inside it.
  window.on_event([shell = *shell_state, opening](shell::Window& w, shell::WindowEvent& e) mutable {
    namespace we = pd::window_event;
    if (*opening && (std::holds_alternative<we::Moved>(e.event) ||
                     std::holds_alternative<we::Resized>(e.event))) {
      // With an opening place of (100, 80), an event that still reads (100, 80) and the same size
      // is dropped. One that reads (120, 80) clears the pair and goes through, and from then on
      // even a return to (100, 80) is recorded. An unreadable position or size also ends the
      // waiting.
      const auto at = w.outer_position();
      const auto size = w.inner_size();
      if (at && size && **opening == std::pair{*at, *size}) return;
      opening->reset();
    }
    on_main_window_event(w.app(), shell, w, e);
  });
  (void)window.show(true);
  (void)window.set_focus();
}

// Stores the outer position with the inner size, the pair place_main_window later works from, and
// leaves the last record untouched whenever a value cannot be read or the size is zero.
void record_main_placement(const shell::AppHandle& app, const shell::Window& window) {
  const auto placement = app.state<MainPlacement>();
  if (!placement) return;
  const auto minimized = window.is_minimized();
  const auto maximized = window.is_maximized();
  // A minimized or maximized window does not show the place to come back to, and an unknown state
  // is treated the same way.
  if (!minimized || !maximized || *minimized || *maximized) return;
  const auto position = window.outer_position();
  const auto size = window.inner_size();
  const auto scale = window.scale_factor();
  if (!position || !size || !scale || size->width == 0 || size->height == 0) return;
  // A scale nobody can divide by would poison every later use of the place, and windows.json
  // cannot even hold a NaN: the last good placement stays.
  if (!usable_scale(*scale)) return;
  std::optional<MainFitState> fit;
  if (auto main_fit = app.state<MainFit>()) fit = main_fit->fit.get();
  placement->placement.set(
      placement_without_fit({position->x, position->y, size->width, size->height, *scale}, fit));
}

void spawn_register_wanted(const shell::AppHandle& app) {
  (void)app.spawn([app] {
    // The service is looked up when the task runs, so one that is absent then means nothing to
    // register.
    if (auto keys = app.state<ToggleShortcutService>()) keys->register_wanted();
  });
}

void on_main_window_event(const shell::AppHandle& app, Shell& shell, shell::Window& window,
                          shell::WindowEvent& event) {
  (void)window;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        namespace we = pd::window_event;
        if constexpr (std::is_same_v<E, we::Moved> || std::is_same_v<E, we::Resized>) {
          if (auto main = app.window(kMainLabel)) record_main_placement(app, *main);
          spawn_main_fit(app);
        } else if constexpr (std::is_same_v<E, we::CloseRequested>) {
          // The last moment at which the window can still be measured: the Destroyed branch only
          // saves what was recorded earlier.
          if (auto main = app.window(kMainLabel)) record_main_placement(app, *main);
          auto handle = app;
          main_close_requested(handle, event);
        } else if constexpr (std::is_same_v<E, we::Destroyed>) {
          persist_window_places(app);
          (void)shell.levels->remove(kMainLabel);
          spawn_register_wanted(app);
          advance_voice_generation(app);
          // Call mode is sent only if the main window was the owner of the mode; when release_if
          // gives false, the engine is left in its present mode.
          if (shell.mode_owner->release_if(kMainLabel) &&
              !core::send_engine_command(shell.commands,
                                         core::EngineCommand::SetMode{core::EngineMode::Call})) {
            base::log::warn(kTarget, "window destroyed: mode not reset");
          }
          base::log::info(kTarget, "window destroyed");
        } else if constexpr (std::is_same_v<E, we::Focused>) {
          // Gaining the focus needs nothing; losing it is a chance to save without writing on
          // every move.
          if (!e.focused) {
            persist_window_places(app);
            spawn_register_wanted(app);
          }
        }
      },
      event.event);
}

}  // namespace quorel::desktop
