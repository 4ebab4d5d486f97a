// Mode changes and the voice trial on a running engine.

#include <gtest/gtest.h>

#include "engine_rig.hpp"

namespace quorel::core {
namespace {

using namespace engine_test;

// Both directions are in scope, but without a call app the inbound one stays off. The listen app
// is set in either case, so the change to Listen has something to connect to.
Settings calling(bool with_app) {
  Settings s = with_languages();
  s.call_scope = CallScope::Both;
  if (with_app) s.call_app = "C:\\Apps\\call.exe";
  s.listen_app = "C:\\Apps\\player.exe";
  return s;
}

TEST(Modes, SwitchingTranslationOffByAModeChangeSummarisesTheDirectionsThatWereOn) {
  for (const bool with_app : {true, false}) {
    Rig r(calling(with_app));
    r.start();
    r.run(EngineCommand::SetTranslationEnabled{true});
    // Drops the events of switching on, so the list below starts with the mode change.
    r.events();

    r.run(EngineCommand::SetMode{EngineMode::Listen});
    std::vector<std::uint8_t> kinds;
    std::vector<Direction> summarised;
    for (const auto& e : r.events()) {
      // State and route changes come from the machines and are left out; the order of the rest is
      // what is tested.
      if (e.is<EngineEvent::StateChanged>() || e.is<EngineEvent::OutputRouteChanged>()) continue;
      kinds.push_back(e.index());
      if (const auto* p = e.get_if<EngineEvent::PlaybackSummary>()) {
        summarised.push_back(p->direction);
      }
    }
    std::vector<std::uint8_t> expected;
    if (with_app) {
      // The summaries come first, Outbound before Inbound, then the switch going off, and the new
      // mode last.
      expected = {kPlaybackSummary, kPlaybackSummary, kTranslationEnabledChanged, kModeChanged};
      EXPECT_EQ(summarised, (std::vector{Direction::Outbound, Direction::Inbound}));
    } else {
      expected = {kPlaybackSummary, kTranslationEnabledChanged, kModeChanged};
      EXPECT_EQ(summarised, std::vector{Direction::Outbound}) << "no call app: inbound was off";
    }
    EXPECT_EQ(kinds, expected) << (with_app ? "with" : "without") << " a call app";

    const EngineSnapshot snapshot = r.shared.clone();
    EXPECT_EQ(snapshot.mode, EngineMode::Listen);
    EXPECT_FALSE(snapshot.translation_enabled);
    EXPECT_EQ(snapshot.inbound.state, SessionState::off()) << "listen waits for the switch";
    EXPECT_EQ(snapshot.outbound.state, SessionState::off());
    // Neither the enabled call nor the change to Listen has opened a session up to here, so the
    // connecting state below comes from the switch alone.
    EXPECT_EQ(r.live->opened(), 0u);
    r.run(EngineCommand::SetTranslationEnabled{true});
    EXPECT_EQ(r.state(Direction::Inbound), SessionState::connecting()) << "listen connects at once";
  }
}

TEST(Modes, TheSameModeQueuesNothingButClearsTheShownOutcome) {
  Rig r;
  r.start();
  r.run(EngineCommand::SetMode{EngineMode::TryVoice});
  // Nothing was said, so the trial ends at once and the engine is back in Call. The SetMode below
  // therefore asks for the mode already in effect.
  r.run(EngineCommand::FinishTryVoice{});
  ASSERT_EQ(EngineProbe::shown_outcome(*r.engine), TrialOutcome::NoSpeech);
  // Empties the list, so that a ModeChanged from entering or leaving the trial cannot be mistaken
  // for one caused by the repeated mode.
  r.events();
  r.run(EngineCommand::SetMode{EngineMode::Call});
  EXPECT_EQ(EngineProbe::shown_outcome(*r.engine), TrialOutcome::None);
  EXPECT_EQ(r.kinds(), std::vector<std::uint8_t>{kTryVoiceChanged}) << "no ModeChanged";
}

TEST(Modes, ASpeakModeStartMutesTheUsersOwnSound) {
  Settings s = with_languages();
  s.start_mode = StartMode::Speak;
  Rig r(s);
  r.start();
  // The mute has to be in place from the start mode itself, before any mode command has run.
  EXPECT_TRUE(r.direction(Direction::Outbound).downlink.mute_captured());
  r.run(EngineCommand::SetMode{EngineMode::Call});
  EXPECT_FALSE(r.direction(Direction::Outbound).downlink.mute_captured()) << "the call hears it";
  r.run(EngineCommand::SetMode{EngineMode::TryVoice});
  EXPECT_TRUE(r.direction(Direction::Outbound).downlink.mute_captured());
}

TEST(VoiceTrial, EnteringStartsTheOutboundDirectionWithoutTheSwitch) {
  Rig r;
  r.start();
  r.run(EngineCommand::SetMode{EngineMode::TryVoice});
  const EngineSnapshot snapshot = r.shared.clone();
  EXPECT_FALSE(snapshot.translation_enabled);
  // Entering prepares the direction but opens nothing yet; it stays dormant until speech starts.
  EXPECT_EQ(snapshot.outbound.state, SessionState::dormant());
  ASSERT_TRUE(snapshot.assembly.voice.has_value());
  EXPECT_TRUE(snapshot.assembly.voice->always_on);
  EXPECT_EQ(snapshot.sentence,
            (TryVoiceState{30, TrialPhase::Listening, TrialOutcome::None, false}));
  const auto kinds = r.kinds_but_machine();
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{kModeChanged, kTryVoiceChanged}));
}

TEST(VoiceTrial, EnteringWithTheBudgetReachedIsToldButGoesAhead) {
  Settings s = with_languages();
  s.active_key = KeySlot::Paid;
  // Cap and spending are equal here: reaching the cap already blocks, without going over it.
  s.monthly_cap_usd_micros = 1'000'000;
  Rig r(s);
  r.services.credentials->put(KeySlot::Paid, "paid-key");
  UsagePeriods spent;
  spent.date = {2026, 1, 15};
  spent.month.cost_usd_micros = 1'000'000;
  r.services.usage_store->store(spent);
  r.start();
  r.run(EngineCommand::SetMode{EngineMode::TryVoice});
  EXPECT_EQ(r.errors(), std::vector{ErrorCode::BudgetReached});
  EXPECT_EQ(r.shared.clone().mode, EngineMode::TryVoice);
  EXPECT_EQ(r.state(Direction::Outbound), SessionState::blocked(BlockReason::Budget));
  // errors() has taken the first report, so an empty list after ten more ticks shows that the
  // block is not reported again on each tick.
  r.ticks(10);
  EXPECT_TRUE(r.errors().empty()) << "told once";
}

// The trial's phases as the uplink drives them: speech, translation, the end asked for, playback.
struct Trial : Rig {
  // Every test starts inside the trial with the events of entering it already discarded.
  Trial() {
    start();
    run(EngineCommand::SetMode{EngineMode::TryVoice});
    events();
  }
  // Speech has to start first, because the direction is dormant until then; the session it opens
  // is the one made ready. A failed ASSERT here leaves only this helper, and the calling test goes
  // on.
  void speak_a_sentence() {
    EngineProbe::speech_started(*engine, Direction::Outbound);
    live->last().ready();
    tick();
    ASSERT_EQ(state(Direction::Outbound), SessionState::streaming());
  }
  // Each frame stands for 10 ms, so play(160) is 1.6 s. The clock moves before the frame and the
  // tick, so both see the new time, and the publish keeps in_trial() and shown() up to date.
  void play(int frames) {
    for (int i = 0; i < frames; ++i) {
      clock->advance(10_ms);
      EngineProbe::play_sentence_frame(*engine);
      engine->tick();
      publish();
    }
  }
  // Reads the published snapshot and not the engine, so a change shows only after a publish.
  bool in_trial() const { return shared.clone().mode == EngineMode::TryVoice; }
  TrialOutcome shown() const { return shared.clone().sentence.outcome; }
};

TEST(VoiceTrial, EndsWithEachOutcome) {
  {
    Trial t;  // asked to finish before the user said anything
    t.run(EngineCommand::FinishTryVoice{});
    EXPECT_FALSE(t.in_trial());
    EXPECT_EQ(t.shown(), TrialOutcome::NoSpeech);
    EXPECT_EQ(t.shared.clone().sentence, (TryVoiceState{0, TrialPhase::Idle, TrialOutcome::NoSpeech,
                                                        false}))
        << "the shown outcome outlives the player";
  }
  {
    Trial t;  // the translation arrives and is played whole
    t.speak_a_sentence();
    // 12,000 samples in 0.5 s means 24,000 a second, or 50 frames of play().
    t.live->last().audio(speech(12'000));  // 0.5 s
    t.tick();
    EngineProbe::speech_ended(*t.engine, Direction::Outbound);
    t.run(EngineCommand::FinishTryVoice{});
    EXPECT_TRUE(t.in_trial()) << "asked for the end, the translation is still to play";
    EXPECT_EQ(t.shared.clone().sentence.phase, TrialPhase::Translating);
    t.play(160);  // the pause of user and translation that completes the sentence
    EXPECT_EQ(t.shared.clone().sentence.phase, TrialPhase::Playing);
    // 60 frames are 0.6 s, enough for the 0.5 s of translation to run out and end the trial.
    t.play(60);
    EXPECT_FALSE(t.in_trial());
    EXPECT_EQ(t.shown(), TrialOutcome::Played);
  }
  {
    Trial t;  // the user spoke, nothing came back
    t.speak_a_sentence();
    EngineProbe::speech_ended(*t.engine, Direction::Outbound);
    t.run(EngineCommand::FinishTryVoice{});
    // 999 frames are 9.99 s, just inside the wait of 10 s; the two frames after the check bring it
    // to 10.01 s and end the trial.
    t.play(999);
    EXPECT_TRUE(t.in_trial()) << "the translation may still come for 10 s";
    t.play(2);
    EXPECT_FALSE(t.in_trial());
    EXPECT_EQ(t.shown(), TrialOutcome::NoTranslation);
  }
}

TEST(VoiceTrial, ABlockedDirectionKeepsTheTrialOpen) {
  Trial t;
  EngineProbe::speech_started(*t.engine, Direction::Outbound);
  t.live->last().end(ServiceFailure::KeyRejected);
  t.tick();
  ASSERT_EQ(t.state(Direction::Outbound), SessionState::blocked(BlockReason::KeyRejected));
  t.run(EngineCommand::FinishTryVoice{});  // ends the sentence: no translation will come
  EngineProbe::speech_ended(*t.engine, Direction::Outbound);
  // 11 s is past the 10 s wait, so an unblocked trial would have closed by now. Here the sentence
  // gets its outcome, but the player and the mode stay.
  t.play(1100);
  ASSERT_NE(t.direction(Direction::Outbound).sentence, nullptr);
  EXPECT_EQ(t.direction(Direction::Outbound).sentence->outcome(), TrialOutcome::NoTranslation);
  EXPECT_TRUE(t.in_trial()) << "the state shows the block";
}

TEST(VoiceTrial, FinishingWithoutAPlayerDoesNothing) {
  Rig r;
  r.start();
  r.run(EngineCommand::FinishTryVoice{});
  // Outside a trial the command is ignored: no event, no outcome and no change of mode.
  EXPECT_TRUE(r.events().empty());
  EXPECT_EQ(r.shared.clone().mode, EngineMode::Call);
}

TEST(VoiceTrial, TheToggleLeavesTheTrialThenSwitchesOn) {
  Trial t;
  // One command does both steps: it goes back to Call and then switches translation on there, as
  // the order of the events shows.
  t.run(EngineCommand::ToggleTranslation{});
  EXPECT_EQ(t.kinds_but_machine(),
            (std::vector<std::uint8_t>{kModeChanged, kTranslationEnabledChanged, kTryVoiceChanged}));
  const EngineSnapshot snapshot = t.shared.clone();
  EXPECT_EQ(snapshot.mode, EngineMode::Call);
  EXPECT_TRUE(snapshot.translation_enabled);
}

}  // namespace
}  // namespace quorel::core
