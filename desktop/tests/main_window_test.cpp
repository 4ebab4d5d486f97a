// The main window over the fake desktop: where it opens, what it records, how it fits its page,
// and what its destroy does.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorel/desktop/shell/main_fit.hpp"
#include "quorel/desktop/shell/quit.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/desktop/shell/window_places.hpp"
#include "quorel/testing/captured_log.hpp"
#include "voice_fakes.hpp"
#include "windows_world.hpp"

namespace quorel::desktop {
namespace {

using testing::kDesk;
using testing::kLeft;
using testing::WindowsWorld;
namespace pd = platform::desktop;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A start step that opens the window without loading saved places, for tests that need no earlier
// file.
void open_main(shell::AppHandle& app) { open_main_window(app); }

// The set-up's last two steps: the places, then the main window.
auto places_then_main(const std::filesystem::path& folder) {
  // The folder is captured by value because the step runs after this function has returned. The
  // places must be applied before the window opens, or the opening would have no saved place to
  // use.
  return [folder](shell::AppHandle& app) {
    apply_window_places(app, folder);
    open_main_window(app);
  };
}

// The folder belongs to the fixture and outlives every WindowsWorld in a test, so a second world
// there reads the files that the first one wrote, as after a restart.
struct MainWindowFixture : ::testing::Test {
  world::TempFolder folder;
  quorel::testing::CapturedLog log;
};

TEST_F(MainWindowFixture, OpensCentredOnThePrimaryMonitorHiddenUntilPlaced) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  const auto main = w.window("main");
  ASSERT_TRUE(main);
  // Centred in a work area of 1920 by 1040: (1920 - 360) / 2 = 780 and (1040 - 520) / 2 = 260.
  EXPECT_EQ(main->position, (pd::Position{780, 260}));
  EXPECT_EQ(main->inner, (pd::Size{360, 520}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->options.frameless);
  EXPECT_TRUE(main->options.transparent);
  EXPECT_EQ(main->options.min_size, (pd::LogicalSize{360, 480}));
  EXPECT_EQ(main->options.page, "index.html");
  // The opening moves are not the user's: nothing was recorded.
  EXPECT_FALSE(w.main_placement->placement.get());
  EXPECT_EQ(log.count("window opened"), 1u);
}

TEST_F(MainWindowFixture, AnExistingWindowIsOnlyBroughtForward) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  w.desktop().user_minimize("main");
  w.desktop().user_move("main", {10, 20});
  w.idle();
  // Cleared after the loop has gone idle, so the comparison below sees only the calls of the
  // second opening.
  w.desktop().clear_calls();
  w.on_loop([&] { open_main_window(w.app()); });
  // The exact list also proves that nothing was created, moved or resized.
  EXPECT_EQ(w.desktop().calls(),
            (std::vector<std::string>{"unminimize main", "show main", "set_focus main"}));
  EXPECT_FALSE(w.window("main")->minimized);
  EXPECT_EQ(log.count("window opened"), 1u);
}

TEST_F(MainWindowFixture, PlaceRestartAndReopenWithTheMonitorGone) {
  {
    WindowsWorld w(folder.path);
    w.desktop().set_monitors({kDesk, kLeft});
    w.start(places_then_main(folder.path));
    w.desktop().user_move("main", {-2000, 300});
    // The default 360 by 520 at the left monitor's scale of 1.5.
    w.desktop().user_resize("main", {540, 780});
    // Losing the focus is what writes the recorded place to the file.
    w.desktop().user_focus("main", false);
    w.idle();
    EXPECT_EQ(store::load_window_places(store::windows_file_path(folder.path)).main,
              (store::MainPlace{-2000, 300, 540, 780, 1.5}));
  }
  {
    // The same monitors: the same place and size.
    WindowsWorld w(folder.path);
    w.desktop().set_monitors({kDesk, kLeft});
    w.start(places_then_main(folder.path));
    EXPECT_EQ(w.window("main")->position, (pd::Position{-2000, 300}));
    EXPECT_EQ(w.window("main")->inner, (pd::Size{540, 780}));
  }
  {
    // The left monitor is gone: centred on the primary one at its own scale.
    WindowsWorld w(folder.path);
    w.start(places_then_main(folder.path));
    EXPECT_EQ(w.window("main")->position, (pd::Position{780, 260}));
    // The saved 540 by 780 is divided by its saved scale of 1.5 before the primary monitor's scale
    // of 1 is applied.
    EXPECT_EQ(w.window("main")->inner, (pd::Size{360, 520}));
  }
}

TEST_F(MainWindowFixture, APlaceSavedAtOneIsRescaledToItsMonitorNow) {
  store::save_window_places(store::windows_file_path(folder.path),
                            {store::MainPlace{-2000, 300, 360, 520, 1.0}, std::nullopt});
  WindowsWorld w(folder.path);
  w.desktop().set_monitors({kDesk, kLeft});
  w.start(places_then_main(folder.path));
  EXPECT_EQ(w.window("main")->position, (pd::Position{-2000, 300}));
  // The size is scaled from 1.0 to the monitor's 1.5, so 360 by 520 becomes 540 by 780, while the
  // saved position is used unchanged.
  EXPECT_EQ(w.window("main")->inner, (pd::Size{540, 780}));
}

TEST_F(MainWindowFixture, APlaceAboveEveryWorkAreaIsCentred) {
  // The x of 100 would fit, but a top of -10 lies above the work area, and the whole position is
  // then given up, not just its y.
  store::save_window_places(store::windows_file_path(folder.path),
                            {store::MainPlace{100, -10, 360, 520, 1.0}, std::nullopt});
  WindowsWorld w(folder.path);
  w.start(places_then_main(folder.path));
  EXPECT_EQ(w.window("main")->position, (pd::Position{780, 260}));
}

TEST_F(MainWindowFixture, AWindowLargerThanThePrimaryOpensAtItsTopLeft) {
  WindowsWorld w(folder.path);
  w.desktop().set_monitors(
      {testing::monitor("small", {{-100, 50}, {300, 400}}, {{-100, 50}, {300, 380}}, 1.0)});
  w.start(open_main);
  // Plain centring of 360 by 520 in 300 by 380 would give -130 and -20, outside the work area, so
  // the result is held to its top left corner.
  EXPECT_EQ(w.window("main")->position, (pd::Position{-100, 50}));
}

TEST_F(MainWindowFixture, TheSystemsShiftOfTheFirstMoveIsCorrected) {
  WindowsWorld w(folder.path);
  w.desktop().set_first_move_shift({7, -3});
  w.start(open_main);
  EXPECT_EQ(w.window("main")->position, (pd::Position{780, 260}));
  // The second call is the correction: the position is checked after the first move and set again
  // when it is off target.
  EXPECT_EQ(w.desktop().count_calls("set_position main"), 2u);
}

TEST_F(MainWindowFixture, FailedReadsLeaveTheWindowWhereTheShellPutIt) {
  WindowsWorld w(folder.path);
  // Centring needs the window's size. When that read fails the move is skipped, yet the window is
  // still shown, so a failed read cannot leave it invisible.
  w.desktop().fault("inner_size", pd::Fault::once());
  w.start(open_main);
  EXPECT_EQ(w.window("main")->position, (pd::Position{0, 0}));
  EXPECT_TRUE(w.window("main")->visible);
}

TEST_F(MainWindowFixture, ACreationFailureIsLogged) {
  WindowsWorld w(folder.path);
  w.desktop().fault("create_window", pd::Fault::once("no display"));
  w.start(open_main);
  EXPECT_FALSE(w.window("main"));
  EXPECT_EQ(log.count("window creation failed: no display"), 1u);
}

TEST_F(MainWindowFixture, MovesAreRecordedButNotWhileMinimisedOrMaximised) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  w.desktop().user_move("main", {100, 120});
  w.idle();
  EXPECT_EQ(w.main_placement->placement.get(), (Placement{100, 120, 360, 520, 1.0}));
  w.desktop().user_minimize("main");
  // Windows parks minimised windows at about -32000; recording that would reopen the window off
  // screen.
  w.desktop().user_move("main", {-32000, -32000});
  w.desktop().user_close("main");
  w.idle();
  EXPECT_EQ(w.main_placement->placement.get(), (Placement{100, 120, 360, 520, 1.0}));
}

// A window whose scale reads as NaN, 0 or below: no placement is recorded from it, so the
// earlier one (and the bubble's) survive in windows.json.
TEST_F(MainWindowFixture, AnUnusableScaleKeepsBothPlacesLoadable) {
  for (double bad : {kNaN, 0.0, -1.0}) {
    SCOPED_TRACE(bad);
    const auto path = store::windows_file_path(folder.path);
    const store::WindowPlaces before{store::MainPlace{100, 120, 360, 520, 1.0},
                                     store::BubblePlace{700, 5}};
    ASSERT_TRUE(store::save_window_places(path, before));
    WindowsWorld w(folder.path);
    w.start(places_then_main(folder.path));
    w.desktop().set_window_scale("main", bad);
    // A move followed by a loss of focus would normally record and write a new place, so an
    // unchanged file shows that the bad scale stopped it.
    w.desktop().user_move("main", {300, 300});
    w.desktop().user_focus("main", false);
    w.idle();
    EXPECT_EQ(store::load_window_places(path), before);
    // The fit ends quietly at such a scale.
    const auto main = *w.app().window("main");
    // The fit reports success but leaves the height at 520, since no pixel height can be worked
    // out from such a scale.
    EXPECT_TRUE(w.on_loop([&] { return fit_main_window(w.app(), main, 640); }));
    EXPECT_EQ(w.window("main")->inner.height, 520u);
  }
}

TEST_F(MainWindowFixture, FocusLossWritesOnlyAfterAChange) {
  WindowsWorld w(folder.path);
  w.start(places_then_main(folder.path));
  const auto path = store::windows_file_path(folder.path);
  w.desktop().user_focus("main", false);
  w.idle();
  // The opening itself counts as no change, so there is nothing to write yet.
  EXPECT_FALSE(std::filesystem::exists(path));
  w.desktop().user_move("main", {5, 6});
  w.desktop().user_focus("main", false);
  w.idle();
  const auto first = std::filesystem::last_write_time(path);
  EXPECT_EQ(store::load_window_places(path).main, (store::MainPlace{5, 6, 360, 520, 1.0}));
  // With the file removed, a needless write on the next focus loss would show up as the file's
  // return.
  std::filesystem::remove(path);
  w.desktop().user_focus("main", false);
  w.idle();
  EXPECT_FALSE(std::filesystem::exists(path));
  (void)first;
}

TEST_F(MainWindowFixture, DestroyPersistsLeavesTheLevelsAndResetsTheModeItOwned) {
  WindowsWorld w(folder.path);
  w.start(places_then_main(folder.path));
  ASSERT_TRUE(w.shell->levels->add("main"));
  w.shell->mode_owner->set("main");
  w.desktop().user_move("main", {5, 6});
  w.idle();
  (void)w.sent();
  w.on_loop([&] { (void)w.app().window("main")->destroy(); });
  // The focus was never lost in this test, so it was the destroy that wrote the file.
  EXPECT_TRUE(std::filesystem::exists(store::windows_file_path(folder.path)));
  // The order is part of the check: the levels subscription ends first, then the mode is reset.
  EXPECT_EQ(w.sent(),
            (std::vector<std::uint8_t>{testing::tag_of<core::EngineCommand::SetLevelsSubscribed>(),
                                       testing::tag_of<core::EngineCommand::SetMode>()}));
  EXPECT_TRUE(w.shell->levels->labels().empty());
  EXPECT_EQ(log.count("window destroyed"), 1u);
  EXPECT_EQ(log.count("window destroyed: mode not reset"), 0u);
}

TEST_F(MainWindowFixture, DestroyEndsAVoicePreviewOfTheWindow) {
  fakes::VoicesRig rig;  // outlives the world, whose steps reach it
  WindowsWorld w(folder.path);
  const auto generation = [&] { return rig.voices_.generation(); };
  // Registered before start, so that the destroy can find the step. Only the voice step is filled
  // in, as this test does not look at the places.
  w.world.builder.manage(std::make_shared<ShutdownSteps>(
      ShutdownSteps{.persist_window_places = {},
                    .advance_voice_generation = [&] { rig.voices_.advance_generation(); }}));
  w.start(open_main);
  const std::uint64_t playing = rig.voices_.supersede({1, 1});
  ASSERT_EQ(generation(), playing);
  w.on_loop([&] { (void)w.app().window("main")->destroy(); });
  EXPECT_GT(generation(), playing);  // the preview's worker sees it as stale and stops
}

TEST_F(MainWindowFixture, DestroyWithTheEngineGoneWarnsThatTheModeStays) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  w.shell->mode_owner->set("main");
  // Dropping the receiving end makes the mode command fail to send, as it would with a stopped
  // engine.
  w.commands_rx = {};
  w.on_loop([&] { (void)w.app().window("main")->destroy(); });
  const auto lines = log.lines();
  std::vector<std::string> tail;
  for (const auto& l : lines) {
    if (l.target == "quorel_desktop::window") tail.push_back(l.message);
  }
  // Fatal on purpose: with fewer than two entries the index below would wrap around.
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[tail.size() - 2], "window destroyed: mode not reset");
  EXPECT_EQ(tail.back(), "window destroyed");
}

TEST_F(MainWindowFixture, ADestroyOfAWindowThatDidNotOwnTheModeSendsNoMode) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  w.shell->mode_owner->set("bubble");
  w.on_loop([&] { (void)w.app().window("main")->destroy(); });
  // The window had no levels subscription either, so the destroy has no command at all to send.
  EXPECT_TRUE(w.sent().empty());
  // The release succeeds only if the bubble is still the owner, so the destroy left the ownership
  // alone.
  EXPECT_TRUE(w.shell->mode_owner->release_if("bubble"));
}

// ---- main fit ---------------------------------------------------------------------------

std::expected<void, CommandError> fit(WindowsWorld& w, double height,
                                      const std::string& label = "main") {
  // The label must name an open window, because the result is dereferenced without a check.
  const auto window = w.app().window(label);
  return w.on_loop([&] { return fit_main_window(w.app(), *window, height); });
}

TEST_F(MainWindowFixture, FitMainRefusesHeightsOutOfRangeAndOtherWindows) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  // The accepted range is above 0 and up to 4096. NaN is tried because it compares false with
  // every bound, so a check that only looks for values out of range would let it through.
  for (double bad : {4096.5, 0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(fit(w, bad), std::unexpected(CommandError::invalid_argument())) << bad;
  }
  EXPECT_TRUE(fit(w, 4096));
  pd::WindowOptions other;
  other.label = "bubble";
  ASSERT_TRUE(w.app().create_window(other));
  // 600 is a valid height, so this refusal is due to the window alone.
  EXPECT_EQ(fit(w, 600, "bubble"), std::unexpected(CommandError::invalid_argument()));
}

TEST_F(MainWindowFixture, AFitGrowsMovesUpAndTheSavedPlaceKeepsTheUsersHeightAndTop) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  w.desktop().user_move("main", {100, 480});
  w.idle();
  ASSERT_TRUE(fit(w, 640));
  // 480 + 640 passes 1040 by 80.
  EXPECT_EQ(w.window("main")->position, (pd::Position{100, 400}));
  EXPECT_EQ(w.window("main")->inner, (pd::Size{360, 640}));
  // The record still holds the user's top of 480 and height of 520; the fitted 400 and 640 are
  // temporary and must not be saved.
  EXPECT_EQ(w.main_placement->placement.get(), (Placement{100, 480, 360, 520, 1.0}));
  // A smaller ask returns to the user's height and top.
  ASSERT_TRUE(fit(w, 500));
  EXPECT_EQ(w.window("main")->position, (pd::Position{100, 480}));
  // 500 is below the user's own 520, which acts as the minimum of a fit.
  EXPECT_EQ(w.window("main")->inner, (pd::Size{360, 520}));
  // Dragged while fitted: the new top is the user's, the height stays theirs.
  ASSERT_TRUE(fit(w, 640));
  w.desktop().user_move("main", {200, 100});
  w.idle();
  // The top now comes from the drag, but the 640 on screen is the fit's, so the height recorded
  // stays 520.
  EXPECT_EQ(w.main_placement->placement.get(), (Placement{200, 100, 360, 520, 1.0}));
}

TEST_F(MainWindowFixture, ASnappedFitWaitsAndIsAppliedOnUnsnap) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  w.desktop().set_arranged("main", true);
  // A snapped window keeps the size the system gave it; the call still succeeds and only stores
  // the height.
  ASSERT_TRUE(fit(w, 700));
  EXPECT_EQ(w.window("main")->inner.height, 520u);
  EXPECT_EQ(w.main_fit->pending_height.get(), 700.0);
  // Moves while still snapped keep it waiting.
  w.desktop().user_move("main", {0, 0});
  w.idle();
  EXPECT_EQ(w.window("main")->inner.height, 520u);
  w.desktop().set_arranged("main", false);
  // The move event after the unsnap triggers the waiting fit. 60 + 700 is 760, within 1040, so the
  // window need not move up.
  w.desktop().user_move("main", {50, 60});
  w.idle();
  EXPECT_EQ(w.window("main")->inner.height, 700u);
  EXPECT_FALSE(w.main_fit->pending_height.get());
}

TEST_F(MainWindowFixture, AMinimisedOrFailingWindowKeepsTheHeightPending) {
  WindowsWorld w(folder.path);
  w.start(open_main);
  // If the window's state cannot be read, the height is kept as though the window could not be
  // resized now.
  w.desktop().fault("is_maximized", pd::Fault::once());
  ASSERT_TRUE(fit(w, 600));
  EXPECT_EQ(w.main_fit->pending_height.get(), 600.0);
  // A failed read after the pending was cleared ends quietly.
  w.desktop().fault("window_monitor", pd::Fault::once());
  // This fit gets past the state checks and clears the pending height before it reads the monitor,
  // so the failure drops 610 and leaves the window at 520.
  ASSERT_TRUE(fit(w, 610));
  EXPECT_FALSE(w.main_fit->pending_height.get());
  EXPECT_EQ(w.window("main")->inner.height, 520u);
}

TEST_F(MainWindowFixture, AFitAt15UsesTheCeilingAndIsHeldToTheWorkArea) {
  WindowsWorld w(folder.path);
  w.desktop().set_monitors(
      {testing::monitor("tall", {{0, 0}, {2880, 1000}}, {{0, 0}, {2880, 900}}, 1.5)});
  w.start(open_main);
  ASSERT_TRUE(fit(w, 640));
  // 640 at a scale of 1.5 is 960, cut to the work area's 900. The window opened at y = (900 - 780)
  // / 2 = 60, so it also has to move up to 0.
  EXPECT_EQ(w.window("main")->inner.height, 900u);
  EXPECT_EQ(w.window("main")->position.y, 0);
}

}  // namespace
}  // namespace quorel::desktop
