// The bubble over the fake desktop: its first place, the user's place across restarts, the fit
// that lifts it for a panel, and the room around its body.

#include "quorel/desktop/shell/bubble_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorel/desktop/shell/window.hpp"
#include "quorel/desktop/shell/window_places.hpp"
#include "quorel/testing/captured_log.hpp"
#include "windows_world.hpp"

namespace quorel::desktop {
namespace {

using testing::kDesk;
using testing::kLeft;
using testing::WindowsWorld;
namespace pd = platform::desktop;

// NaN compares false with every number, so a range check written only as "too small or too large"
// would let it through; the tests use it both as a fit argument and as a monitor scale.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a start callback that loads the saved places before it opens the window, since the bubble
// can only come up at a remembered place that is already in the app's state. The folder is
// captured by copy, so the callback doesn't depend on the caller's argument staying alive.
auto places_then(const std::filesystem::path& folder, void (*open)(const shell::AppHandle&)) {
  return [folder, open](shell::AppHandle& app) {
    apply_window_places(app, folder);
    open(app);
  };
}
// Drops the result so that the function fits both start() and the plain function pointer of
// places_then; the tests look at the window itself instead.
void open_bubble(const shell::AppHandle& app) { (void)open_bubble_window(app); }

// Each test gets a fresh folder and log. The world is not a member because tests set up monitors
// or saved files before start, and one runs several worlds in turn over the same folder.
struct BubbleFixture : ::testing::Test {
  world::TempFolder folder;
  quorel::testing::CapturedLog log;

  // Runs the fit on the app's loop and hands back its result. The bubble must be open, because the
  // looked-up window is dereferenced unchecked.
  std::expected<void, CommandError> fit(WindowsWorld& w, double width, double height, double lift) {
    const auto bubble = w.app().window("bubble");
    return w.on_loop([&] { return fit_bubble_window(w.app(), *bubble, width, height, lift); });
  }
  std::optional<Room> room(WindowsWorld& w) {
    const auto bubble = w.app().window("bubble");
    return w.on_loop([&] { return bubble_room_body(w.app(), *bubble); });
  }
};

TEST_F(BubbleFixture, TheFirstPlaceIsCentredJustAboveThePrimaryWorkArea) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  const auto b = w.window("bubble");
  ASSERT_TRUE(b);
  // Centred on a 1920 wide desk: (1920 - 420) / 2 = 750. The top edge sits 2 pixels above the work
  // area.
  EXPECT_EQ(b->position, (pd::Position{750, -2}));
  EXPECT_TRUE(b->visible);
  // A newly opened bubble leaves the focus where it was; only opening it again focuses it, as the
  // last test shows.
  EXPECT_FALSE(b->focused);
  EXPECT_TRUE(b->always_on_top);
  EXPECT_FALSE(b->options.resizable);
  EXPECT_FALSE(b->options.maximizable);
  EXPECT_EQ(b->options.page, "index.html?view=bubble");
  EXPECT_EQ(w.bubble_lift->state.get(),
            (BubbleLiftState{PhysicalPoint{750, -2}, 0, 0, 0, kOriginFirstPlace}));
  EXPECT_EQ(log.count("bubble opened"), 1u);
}

TEST_F(BubbleFixture, TheFirstPlaceFollowsTheMainWindowsMonitor) {
  WindowsWorld w(folder.path);
  w.desktop().set_monitors({kDesk, kLeft});
  w.start([](shell::AppHandle& app) { open_main_window(app); });
  w.desktop().user_move("main", {-2000, 300});
  // The move has to be handled before the switch, because both the monitor chosen for the bubble
  // and the placement kept for the main window depend on it.
  w.idle();
  w.on_loop([&] { show_bubble_instead(w.app()); });
  // 420 wide at the desk's scale, 630 at the left one's: centred there, 3 pixels above.
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{-1755, -3}));
  EXPECT_FALSE(w.window("main"));
  EXPECT_EQ(w.main_placement->placement.get(), (Placement{-2000, 300, 360, 520, 1.5}));
}

// A shift of {7, -3} left uncorrected would put the window at (757, -5), and taken for a move by
// the user it would be remembered as their place.
TEST_F(BubbleFixture, TheSystemsShiftOfTheFirstMoveIsNeitherKeptNorRemembered) {
  WindowsWorld w(folder.path);
  w.desktop().set_first_move_shift({7, -3});
  w.start(open_bubble);
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{750, -2}));
  EXPECT_FALSE(w.bubble_position->position.get());
}

TEST_F(BubbleFixture, AnOffScreenPlaceFallsBackToTheFirstPlace) {
  store::save_window_places(store::windows_file_path(folder.path),
                            {std::nullopt, store::BubblePlace{-3000, 100}});
  WindowsWorld w(folder.path);
  w.start(places_then(folder.path, open_bubble));
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{750, -2}));
  EXPECT_EQ(log.count("bubble place off screen: first place"), 1u);
  // The count above proves that the line exists; without it this loop would pass on an empty log.
  for (const auto& l : log.lines()) {
    if (l.message == "bubble place off screen: first place") {
      EXPECT_EQ(l.level, base::log::Level::Debug);
    }
  }
}

// Three runs share one folder, and each block ends its world before the next one starts. An
// untouched bubble saves nothing even after a fit, a moved one is written on close, and the third
// run opens at that saved place.
TEST_F(BubbleFixture, AtTheFirstPlaceNothingIsRememberedAndAMovedOneComesBack) {
  const auto path = store::windows_file_path(folder.path);
  {
    WindowsWorld w(folder.path);
    w.start(places_then(folder.path, open_bubble));
    ASSERT_TRUE(fit(w, 420, 64, 0));
    w.on_loop([&] { close_bubble_window(w.app()); });
    EXPECT_FALSE(w.bubble_position->position.get());
    EXPECT_FALSE(store::load_window_places(path).bubble);
    EXPECT_EQ(log.count("bubble closed"), 1u);
  }
  {
    WindowsWorld w(folder.path);
    w.start(places_then(folder.path, open_bubble));
    EXPECT_EQ(w.window("bubble")->position, (pd::Position{750, -2}));
    w.desktop().user_move("bubble", {300, 400});
    w.idle();
    w.on_loop([&] { close_bubble_window(w.app()); });
    EXPECT_EQ(store::load_window_places(path).bubble, (store::BubblePlace{300, 400}));
  }
  {
    WindowsWorld w(folder.path);
    w.start(places_then(folder.path, open_bubble));
    EXPECT_EQ(w.window("bubble")->position, (pd::Position{300, 400}));
  }
}

TEST_F(BubbleFixture, TheFirstFitRecentresAndAHandMoveKeepsTheUsersPlace) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  ASSERT_TRUE(fit(w, 300, 64, 0));
  // Still at its first place, the bubble is centred again for its new width: (1920 - 300) / 2 =
  // 810.
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{810, -2}));
  EXPECT_EQ(w.window("bubble")->inner, (pd::Size{300, 64}));
  EXPECT_EQ(w.bubble_lift->state.get().origin, kOriginRecentred);
  w.desktop().user_move("bubble", {100, 200});
  w.idle();
  // Once the user has moved it, a change of width keeps the left edge at 100 and no longer centres
  // the window.
  ASSERT_TRUE(fit(w, 420, 64, 0));
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{100, 200}));
  EXPECT_EQ(w.bubble_position->position.get(), (PhysicalPoint{100, 200}));
}

TEST_F(BubbleFixture, APanelLiftsTheWindowAndTheBodyStaysPut) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  w.desktop().user_move("bubble", {500, 500});
  w.idle();
  ASSERT_TRUE(fit(w, 420, 200, 40));
  // The window rises by the lift, 500 - 40 = 460, so the body, which starts 40 below the window's
  // top, stays at 500.
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{500, 460}));
  EXPECT_EQ(w.window("bubble")->inner, (pd::Size{420, 200}));
  // Remembered without the lift while the panel is open.
  w.on_loop([&] { close_bubble_window(w.app()); });
  EXPECT_EQ(w.bubble_position->position.get(), (PhysicalPoint{500, 500}));
}

TEST_F(BubbleFixture, ALiftAtTheTopIsAbsorbedAndUndoneByTheNextFit) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  w.desktop().user_move("bubble", {500, 20});
  w.idle();
  ASSERT_TRUE(fit(w, 420, 200, 40));
  // The full lift would give 20 - 40 = -20, but the window stops at -10. The next fit must undo
  // the 30 pixels really moved; adding back the requested 40 would leave the bubble at 30.
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{500, -10}));
  ASSERT_TRUE(fit(w, 420, 64, 0));
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{500, 20}));
}

TEST_F(BubbleFixture, BadFitRequestsAreRefused) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  struct Case {
    double width, height, lift;
  };
  // The lift must be at least 0 and less than the height, so 64 of 64 is refused. Width and height
  // must be above 0 and at most 4096.
  for (const Case c : {Case{420, 64, 64}, Case{420, 64, -1}, Case{0, 64, 0}, Case{4096.5, 64, 0},
                       Case{420, 0, 0}, Case{420, 64, kNaN}, Case{kNaN, 64, 0}}) {
    EXPECT_EQ(fit(w, c.width, c.height, c.lift), std::unexpected(CommandError::invalid_argument()))
        << c.width << " " << c.height << " " << c.lift;
  }
  // The largest accepted size, with a lift just under the height.
  EXPECT_TRUE(fit(w, 4096, 4096, 4095.5));
  // A valid size is still refused when the window is not the bubble.
  const auto main = w.on_loop([&] { return w.app().create_window({.label = "main"}); });
  ASSERT_TRUE(main);
  EXPECT_EQ(w.on_loop([&] { return fit_bubble_window(w.app(), *main, 420, 64, 0); }),
            std::unexpected(CommandError::invalid_argument()));
}

TEST_F(BubbleFixture, RoomIsMeasuredOnTheBody) {
  WindowsWorld w(folder.path);
  w.desktop().set_monitors(
      {testing::monitor("full", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, 1.0)});
  w.start(open_bubble);
  w.desktop().user_move("bubble", {500, 100});
  w.idle();
  // Room above is the body's top, 100; room below is 1080 - 100 - 64 = 916 for the body's opening
  // height of 64.
  EXPECT_EQ(room(w), (Room{100, 916}));
  ASSERT_TRUE(fit(w, 420, 200, 40));
  // The body is now 200 - 40 high.
  EXPECT_EQ(room(w), (Room{100, 1080 - 160 - 100}));
}

// A bubble whose scale reads as NaN, 0 or below: the fit only sets the size and the room is null.
TEST_F(BubbleFixture, AnUnusableScaleEndsTheFitQuietlyAndTheRoomIsNull) {
  for (double bad : {kNaN, 0.0, -1.0}) {
    SCOPED_TRACE(bad);
    WindowsWorld w(folder.path);
    w.desktop().set_monitors(
        {testing::monitor("bad", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, bad)});
    w.start(open_bubble);
    // The starting position is read, not assumed, since the point here is only that the lift of 40
    // doesn't move it.
    const auto before = w.window("bubble")->position;
    EXPECT_TRUE(fit(w, 420, 200, 40));
    EXPECT_EQ(w.window("bubble")->position, before);
    EXPECT_EQ(w.window("bubble")->inner, (pd::Size{420, 200}));
    EXPECT_FALSE(room(w));
  }
}

// With the position unreadable for one call, the fit still succeeds and applies the size, but it
// neither centres the window again, which would give x = 760, nor lifts it.
TEST_F(BubbleFixture, AFailedReadStillSetsTheSize) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  w.desktop().fault("outer_position", pd::Fault::once());
  EXPECT_TRUE(fit(w, 400, 100, 10));
  EXPECT_EQ(w.window("bubble")->inner, (pd::Size{400, 100}));
  EXPECT_EQ(w.window("bubble")->position, (pd::Position{750, -2}));
}

// The close comes from the desktop and not through close_bubble_window, yet the last move is saved
// and the lift state returns to its default.
TEST_F(BubbleFixture, ABubbleTheSystemClosesIsStillSaved) {
  WindowsWorld w(folder.path);
  w.start(places_then(folder.path, open_bubble));
  w.desktop().user_move("bubble", {321, 123});
  w.desktop().user_close("bubble");
  w.idle();
  EXPECT_FALSE(w.window("bubble"));
  EXPECT_EQ(store::load_window_places(store::windows_file_path(folder.path)).bubble,
            (store::BubblePlace{321, 123}));
  EXPECT_EQ(w.bubble_lift->state.get(), BubbleLiftState{});
}

// The engine hears true at the first join and false when the last window, here the bubble as it
// is destroyed, leaves; nothing in between.
TEST_F(BubbleFixture, TheLastSubscriberDestroyedTellsTheEngineToStopTheLevels) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  // Empties the command queue and returns only the subscription values, in order, so each call
  // reports what was sent since the previous one. The first call below discards whatever the start
  // queued.
  auto subscriptions = [&w] {
    std::vector<bool> out;
    while (auto c = w.commands_rx.try_recv()) {
      if (const auto* s = std::get_if<core::EngineCommand::SetLevelsSubscribed>(&c->kind)) {
        out.push_back(s->value);
      }
    }
    return out;
  };
  (void)subscriptions();
  // Subscriptions go by label, so "main" can join although no such window is open here. Its
  // removal sends nothing, because "bubble" is still subscribed.
  ASSERT_TRUE(w.shell->levels->add("main"));
  ASSERT_TRUE(w.shell->levels->add("bubble"));
  ASSERT_TRUE(w.shell->levels->remove("main"));
  EXPECT_EQ(subscriptions(), std::vector<bool>{true});
  w.desktop().user_close("bubble");
  w.idle();
  EXPECT_FALSE(w.window("bubble"));
  EXPECT_EQ(subscriptions(), std::vector<bool>{false});
  EXPECT_TRUE(w.shell->levels->labels().empty());
}

TEST_F(BubbleFixture, ShowingAnExistingBubbleFocusesIt) {
  WindowsWorld w(folder.path);
  w.start(open_bubble);
  EXPECT_TRUE(w.on_loop([&] { return open_bubble_window(w.app()); }));
  EXPECT_TRUE(w.window("bubble")->focused);
  // The second call reuses the open window, so the log still holds a single opening.
  EXPECT_EQ(log.count("bubble opened"), 1u);
}

}  // namespace
}  // namespace quorel::desktop
