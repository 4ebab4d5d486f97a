// The outside toggle over the fake desktop, in virtual time: what a start from the tray or the
// shortcut sends, and how a refusal inside the watch brings up the main window.

#include "quorel/desktop/shell/outside_toggle.hpp"

#include <gtest/gtest.h>

#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/testing/captured_log.hpp"
#include "windows_world.hpp"

namespace quorel::desktop {
namespace {

using base::Duration;
using testing::WindowsWorld;
using Kind = RefusalEvent::Kind;

// Runs the toggle and the refusal follow-up against fake windows and a clock that the tests set by
// hand. A test shapes the snapshot, opens the bubble, the main window or neither, toggles, and
// then feeds events at offsets from the start. The toggle either sends its command and records a
// deadline, or brings up the main window. What a later refusal does depends on that deadline, on
// its code and on which window is open.
const RefusalEvent kBudget{Kind::Error, false, "budget_reached", false};
const RefusalEvent kPending{Kind::Error, false, "recording_pending", false};
const RefusalEvent kBlocked{Kind::StateChanged, false, {}, true};

struct OutsideToggleFixture : ::testing::Test {
  world::TempFolder folder;
  quorel::testing::CapturedLog log;
  WindowsWorld w{folder.path};
  const std::uint8_t kToggle = testing::tag_of<core::EngineCommand::ToggleTranslation>();

  void start_with_bubble() {
    w.start([](shell::AppHandle& app) { (void)open_bubble_window(app); });
  }
  void set(void (*edit)(core::EngineSnapshot&)) {
    // Starts from a copy of the current snapshot, so edits from several calls add up, and then
    // publishes the result as a whole.
    auto s = w.snapshot->clone();
    edit(s);
    w.snapshot->replace(std::move(s));
  }
  void toggle() {
    w.on_loop([&] { outside_toggle(w.app()); });
  }
  // The bridge's follow-up after an emitted event, `after` past the start.
  void follow(const RefusalEvent& e, Duration after, base::Instant start) {
    // Sets an absolute instant rather than advancing, so follow-ups at 1 s and then 5.1 s are both
    // measured from the same start.
    w.clock->set(start + after);
    follow_start_refusal(w.app(), e);
    w.idle();
  }
  std::optional<base::Instant> deadline() { return w.refusals->refusal.get().deadline; }
};

TEST_F(OutsideToggleFixture, AStopGoesWithoutAnyCheck) {
  set([](core::EngineSnapshot& s) {
    // Translation being on makes this toggle a stop. Unfinished onboarding would hold back a
    // start, so the command going out shows that a stop skips the checks.
    s.translation_enabled = true;
    s.settings.onboarding_done = false;
  });
  start_with_bubble();
  toggle();
  EXPECT_EQ(w.sent(), std::vector<std::uint8_t>{kToggle});
  EXPECT_FALSE(deadline());
  EXPECT_FALSE(w.window("main"));
}

TEST_F(OutsideToggleFixture, AStartThatCanSucceedIsSentAndWatched) {
  start_with_bubble();
  // Read before the toggle, because the deadline is compared with exactly this instant plus 5 s.
  const base::Instant t0 = w.clock->elapsed();
  toggle();
  EXPECT_EQ(w.sent(), std::vector<std::uint8_t>{kToggle});
  EXPECT_EQ(deadline(), t0 + Duration::from_secs(5));
  set([](core::EngineSnapshot& s) {
    s.mode = core::EngineMode::Call;
    // Call with scope Mine needs no app, so this second start passes as well.
    s.settings.call_scope = core::CallScope::Mine;
  });
  toggle();
  // Reading sent() above emptied it, so the single entry is the second toggle's.
  EXPECT_EQ(w.sent(), std::vector<std::uint8_t>{kToggle});
}

TEST_F(OutsideToggleFixture, AStartThatCannotSucceedShowsTheMainWindowInstead) {
  set([](core::EngineSnapshot& s) {
    s.mode = core::EngineMode::Listen;
    s.settings.listen_app = "player.exe";
    // An app is chosen, so missing capture is the only reason this start can't succeed.
    s.devices.app_capture_supported = false;
  });
  start_with_bubble();
  toggle();
  EXPECT_TRUE(w.sent().empty());
  EXPECT_TRUE(w.window("main"));
  EXPECT_FALSE(w.window("bubble"));
  // Nothing was sent, so there is no refusal to wait for and no watch begins.
  EXPECT_FALSE(deadline());
  EXPECT_FALSE(w.refusals->refusal.get().code);
  EXPECT_EQ(log.count("start asked from outside: the main window is needed"), 1u);
}

TEST_F(OutsideToggleFixture, TheSpendingLimitShowsTheMainWindowEvenOverTheBubble) {
  start_with_bubble();
  const base::Instant t0 = w.clock->elapsed();
  toggle();
  follow(kBudget, Duration::from_secs(2), t0);
  EXPECT_TRUE(w.window("main"));
  EXPECT_FALSE(w.window("bubble"));
  // The code stays stored until it is taken once; the second take finds nothing.
  EXPECT_EQ(take_refusal_code(*w.refusals), kBudgetReached);
  EXPECT_FALSE(take_refusal_code(*w.refusals));
  // Only the first refusal of a watch acts.
  follow(kPending, Duration::from_secs(3), t0);
  // 3 s is inside the 5 s, but the refusal at 2 s already ended the watch, so the second code is
  // never stored.
  EXPECT_FALSE(take_refusal_code(*w.refusals));
}

TEST_F(OutsideToggleFixture, AnUnsavedRecordingWaitsWhileTheBubbleIsShown) {
  start_with_bubble();
  const base::Instant t0 = w.clock->elapsed();
  toggle();
  follow(kPending, Duration::from_secs(1), t0);
  EXPECT_FALSE(w.window("main"));
  EXPECT_TRUE(w.window("bubble"));
  // Unlike budget_reached, this code doesn't replace the bubble, and it isn't kept for later
  // either.
  EXPECT_FALSE(w.refusals->refusal.get().code);
  EXPECT_FALSE(deadline());  // the watch ended all the same
}

TEST_F(OutsideToggleFixture, WithNoWindowTheRefusalOpensTheMainWindowAndKeepsItsCode) {
  // No window is opened here, so the bubble can't hold back recording_pending as it does in the
  // test before.
  w.start();
  const base::Instant t0 = w.clock->elapsed();
  toggle();
  follow(kPending, Duration::from_secs(5), t0);  // exactly at the deadline
  EXPECT_TRUE(w.window("main"));
  EXPECT_EQ(take_refusal_code(*w.refusals), kRecordingPending);
}

TEST_F(OutsideToggleFixture, ABlockedStateShowsTheMainWindowAndStoresNothing) {
  w.start();
  const base::Instant t0 = w.clock->elapsed();
  toggle();
  follow(kBlocked, Duration::from_millis(300), t0);
  EXPECT_TRUE(w.window("main"));
  EXPECT_FALSE(w.refusals->refusal.get().code);
}

TEST_F(OutsideToggleFixture, AnOpenMainWindowIsBroughtForwardAndNoCodeIsKept) {
  w.start([](shell::AppHandle& app) { open_main_window(app); });
  w.desktop().user_minimize("main");
  w.idle();
  const base::Instant t0 = w.clock->elapsed();
  toggle();
  follow(kBudget, Duration::from_secs(1), t0);
  EXPECT_FALSE(w.window("main")->minimized);
  // With the main window already open the code is dropped, whereas a refusal that has to open the
  // window stores it.
  EXPECT_FALSE(w.refusals->refusal.get().code);
}

TEST_F(OutsideToggleFixture, LateEventsAndOtherCodesCauseNothing) {
  w.start();
  const base::Instant t0 = w.clock->elapsed();
  toggle();
  follow({Kind::Error, false, "network", false}, Duration::from_secs(1), t0);
  // 100 ms past the deadline, so a code that would otherwise count is ignored.
  follow(kBudget, Duration::from_millis(5100), t0);
  EXPECT_FALSE(w.window("main"));
  EXPECT_TRUE(deadline());  // stale, until the next start or a disabling event
  follow({Kind::TranslationEnabledChanged, false, {}, false}, Duration::from_secs(6), t0);
  EXPECT_FALSE(deadline());
}

TEST_F(OutsideToggleFixture, EnabledChangedDropsAStoredCodeAndOnlyOffEndsTheWatch) {
  w.start();
  const base::Instant t0 = w.clock->elapsed();
  // Stands for a code left from an earlier start, which the event at 1 s must drop.
  store_refusal_code(*w.refusals, kBudgetReached);
  toggle();
  follow({Kind::TranslationEnabledChanged, true, {}, false}, Duration::from_secs(1), t0);
  EXPECT_FALSE(w.refusals->refusal.get().code);
  // Acts only because switching on left the watch running; had it ended at 1 s, no main window
  // would open.
  follow(kBlocked, Duration::from_secs(2), t0);
  EXPECT_TRUE(w.window("main"));
}

TEST_F(OutsideToggleFixture, DuringAnUpdateInstallTheToggleIsDroppedAndTheDeadlineStays) {
  w.start();
  w.shell->update_installing->store(true);
  toggle();
  EXPECT_TRUE(w.sent().empty());
  // The deadline is recorded even though the command never went out.
  EXPECT_TRUE(deadline());
  EXPECT_EQ(log.count("translation not switched: the engine has stopped"), 1u);
  // A stop too: the install stops translation itself.
  set([](core::EngineSnapshot& s) { s.translation_enabled = true; });
  toggle();
  EXPECT_TRUE(w.sent().empty());
  // The log counts from the start of the test, so the second dropped toggle makes two.
  EXPECT_EQ(log.count("translation not switched: the engine has stopped"), 2u);
}

TEST_F(OutsideToggleFixture, WithTheEngineGoneTheLineIsTheSame) {
  w.start();
  // Replacing the receiving end leaves the command nowhere to go, as when the engine has stopped.
  w.commands_rx = {};
  toggle();
  EXPECT_EQ(log.count("translation not switched: the engine has stopped"), 1u);
  EXPECT_TRUE(deadline());
  // A command that can't be sent is only logged; it isn't treated as a refusal, so no window
  // opens.
  EXPECT_FALSE(w.window("main"));
}

}  // namespace
}  // namespace quorel::desktop
