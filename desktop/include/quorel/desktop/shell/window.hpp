#pragma once
// The main window: opened (or brought forward) where the user last had it, rescaled to that
// monitor, or centred on the primary one; its placement recorded whenever it moves or resizes.

#include <functional>
#include <string_view>

#include "quorel/desktop/shell/geometry.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr double kMainWidth = 360;
inline constexpr double kMainHeight = 520;

// Shows the main window, creating and placing it when it does not exist. Any thread.
void open_main_window(const shell::AppHandle& app);

// Stores where the window is and how big, with the user's own height and top in place of a
// content fit's. Nothing while it is minimised or maximised, or when its scale is unusable.
void record_main_placement(const shell::AppHandle& app, const shell::Window& window);

// Moves the outer corner to `at`, and once more when the system put it elsewhere.
void set_window_position(const shell::Window& window, Point at);

// Spawns ToggleShortcutService::register_wanted on a task (never on the loop thread).
void spawn_register_wanted(const shell::AppHandle& app);

void on_main_window_event(const shell::AppHandle& app, Shell& shell, shell::Window& window,
                          shell::WindowEvent& event);

// The monitor the window is on: the desktop's answer, or when it names none, the monitor its outer
// rectangle overlaps most (a bubble just above the screen's edge is still on that screen). A
// failed read gives an error.
platform::desktop::Result<std::optional<platform::desktop::Monitor>> monitor_of(
    const shell::AppHandle& app, const shell::Window& window);

// The conversions between the desktop's views and ours.
Rect rect_of(const platform::desktop::Rect& r);
MonitorView monitor_view(const platform::desktop::Monitor& m);

}  // namespace quorel::desktop
