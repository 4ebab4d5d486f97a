/*
 * Does the pixel arithmetic for placing and sizing the main window and the bubble, without
 * touching a window, so results depend only on the arguments. Sums are made in 64 bits or held to
 * 32, so extreme coordinates do not overflow. The two fit functions take the state of the previous
 * fit and return a new one, which the caller must store: the next fit uses it to undo the earlier
 * correction. `placement_without_fit` and `bubble_place_to_remember` use the same states to
 * recover the place the user chose.
 */
#include "quorel/desktop/shell/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel::desktop {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// An integral double held to [lo, hi] before the cast; NaN gives 0. The bounds are exact doubles.
template <typename T>
T held(double integral, double lo, double hi) {
  // Tested first, because both comparisons below are false for NaN and casting it would be
  // undefined.
  if (std::isnan(integral)) return 0;
  if (integral <= lo) return static_cast<T>(lo);
  if (integral >= hi) return static_cast<T>(hi);
  return static_cast<T>(integral);
}

bool fits_i32(std::int64_t v) { return v >= kI32Min && v <= kI32Max; }

// left + (span - size) / 2 in 64 bits, truncating; the left when it does not fit.
std::int64_t centred_start(std::int32_t start, std::uint32_t span, std::uint32_t size) {
  // Start 0, span 1920 and size 400 give 760. A size larger than the span gives a value before the
  // start: span 300 and size 400 give -50.
  const std::int64_t v =
      std::int64_t{start} + (std::int64_t{span} - std::int64_t{size}) / std::int64_t{2};
  return fits_i32(v) ? v : start;
}

// Held inside [low, max(low, low + span - size)] in 64 bits.
std::int64_t held_inside(std::int64_t v, std::int64_t low, std::int64_t span, std::uint32_t size) {
  // When the size exceeds the span, the upper bound falls back to `low`, so the near edge stays
  // inside and the far one hangs over.
  const std::int64_t high = std::max(low, low + span - std::int64_t{size});
  return v < low ? low : std::min(v, high);
}

// A position plus a length, held to 32 bits.
std::int32_t add_length(std::int32_t at, std::uint32_t length) {
  return clamp_i32(std::int64_t{at} + length);
}
std::int32_t sub_length(std::int32_t at, std::uint32_t length) {
  return clamp_i32(std::int64_t{at} - length);
}

// The bubble's kind of `held_inside`: the far edge is a 32-bit sum, held at each step.
std::int32_t held_inside_i32(std::int32_t v, std::int32_t low, std::uint32_t span,
                             std::uint32_t size) {
  const std::int32_t high = std::max(low, sub_length(add_length(low, span), size));
  return v < low ? low : std::min(v, high);
}

}  // namespace

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t nearest_i32(double v) {
  return held<std::int32_t>(std::round(v), static_cast<double>(kI32Min),
                            static_cast<double>(kI32Max));
}

std::uint32_t nearest_u32(double v) {
  return held<std::uint32_t>(std::round(v), 0.0, static_cast<double>(kU32Max));
}

// Rounds up so that scaled content does not lose a fraction of a pixel: 100.2 gives 101.
std::uint32_t ceil_u32(double v) {
  return held<std::uint32_t>(std::ceil(v), 0.0, static_cast<double>(kU32Max));
}

std::int32_t floor_i32(double v) {
  return held<std::int32_t>(std::floor(v), static_cast<double>(kI32Min),
                            static_cast<double>(kI32Max));
}

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max));
}

std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kU32Max));
}

std::int32_t add_sat(std::int32_t a, std::int32_t b) {
  return clamp_i32(std::int64_t{a} + std::int64_t{b});
}

std::int32_t sub_sat(std::int32_t a, std::int32_t b) {
  return clamp_i32(std::int64_t{a} - std::int64_t{b});
}

bool usable_scale(double s) { return std::isfinite(s) && s > 0; }

// A monitor qualifies when the placement's top is not above its work area and at least
// `kMinVisible` pixels show in both directions. The largest visible part wins; no match gives an
// empty result.
std::optional<std::size_t> find_placement_monitor(const Rect& placement,
                                                  std::span<const Rect> work_areas) {
  const std::int64_t px = placement.x, py = placement.y;
  const std::int64_t right = px + std::int64_t{placement.width};
  const std::int64_t bottom = py + std::int64_t{placement.height};
  std::optional<std::size_t> best;
  std::int64_t best_product = 0;
  for (std::size_t i = 0; i < work_areas.size(); ++i) {
    const Rect& a = work_areas[i];
    const std::int64_t ax = a.x, ay = a.y;
    const std::int64_t across = std::min(right, ax + std::int64_t{a.width}) - std::max(px, ax);
    const std::int64_t down = std::min(bottom, ay + std::int64_t{a.height}) - py;
    if (across < kMinVisible || py < ay || down < kMinVisible) continue;
    std::int64_t product = 0;
    // Two lengths near 4,294,967,295 multiply past the signed 64-bit range; such a product is held
    // at the maximum.
    if (__builtin_mul_overflow(across, down, &product)) {
      product = std::numeric_limits<std::int64_t>::max();
    }
    // With `>=` a later monitor wins a tie.
    if (!best || product >= best_product) {
      best = i;
      best_product = product;
    }
  }
  return best;
}

Size rescale(Size size, double to_scale, double from_scale) {
  // A width of 300 going from scale 1.5 to scale 1 becomes 200. A zero or NaN scale fails the test
  // below and the size comes back unchanged.
  const double ratio = to_scale / from_scale;
  if (!std::isfinite(ratio) || !(ratio > 0)) return size;
  return {nearest_u32(size.width * ratio), nearest_u32(size.height * ratio)};
}

Point centre_in(const Rect& work_area, Size size) {
  // A size larger than the area starts at its edge: width 1000 in an area 800 wide from 0 centres
  // at -100 and is held to 0.
  const std::int64_t x = held_inside(centred_start(work_area.x, work_area.width, size.width),
                                     work_area.x, work_area.width, size.width);
  const std::int64_t y = held_inside(centred_start(work_area.y, work_area.height, size.height),
                                     work_area.y, work_area.height, size.height);
  return {clamp_i32(x), clamp_i32(y)};
}

Placement placement_without_fit(Placement placement, const std::optional<MainFitState>& fit) {
  if (!fit) return placement;
  // Height and top are restored separately, each only while it still has its fitted value, so a
  // later change by the user is kept. With fitted height 600, user height 400 and scale 1.5, a
  // height of 900 pixels becomes 600.
  if (std::abs(placement.height / placement.scale - fit->fitted_height) <= kFitTolerance) {
    placement.height = nearest_u32(placement.scale * fit->user_height);
  }
  if (placement.x == fit->left && placement.y == fit->fitted_top) placement.y = fit->user_top;
  return placement;
}

std::optional<MainFitOutcome> fit_main_steps(const MainFitInput& in) {
  const double s = in.scale;
  if (!usable_scale(s)) return std::nullopt;
  // Starts from the user's top and height where the window still shows the fitted ones. Repeated
  // fits therefore do not add up, and shorter content lets the window shrink back.
  std::int32_t base_top = in.position.y;
  std::uint32_t base_height = in.size.height;
  if (in.state) {
    if (in.position.x == in.state->left && in.position.y == in.state->fitted_top) {
      base_top = in.state->user_top;
    }
    if (std::abs(in.size.height / s - in.state->fitted_height) <= kFitTolerance) {
      base_height = nearest_u32(in.state->user_height * s);
    }
  }
  const std::uint32_t target = ceil_u32(std::max(in.height, kMainMinHeight) * s);
  // Content can grow the window up to the work height, but the result is not below the user's own
  // height, even if that is larger than the work area.
  const std::uint32_t height = std::max(std::min(target, in.work_height), base_height);

  // The bottom limit is the work area's, or the user's own bottom edge if lower. For a work area
  // from 0 to 1000, user top 500 and user height 400, a fitted height of 700 exceeds the limit by
  // 200, so the top becomes 300.
  const std::int64_t limit = std::max(std::int64_t{in.work_top} + std::int64_t{in.work_height},
                                      std::int64_t{base_top} + std::int64_t{base_height});
  const std::int64_t excess =
      std::max<std::int64_t>(std::int64_t{height} + std::int64_t{base_top} - limit, 0);
  std::int64_t top = std::int64_t{base_top} - excess;
  // The excess is not negative, so only the lower bound can be passed; keeping the base top then
  // stops the cast from wrapping.
  if (top < kI32Min) top = base_top;

  MainFitOutcome out;
  out.top = static_cast<std::int32_t>(top);
  out.height = height;
  // Heights are stored in logical units so that they still compare after a change of scale; left
  // and tops stay in pixels.
  out.state = {height / s, base_height / s, in.position.x, out.top, base_top};
  return out;
}

// One shared pixel in both directions is enough. Touching edges or a zero size do not count as
// overlap.
bool bubble_position_on_screen(Point position, Size size, std::span<const Rect> monitors) {
  // Every sum and difference is held to 32 bits: past 2,147,483,647 nothing overlaps.
  const std::int32_t right = add_length(position.x, size.width);
  const std::int32_t bottom = add_length(position.y, size.height);
  return std::any_of(monitors.begin(), monitors.end(), [&](const Rect& m) {
    const std::int32_t across =
        sub_sat(std::min(right, add_length(m.x, m.width)), std::max(position.x, m.x));
    const std::int32_t down =
        sub_sat(std::min(bottom, add_length(m.y, m.height)), std::max(position.y, m.y));
    return across > 0 && down > 0;
  });
}

Point bubble_first_place(const MonitorView& monitor, std::uint32_t outer_width,
                         double bubble_scale) {
  // The bubble keeps its logical width across monitors, so 200 pixels at scale 1 count as 300 at
  // scale 1.5.
  const std::uint32_t width = rescale({outer_width, 0}, monitor.scale, bubble_scale).width;
  const Rect& work = monitor.work;
  return {static_cast<std::int32_t>(centred_start(work.x, work.width, width)),
          add_sat(work.y, nearest_i32(-2.0 * monitor.scale))};
}

std::optional<BubbleFitOutcome> fit_bubble_steps(const BubbleFitInput& in) {
  const double s = in.scale;
  if (!usable_scale(s)) return std::nullopt;
  const std::int32_t lift_px = nearest_i32(in.lift * s);
  const std::uint32_t width_px = ceil_u32(in.width * s);
  const std::uint32_t height_px = ceil_u32(in.height * s);
  const std::int32_t margin = floor_i32(10.0 * s);

  const BubbleLiftState& st = in.state;
  // Equality means that the window has not moved since the last automatic placement, so the stored
  // shifts still apply. At any other position the user is taken to have moved it, and only the
  // lift is added back.
  const bool at_anchor = st.anchor && *st.anchor == in.position;
  std::int32_t bx = in.position.x;
  std::int32_t base_top = add_sat(in.position.y, st.lift);
  std::uint8_t origin = kOriginUser;
  // The first fit after a first place centres again with the fitted width. The new origin makes
  // this happen once; later fits take the next branch.
  if (at_anchor && in.work_area && st.origin == kOriginFirstPlace) {
    bx = static_cast<std::int32_t>(centred_start(in.work_area->x, in.work_area->width, width_px));
    base_top = add_sat(in.work_area->y, nearest_i32(-2.0 * s));
    origin = kOriginRecentred;
  } else if (at_anchor) {
    bx = add_sat(in.position.x, st.shift_x);
    base_top = add_sat(add_sat(in.position.y, st.shift_y), st.lift);
    origin = st.origin;
  }
  // The lift raises the top while the base stays put: at scale 1, base 500 with lift 40 gives 460,
  // and the next fit gets back to 460 + 40 = 500.
  const std::int32_t top = sub_sat(base_top, lift_px);

  std::int32_t new_x = bx;
  std::int32_t new_top = top;
  if (in.work_area) {
    const Rect& a = *in.work_area;
    const std::int64_t m = margin;
    // The window may stick out of the work area by the margin on each side, so the start moves out
    // by it and the span grows by twice as much.
    const std::uint32_t span_y = clamp_u32(std::int64_t{a.height} + 2 * m);
    const std::uint32_t span_x = clamp_u32(std::int64_t{a.width} + 2 * m);
    new_top = held_inside_i32(top, sub_sat(a.y, margin), span_y, height_px);
    new_x = held_inside_i32(bx, sub_sat(a.x, margin), span_x, width_px);
  }

  BubbleFitOutcome out;
  out.position = {new_x, new_top};
  // The shifts record what holding the window inside took away: a wanted x of 1900 held to 1700
  // stores 200, and the next fit starts from 1900 again.
  out.state = {Point{new_x, new_top}, lift_px, sub_sat(bx, new_x), sub_sat(top, new_top), origin};
  return out;
}

std::optional<Point> bubble_place_to_remember(Point position, const BubbleLiftState& state) {
  const bool at_anchor = state.anchor && *state.anchor == position;
  if (at_anchor && state.origin != kOriginUser) return std::nullopt;
  // Taking the corrections back out keeps a reopened bubble from drifting. A top of 100 with shift
  // -20 and lift 40 is remembered as 120.
  if (at_anchor) {
    position.x = add_sat(position.x, state.shift_x);
    position.y = add_sat(position.y, state.shift_y);
  }
  return Point{position.x, add_sat(position.y, state.lift)};
}

std::optional<Room> bubble_room(std::int32_t top, std::uint32_t outer_height, const Rect& work_area,
                                double scale, std::optional<std::int32_t> lift) {
  if (!usable_scale(scale)) return std::nullopt;
  std::int32_t y = top;
  std::uint32_t h = outer_height;
  // Room is measured from the base, so the lifted part counts as room above. Top 460, height 340
  // and lift 40 in a work area from 0 to 1000 leave 500 above and 200 below, or 250 and 100 at
  // scale 2.
  if (lift) {
    y = add_sat(y, *lift);
    if (*lift >= 0) {
      const auto g = static_cast<std::uint32_t>(*lift);
      // Held at 0, since the unsigned subtraction would wrap for a lift larger than the height.
      h = h < g ? 0 : h - g;
    }
  }
  const std::int64_t above = std::max<std::int64_t>(0, std::int64_t{y} - work_area.y);
  const std::int64_t below = std::min<std::int64_t>(
      std::max<std::int64_t>(0, std::int64_t{work_area.y} + work_area.height - h - y), kU32Max);
  return Room{static_cast<double>(above) / scale, static_cast<double>(below) / scale};
}

bool places_changed(const store::WindowPlaces& last, const store::WindowPlaces& now) {
  // Presence is compared first, so both values exist when they are dereferenced below.
  if (last.main.has_value() != now.main.has_value()) return true;
  if (last.main) {
    const store::MainPlace& a = *last.main;
    const store::MainPlace& b = *now.main;
    // `!=` on a NaN scale is true, so such a place always counts as changed.
    if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height ||
        a.scale != b.scale) {
      return true;
    }
  }
  if (last.bubble.has_value() != now.bubble.has_value()) return true;
  return last.bubble && *last.bubble != *now.bubble;
}

}  // namespace quorel::desktop
