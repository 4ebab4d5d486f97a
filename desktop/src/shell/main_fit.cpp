/*
 * Fits the main window's height to its content, and puts the request off while the window is
 * minimized, maximized or arranged. The `MainFit` state links the two functions: the first stores
 * a height it cannot apply yet, and the second later calls the first with it.
 */
#include "quorel/desktop/shell/main_fit.hpp"

#include <cmath>

#include "quorel/desktop/shell/geometry.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/window.hpp"

namespace quorel::desktop {

std::expected<void, CommandError> fit_main_window(const shell::AppHandle& app,
                                                  const shell::Window& window, double height) {
  if (window.label() != kMainLabel || !std::isfinite(height) || !(height > 0) ||
      height > kMaxLogical) {
    return std::unexpected(CommandError::invalid_argument());
  }
  const auto fit = app.state<MainFit>();
  if (!fit) return {};

  const auto minimized = window.is_minimized();
  const auto maximized = window.is_maximized();
  const auto arranged = window.is_arranged();  // a failed question skips this test
  // A failed minimized or maximized query also postpones the fit.
  if (!minimized || !maximized || *minimized || *maximized || (arranged && *arranged)) {
    fit->pending_height.set(height);
    return {};
  }
  // Cleared before the reads, so a request that gets this far is not kept for another try.
  fit->pending_height.set(std::nullopt);

  const auto position = window.outer_position();
  const auto size = window.inner_size();
  const auto scale = window.scale_factor();
  const auto monitor = monitor_of(app, window);
  if (!position || !size || !scale || !monitor || !*monitor) return {};

  MainFitInput in;
  in.position = {position->x, position->y};
  in.size = {size->width, size->height};
  in.scale = *scale;
  in.work_top = (*monitor)->work_area.position.y;
  in.work_height = (*monitor)->work_area.size.height;
  in.state = fit->fit.get();
  in.height = height;
  const auto out = fit_main_steps(in);
  if (!out) return {};  // an unusable scale reads as a failed read
  // Stored before the window changes, so code reacting to the move or resize can already recognise
  // the fitted values.
  fit->fit.set(out->state);

  if (out->top != in.position.y) (void)window.set_position({in.position.x, out->top});
  if (out->height != in.size.height) (void)window.set_size({in.size.width, out->height});
  record_main_placement(app, window);
  return {};
}

void spawn_main_fit(const shell::AppHandle& app) {
  const auto fit = app.state<MainFit>();
  if (!fit || !fit->pending_height.get()) return;
  (void)app.spawn([app] {
    // Whether the request still waits is decided on the loop, when the job runs.
    (void)app.post([app] {
      const auto fit = app.state<MainFit>();
      if (!fit) return;
      // Read again because a fit in the meantime may have cleared or replaced the height. If the
      // window still cannot be fitted, `fit_main_window` stores it once more.
      const auto pending = fit->pending_height.get();
      if (!pending) return;
      if (auto main = app.window(kMainLabel)) (void)fit_main_window(app, *main, *pending);
    });
  });
}

}  // namespace quorel::desktop
