#include <gtest/gtest.h>

#include <vector>

#include "session_test_support.hpp"

namespace quorel::core::session_test {
namespace {

class SessionRenewalTest : public SessionFixture {
 protected:
  // The user speaks and the first session is ready at once; it stays live while speech goes on.
  FakeLiveSession& start_live() {
    dir.feed(In::Enable{});
    dir.feed(In::SpeechStarted{});
    dir.session(0).ready();
    dir.pump();
    EXPECT_EQ(dir.state(), SessionState::streaming());
    return dir.session(0);
  }

  // A request change renews at once and switches as soon as the successor is ready, even while
  // the user speaks; the first session then drains.
  void switch_by_request_change() {
    start_live();
    run_until(5_s, 100_ms);
    dir.machine->set_request({"de", std::nullopt});
    dir.pump();
    run_for(400_ms - 10_ms);
    ASSERT_EQ(dir.opened(), 1u);
    run_for(10_ms);
    ASSERT_EQ(dir.opened(), 2u);
    EXPECT_EQ(dir.session(1).request().target_language, "de");
    EXPECT_EQ(dir.state(), SessionState::renewing());
    dir.session(1).ready();
    run_for(10_ms);
    switched_at = now();
    ASSERT_EQ(dir.state(), SessionState::streaming());
    ASSERT_EQ(dir.machine->send_target(), (SendTarget{SendMode::Send, 2}));
    ASSERT_EQ(dir.machine->playback_route(), (PlaybackRoute{true, 1, true, 2}));
    ASSERT_FALSE(dir.session(0).close_requested());
  }

  // What the listener hears, in order: audio blocks by their first sample, playback resets as 0
  // (the first one comes when the first session goes live).
  std::vector<int> heard() const {
    std::vector<int> r;
    for (const auto& o : dir.out) {
      if (const auto* a = o.get_if<Out::Audio>()) r.push_back(a->samples.at(0));
      if (o.get_if<Out::PlaybackReset>() != nullptr) r.push_back(0);
    }
    return r;
  }

  Instant switched_at;
};

TEST_F(SessionRenewalTest, RenewsBeforeTheLimitSwitchesAtAPauseAndPlaysTheOldSessionFirst) {
  FakeLiveSession& s0 = start_live();
  run_until(3299_s, 1_s);
  EXPECT_EQ(dir.opened(), 1u);
  run_until(3300_s);
  ASSERT_EQ(dir.opened(), 2u);
  EXPECT_EQ(dir.state(), SessionState::renewing());
  EXPECT_TRUE(dir.machine->holds_overlap_token());
  FakeLiveSession& s1 = dir.session(1);
  s1.ready();
  run_for(1_s);
  // Speech goes on: the switch waits for a pause.
  EXPECT_EQ(dir.state(), SessionState::renewing());

  dir.feed(In::SpeechEnded{});
  run_for(4_s - 10_ms);
  EXPECT_EQ(dir.state(), SessionState::renewing());
  run_for(10_ms);
  const Instant switch_at = now();
  // The stream went idle (its end sent to the old session) and the successor took over.
  EXPECT_EQ(dir.state(), SessionState::idle());
  EXPECT_EQ(s0.stream_ends(), 1u);
  EXPECT_EQ(dir.machine->playback_route(), (PlaybackRoute{true, 1, true, 2}));
  EXPECT_EQ(dir.machine->send_target().mode, SendMode::Discard);

  // The new session speaks first, the old one after; the old one is heard first.
  s1.audio(quiet(480));
  s1.audio(loud(480, 2001));
  s1.audio(quiet(240));
  run_for(10_ms);
  s0.audio(loud(480, 1001));
  s0.audio(loud(480, 1002));
  run_for(10_ms);
  EXPECT_EQ(dir.machine->held_audio().blocks(), 2u);

  // No audio was being sent to the old session at the switch: it drains 3 s after the stream
  // ended, without silence.
  run_until(switch_at + 3_s - 10_ms);
  EXPECT_FALSE(s0.close_requested());
  run_for(10_ms);
  EXPECT_TRUE(s0.close_requested());
  EXPECT_EQ(heard(), (std::vector<int>{0, 1001, 1002, 0, 2001, 32}));
  EXPECT_EQ(dir.machine->playback_route(), (PlaybackRoute{true, 2, false, 0}));
  run_for(10_ms);
  EXPECT_TRUE(s0.released());
  EXPECT_FALSE(dir.machine->holds_overlap_token());
  EXPECT_EQ(dir.machine->dropped_translation(), 0u);
  EXPECT_EQ(dir.silence_chunks, 0u);
  EXPECT_TRUE(s0.sent().empty());
  EXPECT_TRUE(dir.errors().empty());
  EXPECT_TRUE(dir.all<Out::SessionFailed>().empty());
  EXPECT_EQ(dir.states(),
            (std::vector{SessionState::dormant(), SessionState::connecting(),
                         SessionState::streaming(), SessionState::renewing(), SessionState::idle()}));
}

TEST_F(SessionRenewalTest, AGoAwayRenewsAtOnceAndTheSwitchComesBeforeTheDeadline) {
  FakeLiveSession& s0 = start_live();
  run_until(100_s, 1_s);
  s0.go_away(30_s);
  dir.pump();
  ASSERT_EQ(dir.opened(), 2u);
  EXPECT_EQ(dir.state(), SessionState::renewing());
  dir.session(1).ready();
  // While the user speaks the switch waits, until less than 10 s are left.
  run_until(120_s - 10_ms);
  EXPECT_EQ(dir.state(), SessionState::renewing());
  run_for(10_ms);
  EXPECT_EQ(dir.state(), SessionState::streaming());
  EXPECT_EQ(dir.machine->send_target(), (SendTarget{SendMode::Send, 2}));
  EXPECT_EQ(s0.stream_ends(), 0u);

  // Audio was being sent to the old session: it gets 100 ms of silence per 100 ms, at most two
  // chunks per pump, until its drain ends.
  run_until(121_s - 10_ms);
  EXPECT_EQ(s0.sent().size(), 10u);
  clock->advance(1_s);
  dir.pump();
  EXPECT_EQ(s0.sent().size(), 12u);
  run_until(123_s - 10_ms);
  EXPECT_EQ(s0.sent().size(), 22u);
  EXPECT_FALSE(s0.close_requested());
  run_for(10_ms);
  EXPECT_EQ(s0.stream_ends(), 1u);
  EXPECT_TRUE(s0.close_requested());
  EXPECT_EQ(dir.silence_chunks, 22u);
  for (const auto& chunk : s0.sent()) EXPECT_EQ(chunk, std::vector<std::int16_t>(1600, 0));
  run_for(1_s);
  EXPECT_EQ(s0.sent().size(), 22u);
}

TEST_F(SessionRenewalTest, HeldAudioBeyondThirtySecondsLosesItsOldestBlocks) {
  switch_by_request_change();
  for (int i = 0; i < 10; ++i) {
    dir.session(1).audio(loud(100'000, static_cast<std::int16_t>(1000 + i)));
    run_for(10_ms);
  }
  EXPECT_EQ(dir.machine->held_audio().blocks(), 7u);
  EXPECT_EQ(dir.machine->held_audio().samples(), 700'000u);
  EXPECT_EQ(dir.machine->dropped_translation(), 3u);

  // The new session spoke: the old one drains after 1.5 s of quiet.
  run_until(switched_at + 1500_ms - 10_ms);
  EXPECT_FALSE(dir.session(0).close_requested());
  run_for(10_ms);
  EXPECT_TRUE(dir.session(0).close_requested());
  EXPECT_EQ(dir.session(0).stream_ends(), 1u);
  EXPECT_EQ(heard(), (std::vector<int>{0, 0, 1003, 1004, 1005, 1006, 1007, 1008, 1009}));
}

TEST_F(SessionRenewalTest, HeldAudioIsLostWhenTheNewSessionEndsDuringTheDrain) {
  switch_by_request_change();
  FakeLiveSession& s0 = dir.session(0);
  dir.session(1).audio(loud(480, 2001));
  dir.session(1).audio(loud(480, 2002));
  run_for(10_ms);
  ASSERT_EQ(dir.machine->held_audio().blocks(), 2u);

  dir.session(1).end(ServiceFailure::Network);
  run_for(10_ms);
  EXPECT_EQ(dir.state(), SessionState::backoff());
  EXPECT_EQ(dir.errors(), std::vector{ErrorCode::Network});
  EXPECT_EQ(dir.all<Out::SessionFailed>(),
            std::vector<Out::SessionFailed>{{ServiceFailure::Network}});
  // The old session is carried and keeps playing; what the new one said is gone, and counted.
  EXPECT_EQ(dir.machine->playback_route(), (PlaybackRoute{true, 1, false, 0}));
  EXPECT_EQ(dir.machine->dropped_translation(), 2u);
  EXPECT_EQ(dir.machine->output_route(), OutputRoute::Translation);
  s0.audio(loud(480, 1001));
  run_for(10_ms);
  EXPECT_EQ(heard(), (std::vector<int>{0, 1001}));

  // The machine reconnects while the carried session still drains on silence.
  const std::size_t silence = s0.sent().size();
  run_for(500_ms);
  EXPECT_EQ(dir.opened(), 3u);
  EXPECT_EQ(dir.state(), SessionState::connecting());
  EXPECT_GT(s0.sent().size(), silence);
  ASSERT_TRUE(run_until_true([&] { return s0.close_requested(); }, 5_s));
  EXPECT_EQ(s0.stream_ends(), 1u);
  EXPECT_EQ(dir.all<Out::SessionFailed>().size(), 1u);
}

TEST_F(SessionRenewalTest, ASuccessorThatIsNeverReadyIsRetriedWithItsOwnBackoff) {
  FakeLiveSession& s0 = start_live();
  run_until(100_s, 1_s);
  std::vector<Instant> opens;
  dir.connector->on_open = [&](FakeLiveSession&) { opens.push_back(now()); };
  s0.go_away(3000_s);
  dir.pump();
  ASSERT_TRUE(run_until_true([&] { return dir.opened() == 5; }, 60_s));
  EXPECT_EQ(opens, (std::vector<Instant>{100_s, 110_s + 500_ms, 121_s + 500_ms, 133_s + 500_ms}));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(dir.session(i).released());
  EXPECT_FALSE(s0.close_requested());
  EXPECT_TRUE(dir.errors().empty());
  for (const SessionState st : dir.states()) {
    EXPECT_TRUE(st == SessionState::renewing() || st == SessionState::streaming() ||
                st == SessionState::connecting() || st == SessionState::dormant());
  }

  // A ready successor resets its count; the switch then waits for a pause.
  dir.session(4).ready();
  run_for(1_s);
  EXPECT_EQ(dir.state(), SessionState::renewing());
  EXPECT_EQ(std::get<LivePhase>(dir.machine->phase()).renewal_attempts, 0u);
}

TEST_F(SessionRenewalTest, ASuccessorRefusedForItsKeyBlocksTheDirection) {
  FakeLiveSession& s0 = start_live();
  run_for(10_s);
  s0.go_away(60_s);
  dir.pump();
  ASSERT_EQ(dir.opened(), 2u);
  dir.session(1).end(ServiceFailure::KeyRejected);
  dir.pump();
  EXPECT_EQ(dir.state(), SessionState::blocked(BlockReason::KeyRejected));
  EXPECT_EQ(dir.errors(), std::vector{ErrorCode::ApiKeyRejected});
  EXPECT_TRUE(s0.close_requested());
  EXPECT_EQ(dir.machine->output_route(), OutputRoute::Original);
}

TEST_F(SessionRenewalTest, TheReadySuccessorTakesOverAtOnceWhenTheLiveSessionFails) {
  FakeLiveSession& s0 = start_live();
  run_for(10_s);
  s0.go_away(300_s);
  dir.pump();
  dir.session(1).ready();
  dir.pump();
  ASSERT_EQ(dir.state(), SessionState::renewing());
  dir.out.clear();

  s0.end(ServiceFailure::Network);
  dir.pump();
  EXPECT_EQ(dir.states(), std::vector{SessionState::streaming()});
  EXPECT_TRUE(dir.errors().empty());
  EXPECT_EQ(dir.machine->send_target(), (SendTarget{SendMode::Send, 2}));
  EXPECT_EQ(dir.machine->playback_route(), (PlaybackRoute{true, 2, false, 0}));
  run_for(30_s, 100_ms);
  EXPECT_EQ(dir.opened(), 2u);
  EXPECT_EQ(dir.states(), std::vector{SessionState::streaming()});
}

}  // namespace
}  // namespace quorel::core::session_test
