#pragma once
// The window rules that need no window: where the main window goes, how it grows for its page,
// where the bubble goes and how it lifts for its panels, how much room the bubble has, and whether
// the places changed since the last save. Positions are outer top-left corners and sizes inner
// sizes, in physical pixels unless a name says logical.
//
// Every double becomes an integer only through the conversions below: casting a NaN or an
// out-of-range double to an integer is undefined, and window managers do report NaN scales.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quorel/desktop/shell/state.hpp"
#include "quorel/store/window_places.hpp"

namespace quorel::desktop {

// --- conversions --------------------------------------------------------------------------------

// Nearest integer with halves away from zero, held to the type's range; NaN gives 0.
std::int32_t nearest_i32(double v);
std::uint32_t nearest_u32(double v);
// Ceiling and floor, held the same way; NaN gives 0.
std::uint32_t ceil_u32(double v);
std::int32_t floor_i32(double v);
// A 64-bit value held to signed 32 bits.
std::int32_t clamp_i32(std::int64_t v);
std::uint32_t clamp_u32(std::int64_t v);
// Saturating sums and differences in signed 32 bits.
std::int32_t add_sat(std::int32_t a, std::int32_t b);
std::int32_t sub_sat(std::int32_t a, std::int32_t b);

// A scale factor every later step may divide by: finite and above zero.
bool usable_scale(double s);

// --- views --------------------------------------------------------------------------------------

using Point = PhysicalPoint;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A monitor as the shell reports it: its full rectangle, its work area (without panels and task
// bars) and its scale factor.
struct MonitorView {
  Rect full;
  Rect work;
  double scale = 1.0;
};

// BubbleLiftState::origin: 0 a fit of a bubble the user placed; 1 the first place; 2 the first
// place re-centred by the first fit.
inline constexpr std::uint8_t kOriginUser = 0;
inline constexpr std::uint8_t kOriginFirstPlace = 1;
inline constexpr std::uint8_t kOriginRecentred = 2;

// --- main window --------------------------------------------------------------------------------

// Both edges of a qualifying overlap must be at least this long: enough of the title bar to grab.
inline constexpr std::int64_t kMinVisible = 48;

// The work area that shows the placement best, or none.
std::optional<std::size_t> find_placement_monitor(const Rect& placement,
                                                  std::span<const Rect> work_areas);

// The size times the ratio of two scales, when the ratio is usable; else the size unchanged.
Size rescale(Size size, double to_scale, double from_scale);

// Centred in the work area, held inside it; a window larger than the area sits at its top left.
Point centre_in(const Rect& work_area, Size size);

// Within this many logical pixels of the fitted height, the window still shows the fit.
inline constexpr double kFitTolerance = 1.5;

// The placement with the user's own height and top in place of a fit's (scale must be usable).
Placement placement_without_fit(Placement placement, const std::optional<MainFitState>& fit);

inline constexpr double kMainMinHeight = 480;
inline constexpr double kMaxLogical = 4096;

struct MainFitInput {
  Point position;  // outer
  Size size;       // inner
  double scale = 1.0;
  std::int32_t work_top = 0;
  std::uint32_t work_height = 0;
  std::optional<MainFitState> state;
  double height = 0;  // requested, logical
};

struct MainFitOutcome {
  std::int32_t top = 0;
  std::uint32_t height = 0;
  MainFitState state;
  friend bool operator==(const MainFitOutcome&, const MainFitOutcome&) = default;
};

// None when the scale is unusable (a failed read).
std::optional<MainFitOutcome> fit_main_steps(const MainFitInput& in);

// --- bubble -------------------------------------------------------------------------------------

// Some monitor's full rectangle overlaps the bubble's rectangle at (position, size).
bool bubble_position_on_screen(Point position, Size size, std::span<const Rect> monitors);

// The first place: centred on the monitor, 2 logical pixels above its work area. `bubble_scale`
// is the bubble's own scale (the monitor's when unknown); `outer_width` its width at that scale.
Point bubble_first_place(const MonitorView& monitor, std::uint32_t outer_width,
                         double bubble_scale);

struct BubbleFitInput {
  Point position;  // outer, now
  double scale = 1.0;
  double width = 0;  // logical
  double height = 0;
  double lift = 0;
  std::optional<Rect> work_area;  // of the bubble's monitor
  BubbleLiftState state;
};

struct BubbleFitOutcome {
  Point position;
  BubbleLiftState state;
  friend bool operator==(const BubbleFitOutcome&, const BubbleFitOutcome&) = default;
};

// None when the scale is unusable (a failed read).
std::optional<BubbleFitOutcome> fit_bubble_steps(const BubbleFitInput& in);

// What `remember_bubble_position` stores for the bubble at `position`; none while it still sits at
// its automatic first place.
std::optional<Point> bubble_place_to_remember(Point position, const BubbleLiftState& state);

struct Room {
  double above = 0;
  double below = 0;
  friend bool operator==(const Room&, const Room&) = default;
};

// Room above and below the bubble body, logical. None when the scale is unusable.
std::optional<Room> bubble_room(std::int32_t top, std::uint32_t outer_height, const Rect& work_area,
                                double scale, std::optional<std::int32_t> lift);

// --- places -------------------------------------------------------------------------------------

// A scale that is not a number never equals, so such a place is written again every time.
bool places_changed(const store::WindowPlaces& last, const store::WindowPlaces& now);

}  // namespace quorel::desktop
