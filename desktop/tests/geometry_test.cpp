// The window rules over named monitor layouts, without any window.

#include "quorel/desktop/shell/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorel::desktop {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The layouts every table below runs over.
const MonitorView kDesk{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};  // with a taskbar
// Each view holds the full rectangle, the work area and the scale, with rectangles as left, top,
// width and height. The 50 pixels missing from this work area are 40 logical ones at 1.25.
const MonitorView kLaptop{{0, 0, 1920, 1200}, {0, 0, 1920, 1150}, 1.25};
// Starts at -2880 and is 2880 wide, so its right edge is 0 and touches kDesk without a gap.
const MonitorView kLeft{{-2880, 0, 2880, 1620}, {-2880, 0, 2880, 1557}, 1.5};  // beside kDesk
// Its bottom edge is -1440 + 1440 = 0, the top of kDesk. The work area equals the full rectangle,
// and the left edge at -320 makes both coordinates negative.
const MonitorView kAbove{{-320, -1440, 2560, 1440}, {-320, -1440, 2560, 1440}, 1.25};

// Keeps the order of the monitors, which matters because find_placement_monitor answers with an
// index into this list and breaks ties by position.
std::vector<Rect> works(std::initializer_list<MonitorView> ms) {
  std::vector<Rect> out;
  for (const auto& m : ms) out.push_back(m.work);
  return out;
}

TEST(Conversions, RoundHalvesAwayHoldToRangeAndTakeNaNAsZero) {
  struct Case {
    double v;
    std::int32_t nearest;
    std::uint32_t nearest_u;
    std::uint32_t ceil;
    std::int32_t floor;
  };
  // The unsigned conversions hold negative values at 0, so -2.5 is -3 as a signed number but 0 as
  // an unsigned one. The last row lies just above the unsigned range: its ceiling would be
  // 4294967296 and is held at the maximum.
  const Case cases[] = {
      {2.5, 3, 3, 3, 2},
      {-2.5, -3, 0, 0, -3},
      {-0.5, -1, 0, 0, -1},
      {0.1, 0, 0, 1, 0},
      {-0.1, 0, 0, 0, -1},
      {kNaN, 0, 0, 0, 0},
      {kInf, kI32Max, kU32Max, kU32Max, kI32Max},
      {-kInf, kI32Min, 0, 0, kI32Min},
      {1e10, kI32Max, kU32Max, kU32Max, kI32Max},
      {-1e10, kI32Min, 0, 0, kI32Min},
      {4294967295.4, kI32Max, kU32Max, kU32Max, kI32Max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(nearest_i32(c.v), c.nearest);
    EXPECT_EQ(nearest_u32(c.v), c.nearest_u);
    EXPECT_EQ(ceil_u32(c.v), c.ceil);
    EXPECT_EQ(floor_i32(c.v), c.floor);
  }
  EXPECT_EQ(add_sat(kI32Max, 1), kI32Max);
  EXPECT_EQ(sub_sat(kI32Min, 1), kI32Min);
  EXPECT_EQ(add_sat(-5, 3), -2);
  // A scale is usable when it is finite and above zero. The functions tested below rely on this
  // before they multiply or divide by one.
  EXPECT_FALSE(usable_scale(0));
  EXPECT_FALSE(usable_scale(-1));
  EXPECT_FALSE(usable_scale(kNaN));
  EXPECT_FALSE(usable_scale(kInf));
  EXPECT_TRUE(usable_scale(1.25));
}

TEST(FindPlacementMonitor, QualifiesByVisibleTitleBarAndPrefersTheLaterOnTies) {
  struct Case {
    const char* name;
    std::vector<Rect> areas;
    Rect placement;
    std::optional<std::size_t> found;
  };
  // Reaches from the smallest 32-bit coordinate to exactly the largest. Overlapped with itself it
  // gives 4294967295 squared, which is more than a signed 64-bit number can hold, and it must
  // still beat the ordinary area of the desk.
  const Rect huge{kI32Min, 0, kU32Max, kU32Max};
  // A placement qualifies only if its top lies inside the area with at least 48 pixels visible
  // both across and downward. At left -180 a width of 360 puts 180 on each monitor, so the later
  // index wins in either order. Across the seam the desk holds 320 rows and the upper monitor only
  // 200, yet the upper one is chosen because the top edge is there.
  const Case cases[] = {
      {"inside the desk", works({kDesk}), {100, 100, 360, 520}, 0},
      {"top 10 above every area", works({kDesk, kLeft}), {100, -10, 360, 520}, std::nullopt},
      {"47 across", works({kDesk}), {1920 - 47, 100, 360, 520}, std::nullopt},
      {"48 across", works({kDesk}), {1920 - 48, 100, 360, 520}, 0},
      {"48 below the top", works({kDesk}), {100, 1040 - 48, 360, 520}, 0},
      {"47 below the top", works({kDesk}), {100, 1040 - 47, 360, 520}, std::nullopt},
      {"mostly on the left one", works({kDesk, kLeft}), {-200, 100, 360, 520}, 1},
      {"mostly on the desk", works({kDesk, kLeft}), {-100, 100, 360, 520}, 0},
      {"equal products: the later", works({kDesk, kLeft}), {-180, 100, 360, 520}, 1},
      {"equal products, other order", works({kLeft, kDesk}), {-180, 100, 360, 520}, 1},
      {"top on the upper, across the seam", works({kDesk, kAbove}), {100, -200, 360, 520}, 1},
      {"monitor gone since", works({kDesk}), {-2500, 100, 360, 520}, std::nullopt},
      {"no monitors", {}, {100, 100, 360, 520}, std::nullopt},
      {"overflowing product wins", {huge, kDesk.work}, {kI32Min, 0, kU32Max, kU32Max}, 0},
      {"two overflowing: the later", {huge, huge}, {kI32Min, 0, kU32Max, kU32Max}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_placement_monitor(c.placement, c.areas), c.found);
  }
}

TEST(Rescale, MultipliesByAUsableRatioOnly) {
  // The new scale comes before the old one: 360 x 1.5 / 1.0 = 540. Swapping the two would shrink
  // the window instead of enlarging it.
  EXPECT_EQ(rescale({360, 520}, 1.5, 1.0), (Size{540, 780}));
  EXPECT_EQ(rescale({361, 522}, 1.25, 1.0), (Size{451, 653}));  // 451.25, 652.5
  EXPECT_EQ(rescale({540, 780}, 1.0, 1.5), (Size{360, 520}));
  // An old scale that cannot be divided by leaves the size as it is, as does an unusable new one,
  // so a failed scale read never collapses a window to nothing.
  for (double from : {0.0, -1.0, kNaN}) EXPECT_EQ(rescale({360, 520}, 1.5, from), (Size{360, 520}));
  for (double to : {0.0, -1.0, kNaN, kInf})
    EXPECT_EQ(rescale({360, 520}, to, 1.0), (Size{360, 520}));
  // Each side is held on its own: the width stays at the maximum while the height still doubles.
  EXPECT_EQ(rescale({kU32Max, 1}, 2.0, 1.0), (Size{kU32Max, 2}));
}

TEST(CentreIn, TruncatesOddDifferencesAndHoldsInsideTheArea) {
  struct Case {
    const char* name;
    Rect area;
    Size size;
    Point at;
  };
  // The halved difference is truncated before the origin is added. On the left monitor (2880 -
  // 541) / 2 = 1169.5 becomes 1169, giving -1711; truncating the finished sum of -1710.5 would
  // give -1710. A window larger than the area starts at the area's corner. In the last row the
  // centre lies beyond 32 bits, and the answer is the area's own left edge.
  const Case cases[] = {
      {"desk", kDesk.work, {360, 520}, {780, 260}},
      {"odd difference", kDesk.work, {361, 521}, {779, 259}},
      {"laptop", kLaptop.work, {450, 650}, {735, 250}},
      {"negative x at 1.5", kLeft.work, {541, 780}, {-2880 + 1169, 388}},
      {"negative y", kAbove.work, {451, 651}, {-320 + 1054, -1440 + 394}},
      {"larger than the area", kDesk.work, {2001, 1201}, {0, 0}},
      {"start beyond 32 bits", {kI32Max - 10, 0, 4000, 100}, {0, 0}, {kI32Max - 10, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centre_in(c.area, c.size), c.at);
  }
}

TEST(PlacementWithoutFit, KeepsTheUsersHeightAndTopWhileTheFitShows) {
  // In order: fitted height 640 and the user's height 520, both logical, then the left edge 100,
  // the fitted top 80 and the user's top 140.
  const MainFitState fit{640, 520, 100, 80, 140};
  struct Case {
    const char* name;
    Placement in;
    Placement out;
  };
  // Height and top are judged separately. A height of 641 is close enough to 640 to count as
  // fitted and returns to 520, while 642 is taken as the user's own. The top returns to 140 only
  // if left and top are both where the fit put them, whatever the height. At scale 1.5 the
  // comparison is with 640 x 1.5 = 960.
  const Case cases[] = {
      {"at the fitted place", {100, 80, 360, 640, 1.0}, {100, 80 + 60, 360, 520, 1.0}},
      {"within 1.5 of the fitted height", {100, 80, 360, 641, 1.0}, {100, 140, 360, 520, 1.0}},
      {"user resized", {100, 80, 360, 642, 1.0}, {100, 140, 360, 642, 1.0}},
      {"user moved", {100, 90, 360, 640, 1.0}, {100, 90, 360, 520, 1.0}},
      {"other left", {101, 80, 360, 640, 1.0}, {101, 80, 360, 520, 1.0}},
      {"at scale 1.5", {100, 80, 360, 960, 1.5}, {100, 140, 360, 780, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placement_without_fit(c.in, fit), c.out);
  }
  const MainFitState odd{640, 521, 100, 80, 140};
  // The user's height is scaled and then rounded, half away from zero. Without a fit, as in the
  // next line, the placement keeps its height.
  EXPECT_EQ(placement_without_fit({0, 0, 360, 960, 1.5}, odd).height, 782u);  // 781.5
  EXPECT_EQ(placement_without_fit({0, 0, 360, 640, 1.0}, std::nullopt).height, 640u);
}

TEST(FitMainSteps, GrowsDownMovesUpByTheExcessAndReturnsToTheUsersHeight) {
  struct Case {
    const char* name;
    MainFitInput in;
    std::int32_t top;
    std::uint32_t height;
  };
  // A window at left 100 that an earlier fit raised from top 440 to 400 while growing it from 520
  // to 640.
  const MainFitState grown{640, 520, 100, 400, 440};
  // The inputs are position, size, scale, work top, work height, earlier fit and the logical
  // height asked for. With top 440 and height 640 the bottom would be 1080, 40 past 1040, so the
  // top becomes 400. A window whose bottom is already at 1120 grows upward from there: 1120 - 640
  // = 480. A height of 480.1 at 1.25 is 600.125 and is rounded up to 601, so the content is not
  // cut.
  const Case cases[] = {
      {"300 keeps the base", {{100, 260}, {360, 520}, 1.0, 0, 1040, {}, 300}, 260, 520},
      {"640 at 1.5 held to the area", {{0, 0}, {540, 780}, 1.5, 0, 900, {}, 640}, 0, 900},
      {"taller base wins over the area", {{0, 0}, {540, 1000}, 1.5, 0, 900, {}, 640}, 0, 1000},
      {"bottom 40 past: up by 40", {{100, 440}, {360, 520}, 1.0, 0, 1040, {}, 640}, 400, 640},
      {"already below: own bottom", {{100, 600}, {360, 520}, 1.0, 0, 1040, {}, 640}, 480, 640},
      {"fit undone by a smaller ask", {{100, 400}, {360, 640}, 1.0, 0, 1040, grown, 500}, 440, 520},
      {"moved after the fit", {{100, 300}, {360, 640}, 1.0, 0, 1040, grown, 500}, 300, 520},
      {"resized by hand", {{100, 400}, {360, 700}, 1.0, 0, 1040, grown, 500}, 440, 700},
      {"ceiling at 1.25", {{0, 0}, {450, 600}, 1.25, 0, 1150, {}, 480.1}, 0, 601},
      {"negative work top", {{0, -1000}, {450, 650}, 1.25, -1440, 1440, {}, 1000}, -1250, 1250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = fit_main_steps(c.in);
    // Fatal, since the outcome is read through the optional right after.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->top, c.top);
    EXPECT_EQ(out->height, c.height);
  }
  // After the fit is undone, fitted and user's height are both 520 and both tops are 440, so a
  // later fit starts from the user's own place.
  const auto undone = fit_main_steps({{100, 400}, {360, 640}, 1.0, 0, 1040, grown, 500});
  EXPECT_EQ(undone->state, (MainFitState{520, 520, 100, 440, 440}));
  // Records what was reached and not what was asked: 640 at 1.5 would be 960 pixels, the area
  // allows 900, and 900 / 1.5 = 600 is stored as the fitted height.
  const auto at15 = fit_main_steps({{7, 0}, {540, 780}, 1.5, 0, 900, {}, 640});
  EXPECT_EQ(at15->state, (MainFitState{600, 520, 7, 0, 0}));
}

// An unusable scale gives an empty result instead of a guessed place, so the caller can tell that
// there is nothing to apply.
TEST(FitMainSteps, AnUnusableScaleIsAFailedRead) {
  for (double s : {0.0, -1.0, kNaN, kInf}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(fit_main_steps({{0, 0}, {360, 520}, s, 0, 1040, {}, 640}));
  }
}

TEST(BubbleFirstPlace, CentresOnTheMonitorTwoLogicalPixelsAboveItsWorkArea) {
  struct Case {
    const char* name;
    MonitorView monitor;
    std::uint32_t width;
    double bubble_scale;
    Point at;
  };
  // The width is first converted from the bubble's scale to the monitor's: 420 at 1.0 becomes 525
  // on the laptop, and (1920 - 525) / 2 truncates to 697. With an unknown bubble scale the 420 is
  // used unchanged, giving 750. Unlike centre_in, a bubble wider than the monitor may start left
  // of it, as the -1 shows.
  const Case cases[] = {
      {"desk", kDesk, 420, 1.0, {750, -2}},
      {"laptop, bubble still at 1.0", kLaptop, 420, 1.0, {697, -3}},  // 525 wide, -2.5 away
      {"left one at 1.5", kLeft, 630, 1.5, {-1755, -3}},
      {"above, negative y", kAbove, 525, 1.25, {-320 + 1017, -1443}},
      {"odd negative difference truncates", kDesk, 1921, 1.0, {0, -2}},
      {"three wider: toward zero", kDesk, 1923, 1.0, {-1, -2}},
      {"bubble scale unknown", kLaptop, 420, kNaN, {750, -3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bubble_first_place(c.monitor, c.width, c.bubble_scale), c.at);
  }
}

TEST(BubblePositionOnScreen, NeedsAnOverlapWithSomeFullRectangle) {
  // Full rectangles are used here, so a bubble lying over a taskbar still counts as visible.
  const std::vector<Rect> full{kDesk.full, kLeft.full};
  EXPECT_TRUE(bubble_position_on_screen({-100, 1000}, {420, 64}, full));
  EXPECT_TRUE(bubble_position_on_screen({1919, 1079}, {420, 64}, full));  // one pixel
  // Touching edges do not count. A bubble at 1920 begins where the desk ends, one at top -64 ends
  // at 0, and -3000 + 119 = -2881 stops one pixel short of the left monitor.
  EXPECT_FALSE(bubble_position_on_screen({1920, 100}, {420, 64}, full));
  EXPECT_FALSE(bubble_position_on_screen({100, -64}, {420, 64}, full));
  EXPECT_FALSE(bubble_position_on_screen({-3000, 100}, {119, 64}, full));
  EXPECT_FALSE(bubble_position_on_screen({100, 100}, {0, 0}, full));
  EXPECT_FALSE(bubble_position_on_screen({100, 100}, {420, 64}, {}));
}

// At the edge of the coordinates the sums are held to 32 bits, so the 420 pixels beyond
// 2,147,483,647 are no overlap.
TEST(BubblePositionOnScreen, SumsAreHeldAtTheLimits) {
  const std::vector<Rect> far{{kI32Max - 647, kI32Max - 647, 1920, 1080}};
  // The right edge would be the maximum plus 420 but is held at the maximum, so left and right
  // coincide and the width is zero. Starting 500 earlier on both axes leaves a real overlap.
  EXPECT_FALSE(bubble_position_on_screen({kI32Max, kI32Max - 500}, {420, 64}, far));
  EXPECT_FALSE(bubble_position_on_screen({kI32Max - 500, kI32Max}, {420, 64}, far));
  EXPECT_TRUE(bubble_position_on_screen({kI32Max - 500, kI32Max - 500}, {420, 64}, far));
  const std::vector<Rect> first{{kI32Min, kI32Min, 1920, 1080}};
  EXPECT_TRUE(bubble_position_on_screen({kI32Min, kI32Min}, {420, 64}, first));
}

// The state of a bubble the user placed at p: the anchor is p itself, with no lift and no shift to
// give back.
BubbleLiftState user_at(Point p) { return {p, 0, 0, 0, kOriginUser}; }

// Runs fits one after the other from where the previous one left the bubble.
struct FitRun {
  // Scale and work area stay fixed for a run, while position and state are carried from one fit to
  // the next. Assigning position between two fits plays the part of the user dragging the bubble.
  double scale;
  std::optional<Rect> work;
  Point position;
  BubbleLiftState state;

  // Stores the outcome before returning it, so the next call starts from it. Usable scales only:
  // the outcome is read right after the check.
  BubbleFitOutcome fit(double w, double h, double lift) {
    auto out = fit_bubble_steps({position, scale, w, h, lift, work, state});
    EXPECT_TRUE(out);
    position = out->position;
    state = out->state;
    return *out;
  }
};

TEST(FitBubbleSteps, LiftsForAPanelAndComesBackDown) {
  FitRun run{1.0, kDesk.work, {500, 500}, user_at({500, 500})};
  EXPECT_EQ(run.fit(420, 200, 40).position, (Point{500, 460}));
  // The anchor is the place the fit chose, 460, and the lift of 40 is kept beside it. The next fit
  // adds the lift back and so returns to 500.
  EXPECT_EQ(run.state, (BubbleLiftState{Point{500, 460}, 40, 0, 0, kOriginUser}));
  EXPECT_EQ(run.fit(420, 64, 0).position, (Point{500, 500}));
  EXPECT_EQ(run.state.lift, 0);
}

TEST(FitBubbleSteps, ClampsToTheWidenedWorkAreaAndTheNextFitUndoesIt) {
  struct Case {
    const char* name;
    double scale;
    Rect work;
    Point start;
    Point lifted;
    std::int32_t shift_x, shift_y;
  };
  // The work area is widened by a margin of 10 logical pixels, and a shift is the wanted place
  // minus the one given. On the desk 20 - 40 = -20 is held at -10, a shift of -10; at the right
  // edge the limit is 1920 + 10 - 420 = 1510, so 1800 is shifted by 290. Adding shift and lift to
  // the place restores the start.
  const Case cases[] = {
      {"top of the desk", 1.0, kDesk.work, {500, 20}, {500, -10}, 0, -10},
      {"right edge of the desk", 1.0, kDesk.work, {1800, 500}, {1510, 460}, 290, 0},
      // margin floor(12.5) = 12; lift 40 x 1.25 = 50; 420 x 1.25 = 525 wide
      {"top of the laptop", 1.25, kLaptop.work, {100, 10}, {100, -12}, 0, -28},
      // margin 15, lift 60, 630 wide: the right limit is -2895 + 2910 - 630
      {"right edge of the left one", 1.5, kLeft.work, {-500, 300}, {-615, 240}, 115, 0},
      {"top of the upper one", 1.25, kAbove.work, {0, -1430}, {0, -1452}, 0, -28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitRun run{c.scale, c.work, c.start, user_at(c.start)};
    EXPECT_EQ(run.fit(420, 200, 40).position, c.lifted);
    EXPECT_EQ(run.state.shift_x, c.shift_x);
    EXPECT_EQ(run.state.shift_y, c.shift_y);
    // Narrower and without the panel, the bubble fits where it wanted to be.
    EXPECT_EQ(run.fit(100, 64, 0).position, c.start);
    EXPECT_EQ(run.state.shift_x, 0);
    EXPECT_EQ(run.state.shift_y, 0);
  }
}

TEST(FitBubbleSteps, TheFirstFitRecentresTheFirstPlaceAndAMoveHandsItToTheUser) {
  // The first fit recentres for the real width: (1920 - 300) / 2 = 810. It happens once: the fit
  // at width 301 would centre at 809 but stays at 810. There the lift asks for -42, the margin
  // holds it at -10, and the stored shift of -32 lets the following fit return to -2.
  FitRun run{1.0, kDesk.work, {750, -2}, {Point{750, -2}, 0, 0, 0, kOriginFirstPlace}};
  EXPECT_EQ(run.fit(300, 64, 0).position, (Point{810, -2}));
  EXPECT_EQ(run.state.origin, kOriginRecentred);
  // Re-centred stays re-centred at its anchor, and a panel lifts it from there.
  EXPECT_EQ(run.fit(301, 200, 40).position, (Point{810, -10}));
  EXPECT_EQ(run.state.origin, kOriginRecentred);
  EXPECT_EQ(run.fit(300, 64, 0).position, (Point{810, -2}));
  // Moved by hand: the next fit keeps the user's place.
  run.position = {100, 100};
  // The position no longer matches the anchor of the last fit, which is how a move by the user is
  // recognised, and the origin changes with it.
  EXPECT_EQ(run.fit(300, 64, 0).position, (Point{100, 100}));
  EXPECT_EQ(run.state.origin, kOriginUser);
}

TEST(FitBubbleSteps, WithoutMonitorTheWantedPlaceStands) {
  // With no work area there is nothing to clamp to, so the far-left x stays and y is simply 5 - 40
  // = -35.
  FitRun run{1.0, std::nullopt, {kI32Min + 10, 5}, user_at({kI32Min + 10, 5})};
  EXPECT_EQ(run.fit(420, 200, 40).position, (Point{kI32Min + 10, -35}));
  // The first place re-centres only on a monitor.
  FitRun first{1.0, std::nullopt, {750, -2}, {Point{750, -2}, 0, 0, 0, kOriginFirstPlace}};
  EXPECT_EQ(first.fit(300, 64, 0).position, (Point{750, -2}));
  EXPECT_EQ(first.state.origin, kOriginFirstPlace);
}

TEST(FitBubbleSteps, UnusableOrExtremeScalesStayDefined) {
  for (double s : {0.0, -1.0, kNaN, kInf}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(fit_bubble_steps({{0, 0}, s, 420, 64, 0, kDesk.work, {}}));
  }
  // Every product saturates: the bubble ends inside the 32-bit range.
  const auto out = fit_bubble_steps({{kI32Max, kI32Min},
                                     1e300,
                                     4096,
                                     4096,
                                     4095,
                                     kDesk.work,
                                     {Point{kI32Max, kI32Min}, kI32Max, kI32Max, kI32Min, 0}});
  ASSERT_TRUE(out);
  // 1e300 is finite and therefore a usable scale, but 4095 times it fits no integer, so the lift
  // is held at the 32-bit maximum.
  EXPECT_EQ(out->state.lift, kI32Max);
}

// The widened work area's edges are 32-bit sums, held one after the other; only the comparisons
// are made in 64 bits.
TEST(FitBubbleSteps, TheWidenedAreaIsHeldTo32BitsAtTheLimits) {
  struct Case {
    const char* name;
    Rect work;
    Point start;
    Point fitted;
  };
  // In the second row the order of the steps shows: the low edge is held at the minimum first,
  // then 1940 is added and the width of 420 taken off, which gives minimum + 1520. Holding only
  // the final result would give 1510.
  const Case cases[] = {
      // low = max - 1010; low + 1060 is held at max before the size is taken off
      {"past the largest",
       {kI32Max - 1000, kI32Max - 1000, 1040, 1040},
       {kI32Max, kI32Max},
       {kI32Max - 420, kI32Max - 64}},
      // low = min - 10 is held at min, and the far edges follow from there
      {"below the smallest",
       {kI32Min, kI32Min, 1920, 1040},
       {kI32Min + 5000, kI32Min + 5000},
       {kI32Min + 1520, kI32Min + 996}},
      {"at the smallest", {kI32Min, kI32Min, 1920, 1040}, {kI32Min, kI32Min}, {kI32Min, kI32Min}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitRun run{1.0, c.work, c.start, user_at(c.start)};
    EXPECT_EQ(run.fit(420, 64, 0).position, c.fitted);
    // No lift is asked for, so the whole difference between the wanted and the fitted place must
    // be kept as shift, even at the limits.
    EXPECT_EQ(run.state.shift_x, c.start.x - c.fitted.x);
    EXPECT_EQ(run.state.shift_y, c.start.y - c.fitted.y);
  }
}

TEST(BubblePlaceToRemember, SkipsTheAutomaticPlaceAndAddsShiftAndLift) {
  const Point p{500, -10};
  // While the bubble still stands where it was placed automatically there is nothing of the user's
  // to remember, recentred or not.
  EXPECT_FALSE(bubble_place_to_remember(p, {p, 0, 0, 0, kOriginFirstPlace}));
  EXPECT_FALSE(bubble_place_to_remember(p, {p, 0, 0, 0, kOriginRecentred}));
  // The remembered place is the one without panel and clamping: -10 with the shift of -10 and the
  // lift of 40 gives 20.
  EXPECT_EQ(bubble_place_to_remember(p, {p, 40, 0, -10, kOriginUser}), (Point{500, 20}));
  // The anchor does not match, so the bubble was moved. The old shift no longer applies, the lift
  // is still added, -10 + 40 = 30, and the automatic origin does not suppress the place.
  EXPECT_EQ(bubble_place_to_remember(p, {Point{1, 1}, 40, 7, -10, kOriginFirstPlace}),
            (Point{500, 30}));
  EXPECT_EQ(bubble_place_to_remember(p, {}), p);
  // Adding the lift to a top already at the maximum is held there instead of wrapping around.
  EXPECT_EQ(bubble_place_to_remember({0, kI32Max}, {std::nullopt, 40, 0, 0, 0}),
            (Point{0, kI32Max}));
}

TEST(BubbleRoom, MeasuresTheBodyWithoutTheLift) {
  struct Case {
    const char* name;
    std::int32_t top;
    std::uint32_t height;
    Rect work;
    double scale;
    std::optional<std::int32_t> lift;
    Room room;
  };
  const Rect full_hd{0, 0, 1920, 1080};
  // The room is logical space above and below the body, never less than zero. A top of 60 with a
  // lift of 40 puts the body at 100. A lift of 40 in a height of 30 leaves a body of height zero
  // at 140, so 1080 - 140 = 940 remains below. On the laptop 125 / 1.25 = 100 is above and (1150 -
  // 205) / 1.25 = 756 below.
  const Case cases[] = {
      {"100 under the top", 100, 64, full_hd, 1.0, 0, {100, 916}},
      {"lifted by 40", 60, 104, full_hd, 1.0, 40, {100, 916}},
      {"no lift state", 100, 64, full_hd, 1.0, std::nullopt, {100, 916}},
      {"lift above the height", 100, 30, full_hd, 1.0, 40, {140, 940}},
      {"above the work area", -2, 80, kDesk.work, 1.0, 0, {0, 962}},
      {"below the work area", 1100, 64, kDesk.work, 1.0, 0, {1100, 0}},
      {"laptop", 125, 80, kLaptop.work, 1.25, 0, {100, 756}},
      {"upper one", -1340, 96, kAbove.work, 1.25, 0, {80, 995.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bubble_room(c.top, c.height, c.work, c.scale, c.lift), c.room);
  }
  for (double s : {0.0, -1.0, kNaN}) EXPECT_FALSE(bubble_room(100, 64, full_hd, s, 0));
}

TEST(PlacesChanged, ComparesPresenceAndEveryFieldAndNaNNeverEquals) {
  using store::BubblePlace;
  using store::MainPlace;
  using store::WindowPlaces;
  const MainPlace m{1, 2, 360, 520, 1.25};
  EXPECT_FALSE(places_changed({}, {}));
  EXPECT_FALSE(places_changed({m, BubblePlace{3, 4}}, {m, BubblePlace{3, 4}}));
  EXPECT_TRUE(places_changed({}, {m, std::nullopt}));
  EXPECT_TRUE(places_changed({m, std::nullopt}, {}));
  EXPECT_TRUE(places_changed({m, BubblePlace{3, 4}}, {m, BubblePlace{3, 5}}));
  EXPECT_TRUE(places_changed({m, std::nullopt}, {m, BubblePlace{3, 4}}));
  EXPECT_TRUE(places_changed({m, {}}, {MainPlace{1, 2, 360, 521, 1.25}, {}}));
  const MainPlace nan{1, 2, 360, 520, kNaN};
  // NaN differs even from itself, so places holding one are reported as changed on each
  // comparison, although nothing moved.
  EXPECT_TRUE(places_changed({nan, {}}, {nan, {}}));
}

}  // namespace
}  // namespace quorel::desktop
