#pragma once
// The main window grows to the height its page asks for (moving up when it would leave the work
// area), never below the user's own height, and returns to it when the page needs less. While the
// window is minimised, maximised or tiled the request waits for the next move or resize.

#include <expected>

#include "quorel/desktop/commands/command_error.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// The command fit_main: `height` in logical pixels, above 0 and at most 4096.
std::expected<void, CommandError> fit_main_window(const shell::AppHandle& app,
                                                  const shell::Window& window, double height);

// After every move and resize of the main window: re-applies a fit that was put off.
void spawn_main_fit(const shell::AppHandle& app);

}  // namespace quorel::desktop
