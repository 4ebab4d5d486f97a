// The outside toggle's checks and the refusal watch, on instants handed in.

#include <gtest/gtest.h>

#include "quorel/desktop/shell/outside_toggle.hpp"
#include "quorel/desktop/shell/start_refusals.hpp"

namespace quorel::desktop {
namespace {

using base::Duration;
using core::CallScope;
using core::EngineMode;
using Kind = RefusalEvent::Kind;

// Checks two sets of rules without any window or running clock: whether a start needs the main
// window, and which events after a start count as its refusal. The first test takes a snapshot
// that passes in Speak mode and lets each table row change it. The others arm a StartRefusals with
// record_start_refusal, feed it events at chosen instants through take_refusal_reason, and look at
// what is left. That object holds a deadline and a code, and the tests show that the two are
// cleared by different rules.
core::EngineSnapshot ready(EngineMode mode) {
  core::EngineSnapshot s;
  s.settings.onboarding_done = true;
  s.api_key_present = true;
  s.settings.languages = core::LanguagePair{"en", "fr"};
  s.mode = mode;
  // Capture counts as supported unless a row turns it off, so a row without an app fails for the
  // missing app alone.
  s.devices.app_capture_supported = true;
  return s;
}

TEST(StartNeedsMainWindow, ChecksOnboardingKeyLanguagesThenWhatTheModeNeeds) {
  struct Case {
    const char* name;
    EngineMode mode;
    // A lambda without captures converts to this plain function pointer, so a row can only act on
    // the snapshot it is handed.
    void (*change)(core::EngineSnapshot&);
    bool needed;
  };
  const Case cases[] = {
      {"speak, all set", EngineMode::Speak, [](core::EngineSnapshot&) {}, false},
      {"onboarding not done", EngineMode::Speak,
       [](core::EngineSnapshot& s) { s.settings.onboarding_done = false; }, true},
      {"no key", EngineMode::Speak, [](core::EngineSnapshot& s) { s.api_key_present = false; },
       true},
      {"no languages", EngineMode::Speak,
       [](core::EngineSnapshot& s) { s.settings.languages.reset(); }, true},
      {"call, other, no app", EngineMode::Call, [](core::EngineSnapshot&) {}, true},
      {"call, other, app, no capture", EngineMode::Call,
       [](core::EngineSnapshot& s) {
         // The scope stays at its default, which needs an app in Call mode. With the app set here,
         // unsupported capture is the one thing left to fail.
         s.settings.call_app = "app.exe";
         s.devices.app_capture_supported = false;
       },
       true},
      {"call, other, app", EngineMode::Call,
       [](core::EngineSnapshot& s) { s.settings.call_app = "app.exe"; }, false},
      {"call, mine, no app", EngineMode::Call,
       [](core::EngineSnapshot& s) { s.settings.call_scope = CallScope::Mine; }, false},
      {"tryVoice, both, no capture", EngineMode::TryVoice,
       [](core::EngineSnapshot& s) {
         // No app is set either: with scope Both, TryVoice needs neither app nor capture, while
         // the next row's default scope does need an app.
         s.settings.call_scope = CallScope::Both;
         s.devices.app_capture_supported = false;
       },
       false},
      {"tryVoice, other, no app", EngineMode::TryVoice, [](core::EngineSnapshot&) {}, true},
      {"listen, no app", EngineMode::Listen, [](core::EngineSnapshot&) {}, true},
      {"listen, app, no capture", EngineMode::Listen,
       [](core::EngineSnapshot& s) {
         s.settings.listen_app = "player.exe";
         s.devices.app_capture_supported = false;
       },
       true},
      {"listen, app", EngineMode::Listen,
       [](core::EngineSnapshot& s) { s.settings.listen_app = "player.exe"; }, false},
      {"speak, capture unsupported", EngineMode::Speak,
       [](core::EngineSnapshot& s) { s.devices.app_capture_supported = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot for each row keeps one row's change out of the next.
    core::EngineSnapshot s = ready(c.mode);
    c.change(s);
    EXPECT_EQ(start_needs_main_window(s), c.needed);
  }
}

// The values in order: the kind, the new on or off state for TranslationEnabledChanged, the error
// code, and whether the state is blocked.
const RefusalEvent kBudget{Kind::Error, false, "budget_reached", false};
const RefusalEvent kPending{Kind::Error, false, "recording_pending", false};
// A blocked state carries no code, so the reaction expected for it is Refused with no reason.
const RefusalEvent kBlocked{Kind::StateChanged, false, {}, true};
const RefusalReaction kNothing{};

TEST(StartRefusals, ReactsOnceInsideTheWatchIncludingItsLastInstant) {
  const base::Instant t0 = Duration::from_secs(100);
  struct Case {
    const char* name;
    RefusalEvent event;
    // Counted from t0. The watch ends at 100 s + 5 s = 105 s and that instant still counts, so 5 s
    // is in and 5,000,000,001 ns is out.
    Duration after;
    RefusalReaction reaction;
  };
  const Case cases[] = {
      {"budget at 2 s",
       kBudget,
       Duration::from_secs(2),
       {RefusalReaction::Kind::Refused, kBudgetReached}},
      {"pending",
       kPending,
       Duration::from_secs(1),
       {RefusalReaction::Kind::Refused, kRecordingPending}},
      {"blocked state",
       kBlocked,
       Duration::from_millis(10),
       {RefusalReaction::Kind::Refused, std::nullopt}},
      {"exactly at the deadline",
       kBudget,
       Duration::from_secs(5),
       {RefusalReaction::Kind::Refused, kBudgetReached}},
      {"one nanosecond late", kBudget, Duration::from_nanos(5'000'000'001), kNothing},
      {"5.1 s", kBudget, Duration::from_millis(5100), kNothing},
      {"another code", {Kind::Error, false, "network", false}, Duration::from_secs(1), kNothing},
      {"a longer code",
       {Kind::Error, false, "budget_reached_x", false},
       Duration::from_secs(1),
       kNothing},
      {"state without a block",
       {Kind::StateChanged, false, {}, false},
       Duration::from_secs(1),
       kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRefusals r;
    record_start_refusal(r, t0);
    EXPECT_EQ(r.refusal.get().deadline, t0 + Duration::from_secs(5));
    EXPECT_EQ(take_refusal_reason(r, c.event, t0 + c.after), c.reaction);
    if (c.reaction.kind == RefusalReaction::Kind::Refused) {
      // Acting on a refusal clears the deadline, which is why kPending, fed next at the same
      // instant, finds no watch.
      EXPECT_FALSE(r.refusal.get().deadline);
      // Only the first refusal of one watch acts.
      EXPECT_EQ(take_refusal_reason(r, kPending, t0 + c.after), kNothing);
    } else {
      // An ignored event keeps the deadline, even one that came too late. A deadline being present
      // therefore doesn't mean the watch is still open; the instant has to be compared.
      EXPECT_TRUE(r.refusal.get().deadline);
    }
  }
  // With no start recorded there is no deadline, so even a known refusal code causes nothing.
  StartRefusals never_armed;
  EXPECT_EQ(take_refusal_reason(never_armed, kBudget, t0), kNothing);
}

TEST(StartRefusals, EnabledChangedDropsTheCodeAndEndsTheWatchOnlyWhenOff) {
  const base::Instant t0 = Duration::from_secs(1);
  StartRefusals r;
  store_refusal_code(r, kBudgetReached);
  record_start_refusal(r, t0);
  // Long after the deadline: the code still goes.
  EXPECT_EQ(take_refusal_reason(r, {Kind::TranslationEnabledChanged, true, {}, false},
                                t0 + Duration::from_secs(60)),
            kNothing);
  EXPECT_FALSE(take_refusal_code(r));
  // The event came at 61 s and the deadline was 6 s, yet it is still there: switching on drops the
  // code only.
  EXPECT_TRUE(r.refusal.get().deadline);

  store_refusal_code(r, kRecordingPending);
  // Switching off clears both the code and the deadline, whatever the instant.
  EXPECT_EQ(take_refusal_reason(r, {Kind::TranslationEnabledChanged, false, {}, false}, t0),
            kNothing);
  EXPECT_FALSE(take_refusal_code(r));
  EXPECT_FALSE(r.refusal.get().deadline);

  // take_code leaves the deadline; a second take answers none.
  record_start_refusal(r, t0);
  store_refusal_code(r, kBudgetReached);
  EXPECT_EQ(take_refusal_code(r), kBudgetReached);
  EXPECT_FALSE(take_refusal_code(r));
  EXPECT_TRUE(r.refusal.get().deadline);
}

TEST(StartRefusals, ADeadlineBeyondTheClockSaturates) {
  StartRefusals r;
  // Adding 5 s to the largest instant would overflow, so the deadline stops at the maximum. As the
  // last instant counts, a refusal at that very instant is still taken.
  record_start_refusal(r, Duration::max());
  EXPECT_EQ(r.refusal.get().deadline, Duration::max());
  EXPECT_EQ(take_refusal_reason(r, kBudget, Duration::max()).kind, RefusalReaction::Kind::Refused);
}

}  // namespace
}  // namespace quorel::desktop
