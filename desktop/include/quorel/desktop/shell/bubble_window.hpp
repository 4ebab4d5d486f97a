#pragma once
// The bubble: a small window on top of the others, at the user's place or, the first time, at the
// top of the screen. It sizes itself to its page and lifts for a panel that opens upward, so
// that the bubble body stays where it was.

#include <expected>
#include <optional>
#include <string_view>

#include "quorel/desktop/shell/geometry.hpp"
#include "quorel/desktop/shell/main_fit.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kBubbleLabel = "bubble";
inline constexpr double kBubbleWidth = 420;
inline constexpr double kBubbleHeight = 64;

// Shows the bubble, creating and placing it when it does not exist. True when it is shown.
bool open_bubble_window(const shell::AppHandle& app);
// The command show_bubble_window: the bubble, then the main window goes (its place recorded).
void show_bubble_instead(const shell::AppHandle& app);
// Remembers where the bubble is, saves the places and destroys it.
void close_bubble_window(const shell::AppHandle& app);
void remember_bubble_position(const shell::AppHandle& app, Point position);

// The command fit_bubble, logical pixels: width and height above 0 and at most 4096, a lift
// 0 <= lift < height.
std::expected<void, CommandError> fit_bubble_window(const shell::AppHandle& app,
                                                    const shell::Window& window, double width,
                                                    double height, double lift);
// The command bubble_room: room above and below the bubble body, logical; none when it cannot be
// measured.
std::optional<Room> bubble_room_body(const shell::AppHandle& app, const shell::Window& window);

void on_bubble_window_event(const shell::AppHandle& app, shell::Window& window,
                            shell::WindowEvent& event);

}  // namespace quorel::desktop
