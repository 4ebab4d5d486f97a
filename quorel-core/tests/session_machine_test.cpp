/*
 * Drives one session machine, or two in the quota tests, through fake live sessions on a virtual
 * clock and checks the states, routes, errors and counters that come out. A test feeds inputs,
 * makes a fake session ready or ends it, then pumps so that the machine takes the change in. Many
 * time limits are checked from both sides: a run stops one step short and nothing has happened,
 * then one more step brings the change. Fake sessions are indexed from 0 in opening order, while
 * the machine's own session ids start at 1.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorel/testing/freed_memory_scan.hpp"
#include "session_test_support.hpp"

namespace quorel::core::session_test {
namespace {

class SessionMachineTest : public SessionFixture {};

TEST(SessionTypes, StateBytesNamesAndBackoffDelays) {
  EXPECT_EQ(SessionState::off().byte(), 7);
  EXPECT_EQ(SessionState::backoff().byte(), 13);
  EXPECT_EQ(SessionState::blocked(BlockReason::Budget).byte(), 5);
  EXPECT_EQ(to_byte(block_error(BlockReason::Configuration)), to_byte(ErrorCode::ConfigurationRejected));
  EXPECT_EQ(SessionState::blocked(BlockReason::Quota).name(), "blocked");
  EXPECT_EQ(SessionState::renewing().name(), "renewing");
  EXPECT_EQ(block_reason_name(BlockReason::KeyVerification), "keyVerification");
  EXPECT_EQ(output_route_name(OutputRoute::Silence), "silence");
  EXPECT_FALSE(SessionState::from_byte(14));
  EXPECT_NE(SessionState::blocked(BlockReason::Quota), SessionState::blocked(BlockReason::Budget));

  // The delay is 500 ms doubled for each attempt after the first, then capped: attempt 6 gives 500
  // ms * 32 = 16 s, attempt 7 would give 32 s and is held at 30 s. Huge counts must stay at the
  // cap and not wrap round to a short delay.
  const SessionTimings t;
  const struct {
    std::uint32_t attempts;
    Duration delay;
  } cases[] = {{1, 500_ms}, {2, 1_s},  {3, 2_s},  {4, 4_s},  {5, 8_s},
               {6, 16_s},   {7, 30_s}, {8, 30_s}, {33, 30_s}, {0xffffffff, 30_s}};
  for (const auto& c : cases) EXPECT_EQ(backoff_delay(t, c.attempts), c.delay) << c.attempts;
  SessionTimings uncapped;
  // With the cap out of the way the factor still has a ceiling: attempt 40 would double 39 times,
  // yet the factor stops at 2^32 - 1.
  uncapped.backoff_cap = Duration::max();
  EXPECT_EQ(backoff_delay(uncapped, 40), 500_ms .saturating_mul((std::uint64_t{1} << 32) - 1));
}

TEST_F(SessionMachineTest, DormantUntilSpeechThenConnectsAndStreams) {
  dir.feed(In::Enable{});
  EXPECT_EQ(dir.state(), SessionState::dormant());
  EXPECT_EQ(dir.opened(), 0u);
  EXPECT_EQ(dir.machine->send_target().mode, SendMode::Discard);

  dir.feed(In::SpeechStarted{});
  EXPECT_EQ(dir.state(), SessionState::connecting());
  ASSERT_EQ(dir.opened(), 1u);
  EXPECT_EQ(dir.session(0).request().target_language, "fr");
  EXPECT_EQ(dir.session(0).notifier_sets(), 1u);
  // While connecting, audio is to be held, not discarded, and sender() is null, so callers have to
  // check it.
  EXPECT_EQ(dir.machine->send_target().mode, SendMode::Hold);
  EXPECT_EQ(dir.machine->sender(), nullptr);

  dir.session(0).ready();
  dir.pump();
  EXPECT_EQ(dir.state(), SessionState::streaming());
  EXPECT_EQ(dir.machine->send_target(), (SendTarget{SendMode::Send, 1}));
  ASSERT_NE(dir.machine->sender(), nullptr);
  EXPECT_TRUE(dir.machine->sender()->send_audio(loud(1600)));
  EXPECT_EQ(dir.session(0).sent().size(), 1u);
  EXPECT_TRUE(dir.machine->first_audio_window_open());

  EXPECT_EQ(dir.states(), (std::vector{SessionState::dormant(), SessionState::connecting(),
                                       SessionState::streaming()}));
  EXPECT_EQ(dir.routes(), (std::vector{OutputRoute::Silence, OutputRoute::Translation}));
  EXPECT_TRUE(dir.errors().empty());
}

TEST_F(SessionMachineTest, APumpWithNothingNewAllocatesNothing) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  dir.session(0).ready();
  run_for(100_ms);
  ASSERT_EQ(dir.state(), SessionState::streaming());
  // The scan starts once the outputs of the connect are drained. It counts freed blocks, so a
  // buffer allocated and released within a pump would show. Pumping the machine directly keeps the
  // helper's own vectors out of the measurement.
  testing::FreedMemoryScan scan("unused");
  for (int i = 0; i < 50; ++i) dir.machine->pump();
  EXPECT_EQ(scan.blocks_freed(), 0u);
}

TEST_F(SessionMachineTest, BackoffDoublesUpToItsCapAndReadyResetsIt) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});

  // The first session never becomes ready: closed after 10 s, reported as a network failure.
  run_for(10_s - 10_ms);
  EXPECT_EQ(dir.state(), SessionState::connecting());
  run_for(10_ms);
  EXPECT_TRUE(dir.session(0).close_requested());
  EXPECT_EQ(dir.state(), SessionState::backoff());
  EXPECT_EQ(dir.errors(), std::vector{ErrorCode::Network});

  std::vector<Duration> waits;
  // The connect timeout above was the first failure, so the first wait is 500 ms. Ending each new
  // session in the tick that opened it leaves no connecting time between the waits.
  Instant failed_at = now();
  for (int i = 0; i < 8; ++i) {
    const std::size_t before = dir.opened();
    ASSERT_TRUE(run_until_true([&] { return dir.opened() > before; }, 60_s));
    waits.push_back(now() - failed_at);
    dir.connector->last().end(ServiceFailure::Network);
    dir.pump();
    failed_at = now();
  }
  EXPECT_EQ(waits, (std::vector<Duration>{500_ms, 1_s, 2_s, 4_s, 8_s, 16_s, 30_s, 30_s}));

  const std::size_t before = dir.opened();
  ASSERT_TRUE(run_until_true([&] { return dir.opened() > before; }, 60_s));
  dir.connector->last().ready();
  dir.pump();
  EXPECT_EQ(dir.state(), SessionState::streaming());
  EXPECT_EQ(dir.machine->attempts(), 0u);

  // Ready set the count to 0, so this loss is a first failure again; had the count survived, the
  // wait would be 30 s.
  dir.connector->last().end(ServiceFailure::Network);
  dir.pump();
  failed_at = now();
  EXPECT_EQ(dir.state(), SessionState::backoff());
  ASSERT_TRUE(run_until_true([&] { return dir.opened() > before + 1; }, 60_s));
  EXPECT_EQ(now() - failed_at, 500_ms);
}

TEST_F(SessionMachineTest, OutputRouteFollowsThePhase) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  // Connecting is silent for 3 s, so a quick connect goes straight to the translation; a slower
  // one brings the original back at 3 s, well before the 10 s connect limit.
  run_for(3_s - 10_ms);
  EXPECT_EQ(dir.machine->output_route(), OutputRoute::Silence);
  run_for(10_ms);
  EXPECT_EQ(dir.machine->output_route(), OutputRoute::Original);
  dir.session(0).ready();
  dir.pump();
  dir.feed(In::Disable{});
  EXPECT_EQ(dir.routes(), (std::vector{OutputRoute::Silence, OutputRoute::Original,
                                       OutputRoute::Translation, OutputRoute::Original}));
  EXPECT_EQ(dir.state(), SessionState::off());
  EXPECT_TRUE(dir.session(0).close_requested());
}

TEST_F(SessionMachineTest, ConnectingFailuresBlockOrBackOff) {
  const std::optional<BlockReason> none;
  const struct {
    ServiceFailure failure;
    std::optional<BlockReason> block;
    std::optional<ErrorCode> error;
  } cases[] = {
      {ServiceFailure::Inactivity, none, std::nullopt},
      {ServiceFailure::Deadline, none, std::nullopt},
      {ServiceFailure::KeyMissing, BlockReason::KeyMissing, ErrorCode::ApiKeyMissing},
      {ServiceFailure::KeyRejected, BlockReason::KeyRejected, ErrorCode::ApiKeyRejected},
      {ServiceFailure::VerificationRequired, BlockReason::KeyVerification,
       ErrorCode::KeyVerificationRequired},
      {ServiceFailure::BillingStopped, BlockReason::BillingStopped, ErrorCode::BillingStopped},
      {ServiceFailure::Quota, BlockReason::Quota, ErrorCode::QuotaExceeded},
      {ServiceFailure::Configuration, BlockReason::Configuration, ErrorCode::ConfigurationRejected},
      {ServiceFailure::Network, none, ErrorCode::Network},
      {ServiceFailure::Offline, none, ErrorCode::Network},
      {ServiceFailure::ServiceUnavailable, none, ErrorCode::Network},
      {ServiceFailure::RegionUnsupported, BlockReason::Configuration,
       ErrorCode::ConfigurationRejected},
      {ServiceFailure::ModelUnavailable, BlockReason::Configuration,
       ErrorCode::ConfigurationRejected},
      {ServiceFailure::Protocol, none, ErrorCode::Protocol},
      {ServiceFailure::Local, none, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(service_failure_name(c.failure));
    // A fresh direction per row keeps a block or an attempt count from leaking into the next. It
    // isn't in the fixture's list, so it is pumped by hand, and the clock stands still.
    Direction d(clock, token);
    d.feed(In::Enable{});
    d.feed(In::SpeechStarted{});
    d.session(0).end(c.failure);
    d.pump();
    EXPECT_EQ(d.state(), c.block ? SessionState::blocked(*c.block) : SessionState::backoff());
    EXPECT_EQ(d.errors(), c.error ? std::vector{*c.error} : std::vector<ErrorCode>{});
    // Inactivity and Deadline raise no error but still put out SessionFailed; Local puts out
    // neither.
    EXPECT_EQ(d.all<Out::SessionFailed>().size(), c.failure == ServiceFailure::Local ? 0u : 1u);
    EXPECT_EQ(d.machine->output_route(), c.block ? OutputRoute::Original : OutputRoute::Silence);
    EXPECT_TRUE(d.session(0).released());
  }
}

TEST_F(SessionMachineTest, ABlockIsReportedOnceUntilItIsLifted) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  dir.session(0).end(ServiceFailure::KeyRejected);
  dir.pump();
  EXPECT_EQ(dir.state(), SessionState::blocked(BlockReason::KeyRejected));
  EXPECT_EQ(dir.errors(), std::vector{ErrorCode::ApiKeyRejected});

  dir.feed(In::Block{BlockReason::KeyRejected});
  EXPECT_EQ(dir.errors().size(), 1u);
  // Off keeps the reason: switching on again is blocked at once, without a new report.
  dir.feed(In::Disable{});
  dir.feed(In::Block{BlockReason::KeyRejected});
  dir.feed(In::Enable{});
  EXPECT_EQ(dir.state(), SessionState::blocked(BlockReason::KeyRejected));
  EXPECT_EQ(dir.errors().size(), 1u);

  // Speech is still on, so lifting the block goes straight to connecting. It also forgets what was
  // reported, which is why the same key failure is reported again below.
  dir.feed(In::Unblock{});
  EXPECT_EQ(dir.state(), SessionState::connecting());
  ASSERT_EQ(dir.opened(), 2u);
  dir.session(1).end(ServiceFailure::KeyRejected);
  dir.pump();
  EXPECT_EQ(dir.errors(), (std::vector{ErrorCode::ApiKeyRejected, ErrorCode::ApiKeyRejected}));

  // A different reason is news.
  dir.feed(In::Block{BlockReason::Budget});
  EXPECT_EQ(dir.state(), SessionState::blocked(BlockReason::Budget));
  EXPECT_EQ(dir.errors().back(), ErrorCode::BudgetReached);
  // A quiet block keeps every other output.
  dir.out.clear();
  // This is a direct call and not a fed input, so drain() has to fetch the outputs.
  dir.machine->block_quietly(BlockReason::Quota);
  dir.drain();
  EXPECT_TRUE(dir.errors().empty());
  EXPECT_EQ(dir.states(), std::vector{SessionState::blocked(BlockReason::Quota)});
}

// The engine runs the quota rules for a direction right after its own pump.
class SessionQuotaTest : public SessionFixture {
 protected:
  // A direction's own pump has to take in its failure or success before propagate_quota can pass
  // it on. The second pump brings the effect on the other direction out in the same tick.
  void engine_tick() {
    for (auto [d, o] : {std::pair{&dir, &other}, std::pair{&other, &dir}}) {
      d->pump();
      if (propagate_quota(*d->machine, *o->machine)) o->pump();
    }
  }
  // The last step isn't shortened, unlike in the fixture's run_until, so total should be a
  // multiple of 100 ms: 250 ms would run 300 ms.
  void ticks_for(Duration total) {
    const Instant end = now() + total;
    while (now() < end) {
      clock->advance(100_ms);
      engine_tick();
    }
  }

  // Not in the fixture's directions, so run_for would move time without pumping it; use ticks_for
  // here.
  Direction other{clock, token};
};

TEST_F(SessionQuotaTest, AQuotaBlockSpreadsQuietlyAndOneDirectionProbes) {
  for (Direction* d : {&dir, &other}) {
    d->feed(In::Enable{});
    d->feed(In::SpeechStarted{});
  }
  dir.session(0).end(ServiceFailure::Quota);
  engine_tick();
  EXPECT_EQ(dir.state(), SessionState::blocked(BlockReason::Quota));
  EXPECT_EQ(dir.errors(), std::vector{ErrorCode::QuotaExceeded});
  EXPECT_EQ(other.state(), SessionState::blocked(BlockReason::Quota));
  EXPECT_TRUE(other.errors().empty());
  EXPECT_TRUE(other.session(0).close_requested());

  // The wait before a probe is 60 s from the block. Both directions were blocked at the same
  // instant, yet at 60 s just one opens a session.
  ticks_for(60_s - 100_ms);
  EXPECT_EQ(dir.opened(), 1u);
  ticks_for(100_ms);
  ASSERT_EQ(dir.opened(), 2u);
  EXPECT_TRUE(dir.machine->quota_probe());
  EXPECT_EQ(other.opened(), 1u);

  // The probe fails: blocked again, no second report; the other direction still waits.
  dir.session(1).end(ServiceFailure::Quota);
  ticks_for(100_ms);
  EXPECT_EQ(dir.state(), SessionState::blocked(BlockReason::Quota));
  EXPECT_EQ(dir.errors().size(), 1u);
  EXPECT_EQ(other.opened(), 1u);

  // A minute later exactly one direction probes again (the other one's wait started first); its
  // success lifts the other direction's block.
  ticks_for(60_s);
  // Before this wait dir had opened 2 sessions and other 1, so a total of 4 means one probe
  // between them. The test leaves open which one it is and asks the flag.
  ASSERT_EQ(dir.opened() + other.opened(), 4u);
  Direction& prober = dir.machine->quota_probe() ? dir : other;
  Direction& waiter = &prober == &dir ? other : dir;
  ASSERT_TRUE(prober.machine->quota_probe());
  ASSERT_FALSE(waiter.machine->quota_probe());
  // Taken before the tick because the waiter reconnects within it: the prober's pump sees ready,
  // the propagation lifts the waiter's block, and as its speech is still on, its pump opens a
  // session.
  const std::size_t waiter_opened = waiter.opened();
  prober.connector->last().ready();
  engine_tick();
  EXPECT_EQ(prober.state(), SessionState::streaming());
  EXPECT_FALSE(prober.machine->quota_probe());
  EXPECT_EQ(waiter.state(), SessionState::connecting());
  EXPECT_EQ(waiter.opened(), waiter_opened + 1);
  EXPECT_EQ(dir.errors().size(), 1u);
  EXPECT_TRUE(other.errors().empty());
}

TEST_F(SessionMachineTest, TwoRequestChangesCloseTogetherRestartOnce) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  // The changes fall at 1 s and 1.3 s. Each real change starts the 400 ms wait afresh, so the
  // restart comes at 1.7 s and not at 1.4 s, and the new session gets the latest request.
  run_for(1_s);
  dir.machine->set_request({"de", std::nullopt});
  dir.pump();
  run_for(300_ms);
  dir.machine->set_request({"es", "Kore"});
  dir.pump();
  dir.machine->set_request({"es", "Kore"});  // unchanged: nothing
  dir.pump();

  run_for(400_ms - 10_ms);
  EXPECT_EQ(dir.opened(), 1u);
  EXPECT_FALSE(dir.session(0).close_requested());
  run_for(10_ms);
  EXPECT_TRUE(dir.session(0).close_requested());
  ASSERT_EQ(dir.opened(), 2u);
  EXPECT_EQ(dir.session(1).request(), (SessionRequest{"es", "Kore"}));
  EXPECT_EQ(dir.state(), SessionState::connecting());
  run_for(2_s);
  EXPECT_EQ(dir.opened(), 2u);
  EXPECT_FALSE(dir.machine->holds_overlap_token());
}

TEST_F(SessionMachineTest, ACloseThatNeverEndsIsForgottenAfterFiveSeconds) {
  // A session asked to close now never reports its end, so the machine's own 5 s limit has to free
  // the place.
  dir.connector->end_on_close = false;
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  dir.feed(In::Disable{});
  const Instant closed_at = now();
  FakeLiveSession& s = dir.session(0);
  EXPECT_TRUE(s.close_requested());

  // The other direction holds the token, so the closing session takes the only place.
  ASSERT_TRUE(token->try_acquire());
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  EXPECT_EQ(dir.state(), SessionState::connecting());
  run_until(closed_at + 5_s - 10_ms);
  EXPECT_FALSE(s.released());
  EXPECT_EQ(dir.opened(), 1u);
  run_for(10_ms);
  EXPECT_TRUE(s.released());
  EXPECT_TRUE(dir.machine->closing().empty());
  EXPECT_EQ(dir.opened(), 2u);
  token->release();
}

TEST_F(SessionMachineTest, AdoptedSessionsAreClosedRenumberedAndKeptClosingForFiveSeconds) {
  dir.connector->end_on_close = false;
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  run_for(10_s);  // the first session times out and stays closing
  // This is the first backoff. Session 1 opens at 10.5 s beside session 0, which is still closing,
  // and that overlap is what needs the token.
  run_for(500_ms);
  ASSERT_EQ(dir.opened(), 2u);
  dir.session(1).ready();
  dir.pump();
  ASSERT_TRUE(dir.machine->is_live());
  ASSERT_TRUE(dir.machine->holds_overlap_token());

  // The old machine is handed over whole. The new one takes its sessions but not its token, which
  // it has to acquire afresh when it wants to overlap.
  auto next = std::make_unique<SessionMachine>(
      SessionRequest{"de", std::nullopt}, SessionServices{dir.connector, clock, token},
      SessionTimings{}, std::move(dir.machine));
  dir.machine = std::move(next);
  const Instant adopted_at = now();
  EXPECT_FALSE(token->is_held());  // the old machine's token went with it
  // Session 0 had already been asked to close and isn't asked twice; session 1 was live and is
  // closed by the handover. Its notifier is set again because the first was set by the old
  // machine.
  EXPECT_EQ(dir.session(0).close_calls(), 1u);
  EXPECT_EQ(dir.session(1).close_calls(), 1u);
  EXPECT_EQ(dir.session(1).notifier_sets(), 2u);
  ASSERT_EQ(dir.machine->sessions().size(), 2u);
  // The adopted sessions use up ids 1 and 2, so the next one opened is 3, as the send target at
  // the end shows.
  EXPECT_EQ(dir.machine->sessions()[0].id, 1u);
  EXPECT_EQ(dir.machine->sessions()[1].id, 2u);
  EXPECT_EQ(dir.machine->closing().size(), 2u);
  EXPECT_EQ(dir.state(), SessionState::off());

  // Two sessions still close: even with the token no place is free.
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  EXPECT_EQ(dir.state(), SessionState::connecting());
  EXPECT_TRUE(dir.machine->holds_overlap_token());
  // The 5 s start again at adoption, even for session 0, whose close began 500 ms earlier. Under
  // its old limit it would have gone 4.5 s after adoption and, with the token held, made room for
  // a third session before this check.
  run_until(adopted_at + 5_s - 10_ms);
  EXPECT_EQ(dir.opened(), 2u);
  run_for(10_ms);
  EXPECT_TRUE(dir.session(0).released());
  EXPECT_TRUE(dir.session(1).released());
  ASSERT_EQ(dir.opened(), 3u);
  EXPECT_EQ(dir.session(2).request().target_language, "de");
  dir.session(2).ready();
  dir.pump();
  EXPECT_EQ(dir.machine->send_target(), (SendTarget{SendMode::Send, 3}));
  EXPECT_FALSE(dir.machine->holds_overlap_token());
}

TEST_F(SessionMachineTest, UsageGrowthAndDroppedAudioAreCounted) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  FakeLiveSession& s = dir.session(0);
  // Reports are running totals and the machine puts out their growth: 10/5 gives {10, 5}, the same
  // totals again give nothing, 15/5 gives {5, 0}.
  s.ready();
  s.usage(10, 5);
  dir.pump();
  s.usage(10, 5);
  dir.pump();
  s.usage(15, 5);
  s.drop_audio(3);
  dir.pump();
  EXPECT_EQ(dir.all<Out::UsageDelta>(),
            (std::vector<Out::UsageDelta>{{10, 5}, {5, 0}}));
  EXPECT_EQ(dir.machine->dropped_translation(), 3u);

  // The drop and the end reach the machine in one pump, and the drop must still be counted: 3 + 1
  // = 4.
  s.drop_audio(1);
  s.end(ServiceFailure::Inactivity);
  dir.pump();
  EXPECT_EQ(dir.machine->dropped_translation(), 4u);
  EXPECT_EQ(dir.all<Out::SessionFailed>(),
            std::vector<Out::SessionFailed>{{ServiceFailure::Inactivity}});
  // Still speaking: a silent end reconnects at once.
  EXPECT_EQ(dir.state(), SessionState::connecting());
  EXPECT_TRUE(dir.errors().empty());
}

TEST_F(SessionMachineTest, EndOfStreamRefusedAsFullIsRetriedOnEveryPump) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  FakeLiveSession& s = dir.session(0);
  s.ready();
  dir.pump();
  run_for(5_s);
  s.refuse_stream_ends(SendRefusal::Full);
  dir.feed(In::SpeechEnded{});
  // Four seconds of quiet end the stream.
  run_for(4_s - 10_ms);
  EXPECT_EQ(s.stream_end_attempts(), 0u);
  run_for(10_ms);
  // The state turns idle although the session refused the end. The request is kept and tried on
  // each pump, so 50 ms of 10 ms ticks add five attempts to the first.
  EXPECT_EQ(dir.state(), SessionState::idle());
  EXPECT_EQ(s.stream_end_attempts(), 1u);
  run_for(50_ms);
  EXPECT_EQ(s.stream_end_attempts(), 6u);
  s.refuse_stream_ends(std::nullopt);
  // The seventh attempt is accepted and stops the retries. The machine's own counter stays at 1
  // because it counts requests, not attempts.
  run_for(10_ms);
  EXPECT_EQ(s.stream_ends(), 1u);
  run_for(50_ms);
  EXPECT_EQ(s.stream_end_attempts(), 7u);
  EXPECT_EQ(dir.machine->end_stream_requests(), 1u);

  // Speech sent to the session again withdraws a pending end.
  dir.feed(In::SpeechStarted{});
  dir.feed(In::SpeechEnded{});
  s.refuse_stream_ends(SendRefusal::Full);
  run_for(4_s);
  // Seven attempts so far plus the first for the new end, made on the tick that completes the 4 s,
  // give 8. Speech must stop the retries, or a late end would land in the new speech; the
  // withdrawn request still counts, hence 2.
  const std::size_t attempts = s.stream_end_attempts();
  EXPECT_EQ(attempts, 8u);
  dir.feed(In::SpeechStarted{});
  run_for(100_ms);
  EXPECT_EQ(s.stream_end_attempts(), attempts);
  EXPECT_EQ(dir.machine->end_stream_requests(), 2u);
}

TEST_F(SessionMachineTest, ALocalEndWhileNobodySpeaksGoesDormant) {
  dir.feed(In::Enable{});
  dir.feed(In::SpeechStarted{});
  dir.session(0).ready();
  dir.pump();
  run_for(1_s);
  dir.feed(In::SpeechEnded{});
  // Two seconds is short of the 4 s that end the stream, so the session is lost before its stream
  // ends. With nobody speaking, the machine doesn't reconnect.
  run_for(2_s);
  dir.session(0).end(ServiceFailure::Local);
  dir.pump();
  EXPECT_EQ(dir.state(), SessionState::dormant());
  EXPECT_TRUE(dir.errors().empty());
  EXPECT_TRUE(dir.all<Out::SessionFailed>().empty());
  EXPECT_EQ(dir.machine->output_route(), OutputRoute::Silence);
}

TEST_F(SessionMachineTest, ContinuousModeConnectsAtOnceAndStopsAfterLongInactivity) {
  dir.machine->set_continuous(true);
  dir.feed(In::Enable{});
  ASSERT_EQ(dir.opened(), 1u);
  FakeLiveSession& s = dir.session(0);
  s.ready();
  dir.pump();
  const Instant ready_at = now();
  // The application keeps talking but nothing comes back.
  dir.feed(In::SpeechStarted{});
  // Coarse steps keep a run of minutes cheap, so these edges are checked to 100 ms. Ongoing speech
  // doesn't keep the stream open: with nothing received it ends 300 s after ready, and 90 s later
  // the session is closed.
  run_until(ready_at + 300_s - 100_ms, 100_ms);
  EXPECT_EQ(dir.state(), SessionState::streaming());
  EXPECT_EQ(s.stream_ends(), 0u);
  run_for(100_ms);
  EXPECT_EQ(dir.state(), SessionState::idle());
  EXPECT_EQ(s.stream_ends(), 1u);

  run_for(90_s - 100_ms, 100_ms);
  EXPECT_FALSE(s.close_requested());
  run_for(100_ms);
  EXPECT_TRUE(s.close_requested());
  EXPECT_EQ(dir.state(), SessionState::dormant());
  // Speech that was already going on doesn't reconnect, even in continuous mode, or a service that
  // never answers would be opened again and again. A pause and a new start of speech do.
  run_for(60_s, 100_ms);
  EXPECT_EQ(dir.opened(), 1u);

  dir.feed(In::SpeechEnded{});
  dir.feed(In::SpeechStarted{});
  EXPECT_EQ(dir.opened(), 2u);
}

}  // namespace
}  // namespace quorel::core::session_test
