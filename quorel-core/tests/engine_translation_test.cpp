// Translation on and off with its refusals, the dispatch of the machines' outputs into the
// direction status and the audio takers, and the status step's spending stop and pacing.

#include <gtest/gtest.h>

#include <limits>

#include "engine_rig.hpp"

namespace quorel::core {
namespace {

using namespace engine_test;

// Puts one sum in both the month and today, so the same record can reach a monthly or a daily cap.
UsagePeriods spent_this_month(std::uint64_t usd_micros) {
  UsagePeriods p;
  p.date = {2026, 1, 15};  // the fake calendar's day
  p.month.cost_usd_micros = usd_micros;
  p.today.cost_usd_micros = usd_micros;
  return p;
}

// The record holds 3,000,000 in every case and the comparison includes the cap itself: a cap of
// 3,000,000 refuses, 3,000,001 lets the start through. Each case has a rig of its own, so no state
// carries over from one row to the next.
TEST(TranslationControl, TheBudgetRefusesAStartOnlyWithThePaidKeyAndAMonthlyCapReached) {
  struct Case {
    const char* what;
    KeySlot key;
    bool stop_at_cap;
    std::optional<std::uint64_t> monthly_cap;
    std::optional<std::uint64_t> daily_cap;
    bool refused;
  };
  const Case cases[] = {
      {"paid key, cap reached", KeySlot::Paid, true, 2'000'000, std::nullopt, true},
      {"paid key, cap exactly reached", KeySlot::Paid, true, 3'000'000, std::nullopt, true},
      {"paid key, cap not reached", KeySlot::Paid, true, 3'000'001, std::nullopt, false},
      {"a cap of 0 is no cap", KeySlot::Paid, true, 0, std::nullopt, false},
      {"stop_at_cap off", KeySlot::Paid, false, 2'000'000, std::nullopt, false},
      {"the free key", KeySlot::Free, true, 2'000'000, std::nullopt, false},
      {"the daily cap never refuses", KeySlot::Paid, true, std::nullopt, 1'000'000, false},
  };
  for (const auto& c : cases) {
    Settings s = listening();
    s.active_key = c.key;
    s.stop_at_cap = c.stop_at_cap;
    s.monthly_cap_usd_micros = c.monthly_cap;
    s.daily_cap_usd_micros = c.daily_cap;
    Rig r(s);
    // Key and record go in before start(), because that is when the engine first loads the usage.
    r.services.credentials->put(KeySlot::Paid, "paid-key");
    r.services.usage_store->store(spent_this_month(3'000'000));
    r.start();
    r.run(EngineCommand::SetTranslationEnabled{true});
    const auto events = r.events();
    if (c.refused) {
      // A refusal is the error and nothing else: no switched-on event comes before it and no
      // session is opened. The assertion also guards the access to events[0].
      ASSERT_EQ(events.size(), 1u) << c.what;
      EXPECT_EQ(events[0].get_if<EngineEvent::Error>()->code, ErrorCode::BudgetReached);
      EXPECT_FALSE(r.shared.clone().translation_enabled) << c.what;
      EXPECT_EQ(r.live->opened(), 0u) << c.what;
    } else {
      // An accepted start may raise further events, so only the first one is pinned.
      ASSERT_FALSE(events.empty()) << c.what;
      EXPECT_TRUE(events[0].is<EngineEvent::TranslationEnabledChanged>()) << c.what;
      EXPECT_TRUE(r.shared.clone().translation_enabled) << c.what;
    }
  }
}

TEST(TranslationControl, SwitchingOnTwiceStartsOneRun) {
  Rig r(listening());
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  r.run(EngineCommand::SetTranslationEnabled{true});
  std::size_t switched = 0;
  // Each comparison adds 0 or 1, so the sum is the number of switch events across both commands.
  for (const auto& e : r.events()) switched += e.is<EngineEvent::TranslationEnabledChanged>();
  EXPECT_EQ(switched, 1u);
  EXPECT_EQ(r.live->opened(), 1u);
}

// Follows one recording through its life: it fills while translation runs, is finished by
// switching off, blocks the next start while it waits, and makes room again once discarded.
TEST(TranslationControl, ARecordingTakesTheSpeechAndAWaitingOneRefusesTheNextStart) {
  Settings s = with_languages();
  s.start_mode = StartMode::Speak;
  s.speak_output = SpeakOutput::file();
  Rig r(s);
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  ASSERT_TRUE(r.direction(Direction::Outbound).recording.has_value());
  EXPECT_EQ(r.shared.clone().recording.state, RecordingState::Recording);

  EngineProbe::speech_started(*r.engine, Direction::Outbound);
  ASSERT_EQ(r.live->opened(), 1u);
  r.live->last().ready();
  r.tick();
  ASSERT_EQ(r.state(Direction::Outbound), SessionState::streaming());
  r.live->last().audio(speech(36'000));  // 1.5 s at 24 kHz
  r.tick();
  // The recorder counts every sample as it arrives, while the published length moves in whole
  // seconds of 24,000 samples: 36,000 recorded shows as 24,000 until the recording is finished.
  EXPECT_EQ(r.direction(Direction::Outbound).recording->recorded(), 36'000u);
  EXPECT_EQ(r.direction(Direction::Outbound).downlink.jitter().buffered(), 0u)
      << "a running recording takes the translation instead of the playback";
  EXPECT_EQ(r.shared.clone().recording.length_samples, 24'000u) << "whole seconds while it runs";

  // Finishing publishes the exact length, so the half second held back while running now appears:
  // 36,000 instead of 24,000.
  r.run(EngineCommand::SetTranslationEnabled{false});
  const RecordingRef finished = EngineProbe::finished_recording(*r.engine);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->samples, 36'000u);
  EXPECT_EQ(r.shared.clone().recording,
            (RecordingStatus{36'000, false, RecordingState::Finished}));
  // Reading the events empties the list, so the check after the next command sees only what that
  // command raised.
  r.events();

  r.run(EngineCommand::SetTranslationEnabled{true});
  // The refusal raises a single error and leaves translation off, which keeps the waiting
  // recording from being replaced by a new one.
  EXPECT_EQ(r.kinds(), std::vector<std::uint8_t>{kError});
  EXPECT_FALSE(r.shared.clone().translation_enabled);

  // Once the recording is gone the next run records again.
  r.run(EngineCommand::DiscardRecording{});
  r.run(EngineCommand::SetTranslationEnabled{true});
  EXPECT_TRUE(r.shared.clone().translation_enabled);
  EXPECT_TRUE(r.direction(Direction::Outbound).recording.has_value());
}

// The playback choice governs how speech is played, and a recording bypasses playback, so both
// choices must yield the same 24,000 samples, 1 s at 24 kHz.
TEST(TranslationControl, ARecordingHoldsTheTranslationWhateverThePlaybackChoice) {
  for (const SpeakPlayback playback : {SpeakPlayback::Continuous, SpeakPlayback::BySentence}) {
    SCOPED_TRACE(static_cast<int>(playback));
    Settings s = with_languages();
    s.start_mode = StartMode::Speak;
    s.speak_output = SpeakOutput::file();
    s.speak_playback = playback;
    Rig r(s);
    r.start();
    r.run(EngineCommand::SetTranslationEnabled{true});
    EngineProbe::speech_started(*r.engine, Direction::Outbound);
    ASSERT_EQ(r.live->opened(), 1u);
    r.live->last().ready();
    r.tick();
    r.live->last().audio(speech(24'000));
    r.tick();
    r.run(EngineCommand::SetTranslationEnabled{false});
    const RecordingRef finished = EngineProbe::finished_recording(*r.engine);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->samples, 24'000u);
  }
}

// The block's counters keep running across runs. Switching on remembers them as a baseline, and
// the summary reports the difference when translation is switched off.
TEST(TranslationControl, ThePlaybackSummaryCountsThisRunOnly) {
  Settings s = with_languages();
  s.call_app = "C:\\Apps\\call.exe";
  Rig r(s);
  r.start();
  DirectionBlock& in = r.direction(Direction::Inbound);
  // These values must be in place before the command, since the start takes them as the baseline.
  in.counters = {3, 100, 7, 1};
  r.run(EngineCommand::SetTranslationEnabled{true});
  // Against the baseline this gives 5 - 3 = 2 gaps and 350 - 100 = 250 ms of gaps.
  in.counters = {5, 350, 9, 2};
  in.stalled = base::Duration::from_millis(1500);
  in.longest_backlog = base::Duration::from_secs(2);
  r.events();

  r.run(EngineCommand::SetTranslationEnabled{false});
  std::vector<EngineEvent::PlaybackSummary> summaries;
  for (const auto& e : r.events()) {
    // get_if gives null for events of another kind, so only summaries are copied out.
    if (const auto* p = e.get_if<EngineEvent::PlaybackSummary>()) summaries.push_back(*p);
  }
  ASSERT_EQ(summaries.size(), 1u) << "only the inbound direction was on (scope other)";
  EXPECT_EQ(summaries[0].direction, Direction::Inbound);
  EXPECT_EQ(summaries[0].gaps, 2u);
  EXPECT_EQ(summaries[0].gap_ms, 250u);
  EXPECT_EQ(summaries[0].stalled_ms, 1500u);
  EXPECT_EQ(summaries[0].longest_backlog_ms, 2000u);

  // A new run starts its backlog from zero; counters below the baseline count as none; a
  // duration that does not fit in milliseconds is the largest count.
  r.run(EngineCommand::SetTranslationEnabled{true});
  EXPECT_TRUE(in.longest_backlog.is_zero());
  // The second start took the counters left at 5 and 350 as its baseline. A plain unsigned 1 - 5
  // would wrap round to a huge number; the summary gives 0 instead.
  in.counters = {1, 0, 0, 0};
  in.stalled = base::Duration::max();
  const auto summary = playback_summary(in);
  EXPECT_EQ(summary.gaps, 0u);
  EXPECT_EQ(summary.gap_ms, 0u);
  EXPECT_EQ(summary.stalled_ms, std::numeric_limits<std::uint64_t>::max());
}

// The block remembers a device error apart from the error it publishes. A service error may cover
// it during the back-off, but a recovered session clears only the service error, and the device
// error shows again.
TEST(OutputDispatch, ADeviceErrorOutlastsTheServiceErrorsThatFollowIt) {
  Rig r(listening());
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  // What the stream check records when the capture is lost.
  DirectionBlock& in = r.direction(Direction::Inbound);
  // Both fields are set: the remembered error that has to survive, and the published one that the
  // network failure is going to replace.
  in.device_error = ErrorCode::DeviceLost;
  in.status.last_error = to_byte(ErrorCode::DeviceLost);

  r.live->last().end(ServiceFailure::Network);
  r.tick();
  EXPECT_EQ(r.state(Direction::Inbound), SessionState::backoff());
  EXPECT_EQ(r.shared.clone().inbound.last_error, to_byte(ErrorCode::Network));
  const auto errors = r.errors();
  EXPECT_EQ(errors, std::vector{ErrorCode::Network});

  // A tick is 10 ms, so 50 of them just cover the back-off and the second session is opened.
  r.ticks(50);  // the 0.5 s back-off
  ASSERT_EQ(r.live->opened(), 2u);
  r.live->last().ready();
  r.tick();
  EXPECT_EQ(r.state(Direction::Inbound), SessionState::streaming());
  EXPECT_EQ(r.shared.clone().inbound.last_error, to_byte(ErrorCode::DeviceLost));
}

// Needs a ready session first. One session then reports audio, token usage and dropped
// translation, and each has to reach its own taker on the next tick.
TEST(OutputDispatch, AudioUsageAndDroppedTranslation) {
  Rig r(listening());
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  FakeLiveSession& session = r.live->last();
  session.ready();
  r.tick();
  DirectionBlock& in = r.direction(Direction::Inbound);

  // 2400 samples at 24 kHz are 100 ms, which are 4800 samples once converted to 48 kHz.
  session.audio(speech(2400));
  session.usage(120, 80);
  r.tick();
  EXPECT_EQ(in.downlink.jitter().buffered(), 4800u) << "the downlink plays it, at 48 kHz";
  EXPECT_EQ(in.usage.input_tokens, 120u);
  EXPECT_EQ(in.usage.output_tokens, 80u);
  // A session reports totals, not amounts. Going from 120 to 150 adds 30 input tokens and no
  // output tokens; adding the reports up would give 270.
  session.usage(150, 80);
  r.tick();
  EXPECT_EQ(in.usage.input_tokens, 150u) << "the increase of the running totals";

  // Dropped translation is a slow figure: published at once, then at most once a second (once
  // the speech has played, so no other change of the status carries it along).
  r.ticks(100);
  session.drop_audio(2);
  r.tick();
  EXPECT_EQ(r.shared.clone().inbound.dropped_translation, 2u);
  // The total is now 3, but the 2 was published only just before. After 50 ticks half a second has
  // passed and the 2 stands; after 100 the second is full and the 3 goes out.
  session.drop_audio(1);
  r.ticks(50);
  EXPECT_EQ(r.shared.clone().inbound.dropped_translation, 2u);
  r.ticks(50);
  EXPECT_EQ(r.shared.clone().inbound.dropped_translation, 3u);
}

// Spending stays at 5,000,000 and only the cap moves: 10,000,000 allows the start, 4,000,000 stops
// the run and 6,000,000 lifts the block.
TEST(SpendingStop, TheCapStopsTranslationOnceAndBlocksUntilItNoLongerHolds) {
  Settings s = listening();
  s.active_key = KeySlot::Paid;
  s.monthly_cap_usd_micros = 10'000'000;
  Rig r(s);
  r.services.credentials->put(KeySlot::Paid, "paid-key");
  r.services.usage_store->store(spent_this_month(5'000'000));
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  r.live->last().ready();
  r.tick();
  r.events();

  r.run(EngineCommand::SetMonthlyCap{4'000'000});
  EXPECT_EQ(r.errors(), std::vector{ErrorCode::BudgetReached}) << "once, not per direction";
  EXPECT_FALSE(r.shared.clone().translation_enabled);
  for (const Direction d : {Direction::Outbound, Direction::Inbound}) {
    EXPECT_EQ(r.machine(d)->block_reason(), BlockReason::Budget);
  }
  // The stop is reported when it takes hold, not on every tick while the cap stays reached.
  r.ticks(10);
  EXPECT_TRUE(r.errors().empty());

  // Both machines are unblocked as soon as the cap is above the spending; the command below then
  // starts translation again.
  r.run(EngineCommand::SetMonthlyCap{6'000'000});
  for (const Direction d : {Direction::Outbound, Direction::Inbound}) {
    EXPECT_FALSE(r.machine(d)->block_reason().has_value());
  }
  r.run(EngineCommand::SetTranslationEnabled{true});
  EXPECT_EQ(r.state(Direction::Inbound), SessionState::connecting());
}

TEST(StatusStep, AnUnreadableUsageFileIsTriedAgainEveryFiveSeconds) {
  Rig r;
  r.services.usage_store->fail_load(ErrorCode::UsageUnavailable);
  r.start();
  ASSERT_EQ(r.snapshot().saved_usage, SavedUsage::Unread);
  EXPECT_EQ(r.services.usage_store->loads(), 1);
  // 499 ticks are 4.99 s after the load made by start(); the next tick completes the five seconds.
  r.ticks(499);
  EXPECT_EQ(r.services.usage_store->loads(), 1);
  r.tick();
  EXPECT_EQ(r.services.usage_store->loads(), 2);
  EXPECT_TRUE(r.events().empty()) << "still unreadable: nothing changes";

  // An invalid file differs from an unavailable one: the third load fails for good, the state
  // becomes Reset and the retries end.
  r.services.usage_store->fail_load(ErrorCode::UsageInvalid);
  r.ticks(500);
  EXPECT_EQ(r.kinds(), (std::vector<std::uint8_t>{kError, kSavedUsageChanged}));
  EXPECT_EQ(r.shared.clone().saved_usage, SavedUsage::Reset);
  r.ticks(1000);
  EXPECT_EQ(r.services.usage_store->loads(), 3) << "a reset file is not read again";

  Rig later;
  later.services.usage_store->fail_load(ErrorCode::UsageUnavailable);
  later.start();
  // Clears the failure and supplies a record, so the first retry, 5 s after the start, succeeds.
  later.services.usage_store->fail_load(std::nullopt);
  later.services.usage_store->store(spent_this_month(1));
  later.ticks(500);
  // The stored record is counted in: the usage is announced with it.
  EXPECT_EQ(later.kinds(), (std::vector<std::uint8_t>{kSavedUsageChanged, kUsageChanged}));
  EXPECT_EQ(later.shared.clone().usage.month.cost_usd_micros, 1u);
  EXPECT_EQ(later.shared.clone().saved_usage, SavedUsage::Read);
}

TEST(StatusStep, LevelsAtMostEvery33MillisecondsAndOnlyToASubscriber) {
  Rig r;
  r.start();
  // Reads and thereby empties the events, so each call counts the levels since the previous read.
  const auto levels = [&] {
    int n = 0;
    for (const auto& e : r.events()) n += e.is<EngineEvent::Levels>();
    return n;
  };
  r.ticks(100);
  EXPECT_EQ(levels(), 0);
  r.run(EngineCommand::SetLevelsSubscribed{true});
  // Drops whatever the subscription itself raised, so the count below covers exactly the 100
  // ticks.
  r.events();
  r.ticks(100);
  // After 30 ms the pace is not yet met, after 40 ms it is: 100 ticks / 4 = 25.
  EXPECT_EQ(levels(), 25) << "a 10 ms grid meets the 33 ms pace every fourth tick";
}

}  // namespace
}  // namespace quorel::core
