// Connection quality, latency and untranslated speech, in virtual time.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorel/core/metrics/connection_quality.hpp"
#include "quorel/core/metrics/latency_meter.hpp"
#include "quorel/core/metrics/untranslated.hpp"
#include "quorel/core/pipeline/uplink.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;
using base::Duration;
using base::Instant;

// A latency runs from the mark to the first translation that arrives after a quiet stretch, here
// 2500 - 1000 = 1500 ms. Measuring uses the mark up.
TEST(QualityLatency, MeasuredAtTheFirstTranslationAfterAQuietStretch) {
  LatencyMeter m;
  m.mark = 1_s;
  // Without an arrival the step returns nothing and leaves the mark standing.
  EXPECT_EQ(m.step(1200_ms, false), std::nullopt);
  EXPECT_EQ(m.step(2500_ms, true), 1500_ms);
  EXPECT_FALSE(m.mark.has_value());
  // More of the same reply (gaps of 500 ms or less) measures nothing, even with a new mark.
  m.mark = 2600_ms;
  // Each arrival restarts the quiet stretch, even one that measures nothing: 3000 is 500 ms after
  // 2500, and 3500 is 500 ms after 3000. The arrival at 4001 follows 501 ms of quiet and measures
  // 4001 - 2600.
  EXPECT_EQ(m.step(3000_ms, true), std::nullopt);
  EXPECT_EQ(m.step(3500_ms, true), std::nullopt);
  // After more than 500 ms without translation the next one measures the mark.
  EXPECT_EQ(m.step(4001_ms, true), 1401_ms);
  EXPECT_EQ(m.last_latency(), 1401_ms);
}

TEST(QualityLatency, MarkIsGivenUpFiveSecondsAfterSpeechEnds) {
  LatencyMeter m;
  m.mark = 1_s;
  m.speech_end = 2_s;
  EXPECT_EQ(m.step(6999_ms, false), std::nullopt);
  EXPECT_TRUE(m.mark.has_value());
  // The limit is 2 s + 5 s = 7 s and is tested before the arrival, so a translation at exactly 7 s
  // finds no mark left.
  EXPECT_EQ(m.step(7_s, true), std::nullopt) << "given up just before the translation";
  EXPECT_FALSE(m.mark.has_value());
  EXPECT_FALSE(m.speech_end.has_value());
}

// An even count takes the lower of the two middle values instead of their average: 3, 1, 2, 4
// sorts to 1, 2, 3, 4 and gives 2.
TEST(QualityLatency, MedianIsTheLowerMiddleOfTheLastTwenty) {
  struct Case {
    std::vector<std::uint64_t> secs;
    std::uint64_t median;
  };
  for (const Case& c : std::vector<Case>{{{1, 3}, 1}, {{1, 2, 3}, 2}, {{3, 1, 2, 4}, 2}, {{5}, 5}}) {
    LatencyMeter m;
    Instant t = 100_s;
    for (std::uint64_t s : c.secs) {
      m.mark = t;
      t += Duration::from_secs(s);
      ASSERT_TRUE(m.step(t, true));
      // Successive arrivals are at least 2 s apart, well past the 500 ms gap, so each one measures
      // its mark.
      t += 1_s;
    }
    EXPECT_EQ(m.median(), Duration::from_secs(c.median));
  }
  // Only the last 20 count.
  LatencyMeter m;
  Instant t = 100_s;
  for (int k = 0; k < 25; ++k) {
    m.mark = t;
    t += k < 5 ? 9_s : 1_s;
    ASSERT_TRUE(m.step(t, true));
    t += 1_s;
  }
  EXPECT_EQ(m.median(), 1_s);
}

// While in use, a mark is renewed when the last speech ended 5 s ago or more, or when a
// translation has arrived since the mark. With speech at 20 s, an end at 18 s keeps the mark and
// an end at 15 s replaces it.
TEST(QualityLatency, SpeechStartsKeepOrRenewTheMark) {
  struct Case {
    const char* what;
    base::OptInstant mark, speech_end, last_arrival;
    bool in_use;
    base::OptInstant expected;
  };
  const Instant at = 20_s;
  const Case cases[] = {
      {"no mark: this speech is measured", std::nullopt, std::nullopt, std::nullopt, true, at},
      {"a pause within a sentence keeps the mark", 10_s, 18_s, std::nullopt, true, 10_s},
      {"five seconds after the end of speech: a new mark", 10_s, 15_s, std::nullopt, true, at},
      {"a translation arrived since the mark: a new mark", 10_s, std::nullopt, 12_s, true, at},
      {"a translation before the mark keeps it", 10_s, std::nullopt, 9_s, true, 10_s},
      {"not in use: a mark is only set when there is none", 10_s, 1_s, 12_s, false, 10_s},
      {"not in use, no mark", std::nullopt, std::nullopt, std::nullopt, false, at},
  };
  for (const Case& c : cases) {
    Uplink u(UplinkConfig{});
    u.latency().mark = c.mark;
    u.latency().speech_end = c.speech_end;
    u.latency().last_arrival = c.last_arrival;
    u.latency_speech_started(at, c.in_use);
    EXPECT_EQ(u.latency().mark, c.expected) << c.what;
    // Speech is running again, so the old end must go; otherwise its five seconds would run out
    // and drop the mark in the middle of the speech.
    if (c.in_use) {
      EXPECT_FALSE(u.latency().speech_end.has_value()) << c.what;
    }
  }
}

// evaluate() returns a status only when it differs from the one last reported, so an empty result
// in these tests means no change, not a good connection.
struct QualityRig {
  std::optional<ConnectionStatus> at(Instant t, QualityInputs in = {}) { return q.evaluate(in, t); }
  ConnectionQuality q;
};

// Latencies above 4 s are slow. The second one, at 20 s, starts a hold of 15 s that still stands
// at 34 s and ends at 35 s.
TEST(QualityRules, TwoSlowLatenciesInARowHoldWeakSlowUntilAFastOne) {
  QualityRig r;
  r.q.on_latency(5_s, 10_s);
  EXPECT_EQ(r.at(10_s), std::nullopt) << "one slow latency is not enough";
  r.q.on_latency(4500_ms, 20_s);
  EXPECT_EQ(r.at(20_s), weak(WeakCause::Slow));
  EXPECT_EQ(r.at(34_s), std::nullopt);
  EXPECT_EQ(r.at(35_s), ConnectionStatus{}) << "15 s later it is normal again";

  r.q.on_latency(5_s, 40_s);
  r.q.on_latency(5_s, 41_s);
  EXPECT_EQ(r.at(41_s), weak(WeakCause::Slow));
  // The hold from 41 s would last until 56 s; one fast latency ends it at once.
  r.q.on_latency(4_s, 42_s);  // at the limit counts as fast
  EXPECT_EQ(r.at(42_s), ConnectionStatus{});
}

TEST(QualityRules, NetworkErrorsInARowMakeItUnavailableUntilStreaming) {
  for (const auto& [failure, cause] :
       {std::pair{ServiceFailure::Network, UnavailableCause::ServiceUnreachable},
        std::pair{ServiceFailure::Offline, UnavailableCause::NoInternet}}) {
    QualityRig r;
    // on_failure() gives the cause and count_failure() lengthens the run, so both are called for
    // each failure. The back-off between the two does not end the run; streaming does.
    r.q.on_failure(failure);
    r.q.count_failure();
    EXPECT_EQ(r.at(1_s), std::nullopt) << "one failure";
    r.q.on_state(SessionState::backoff());
    r.q.on_failure(failure);
    r.q.count_failure();
    EXPECT_EQ(r.at(2_s), unavailable(cause));
    r.q.on_state(SessionState::streaming());
    EXPECT_EQ(r.at(3_s), ConnectionStatus{}) << "one failure run is not many";
  }
}

TEST(QualityRules, ThreeFailureRunsWithinTwoMinutesAreWeakNetwork) {
  QualityRig r;
  for (Instant t : {10_s, 50_s, 90_s}) {
    // count_failure() takes no time; the evaluation at t that follows gives the run its moment.
    // The run of 10 s still counts at 130 s and is gone at 131 s, which leaves two.
    r.q.count_failure();  // a run begins
    r.q.on_state(SessionState::streaming());
    r.at(t);
  }
  EXPECT_EQ(r.q.reported(), weak(WeakCause::Network));
  EXPECT_EQ(r.at(130_s), std::nullopt) << "the oldest run is exactly 120 s old";
  EXPECT_EQ(r.at(131_s), ConnectionStatus{});
}

TEST(QualityRules, BlockReasonsAndTheQuotaBlockThroughRetries) {
  struct Case {
    BlockReason reason;
    std::optional<ServiceFailure> failure;
    UnavailableCause cause;
  };
  for (const Case& c : std::vector<Case>{
           {BlockReason::KeyMissing, std::nullopt, UnavailableCause::KeyMissing},
           {BlockReason::KeyRejected, std::nullopt, UnavailableCause::KeyRejected},
           {BlockReason::KeyVerification, std::nullopt, UnavailableCause::VerificationRequired},
           {BlockReason::BillingStopped, std::nullopt, UnavailableCause::BillingStopped},
           {BlockReason::Budget, std::nullopt, UnavailableCause::Budget},
           {BlockReason::Configuration, ServiceFailure::RegionUnsupported,
            UnavailableCause::RegionUnsupported},
           {BlockReason::Configuration, ServiceFailure::ModelUnavailable,
            UnavailableCause::ModelUnavailable},
           {BlockReason::Configuration, ServiceFailure::Configuration,
            UnavailableCause::LanguageUnsupported},
       }) {
    QualityRig r;
    // The reason Configuration stands for several causes, so the failure reported before the block
    // decides which one is shown.
    if (c.failure) r.q.on_failure(*c.failure);
    r.q.on_state(SessionState::blocked(c.reason));
    EXPECT_EQ(r.at(1_s), unavailable(c.cause)) << static_cast<int>(c.reason);
    r.q.on_state(SessionState::connecting());
    EXPECT_EQ(r.at(2_s), ConnectionStatus{}) << "a retry clears the block";
  }
  QualityRig r;
  // Quota differs from the reasons above: connecting again does not clear it, only a session that
  // streams does, so the status does not flicker with each retry.
  r.q.on_state(SessionState::blocked(BlockReason::Quota));
  EXPECT_EQ(r.at(1_s), unavailable(UnavailableCause::Quota));
  r.q.on_state(SessionState::connecting());
  r.q.on_state(SessionState::backoff());
  EXPECT_EQ(r.at(2_s), std::nullopt) << "still unavailable/quota";
  r.q.on_state(SessionState::streaming());
  EXPECT_EQ(r.at(3_s), ConnectionStatus{});
}

TEST(QualityRules, QueueBacklogAndRenderLosses) {
  QualityRig r;
  // More than ten chunks waiting, or a dropped chunk: weak/network for 15 s.
  EXPECT_EQ(r.at(1_s, {.queued = 10}), std::nullopt);
  EXPECT_EQ(r.at(2_s, {.queued = 11}), weak(WeakCause::Network));
  EXPECT_EQ(r.at(17_s), ConnectionStatus{});
  // The overflow is a running count and only a rise matters. The rise at 18 s holds until 33 s,
  // and the later readings repeat the 1 so that they do not look like news.
  EXPECT_EQ(r.at(18_s, {.overflow = 1}), weak(WeakCause::Network));
  EXPECT_EQ(r.at(19_s, {.overflow = 1}), std::nullopt);
  EXPECT_EQ(r.at(33_s, {.overflow = 1}), ConnectionStatus{}) << "an unchanged count is not new";

  // Playback more than 4 s behind for 3 s: weak/slow for 5 s.
  const QualityInputs behind{.backlog = 4001_ms, .overflow = 1};
  EXPECT_EQ(r.at(40_s, behind), std::nullopt);
  EXPECT_EQ(r.at(42_s, behind), std::nullopt);
  EXPECT_EQ(r.at(43_s, behind), weak(WeakCause::Slow));
  EXPECT_EQ(r.at(47_s, {.overflow = 1}), std::nullopt);
  EXPECT_EQ(r.at(48_s, {.overflow = 1}), ConnectionStatus{});

  // The render stream losing 100 ms within 10 s: weak/overloaded, ahead of every other cause.
  EXPECT_EQ(r.at(50_s, {.overflow = 1, .render_lost = 1000}), std::nullopt) << "first reading";
  EXPECT_EQ(r.at(51_s, {.overflow = 1, .render_lost = 3400}), std::nullopt) << "50 ms";
  EXPECT_EQ(r.at(62_s, {.overflow = 2, .render_lost = 5800}), weak(WeakCause::Network))
      << "the first 50 ms left the window";
  EXPECT_EQ(r.at(63_s, {.overflow = 2, .render_lost = 8200}), weak(WeakCause::Overloaded));
}

TEST(QualityRules, OffClearsTheHistory) {
  QualityRig r;
  for (int k = 0; k < 3; ++k) {
    r.q.count_failure();
    r.q.on_state(SessionState::idle());
  }
  // The queue alone would hold the weak status until 16 s, so the normal status at 2 s can come
  // only from switching off.
  r.at(1_s, {.queued = 20});
  EXPECT_EQ(r.q.reported().quality, Quality::Weak);
  r.q.on_state(SessionState::off());
  EXPECT_EQ(r.at(2_s), ConnectionStatus{});
}

TEST(QualityUntranslated, QuietRepliesToSpeechRaiseTheFlagAndALoudOneClearsIt) {
  UntranslatedSpeech u;
  const std::vector<std::int16_t> quiet(480, 327);
  // Loudness goes by magnitude, so a single negative sample of 328 is enough, while 327 throughout
  // still counts as quiet.
  const std::vector<std::int16_t> loud = {0, -328};
  // Each quiet reply counts the speech pending since the last one, at most 3 s.
  for (int reply = 0; reply < 3; ++reply) {
    // A frame is 10 ms, so 400 of them are 4 s, cut to 3 s per reply; three replies make the 9 s
    // below.
    for (int f = 0; f < 400; ++f) u.on_frame(true, SendMode::Send);
    u.on_translated(quiet);
    EXPECT_EQ(u.evaluate(), std::nullopt);
  }
  EXPECT_EQ(u.untranslated(), 9_s);
  for (int f = 0; f < 250; ++f) u.on_frame(true, SendMode::Send);
  u.on_translated(quiet);
  EXPECT_EQ(u.evaluate(), std::nullopt) << "11.5 s is not more than 11 whole seconds";
  // Adds 1 s to the 11.5 s; 12 whole seconds are more than 11 and the flag goes up.
  for (int f = 0; f < 100; ++f) u.on_frame(true, SendMode::Send);
  u.on_translated(quiet);
  EXPECT_EQ(u.evaluate(), true);
  u.on_translated(loud);
  EXPECT_EQ(u.evaluate(), false);
  EXPECT_EQ(u.untranslated(), 0_s);
}

TEST(QualityUntranslated, TenSecondsWithoutSpeechOrNoTranslationAtAll) {
  UntranslatedSpeech u;
  // 20 s of speech leave only 3 s pending, and without a reply nothing is counted as untranslated.
  for (int f = 0; f < 2000; ++f) u.on_frame(true, SendMode::Send);
  EXPECT_EQ(u.evaluate(), std::nullopt) << "without any translated audio the flag stays down";
  EXPECT_EQ(u.pending_speech(), 3_s);
  for (int f = 0; f < 5; ++f) {
    // Each reply takes in the 3 s pending before it, so five replies count 15 s.
    u.on_translated(std::vector<std::int16_t>(10, 5));
    for (int g = 0; g < 300; ++g) u.on_frame(true, SendMode::Send);
  }
  EXPECT_EQ(u.evaluate(), true);
  // Speech that is not sent counts for nothing; 10 s of quiet clears everything.
  for (int f = 0; f < 999; ++f) u.on_frame(false, SendMode::Hold);
  EXPECT_EQ(u.evaluate(), std::nullopt);
  u.on_frame(false, SendMode::Hold);
  EXPECT_EQ(u.evaluate(), false);
}

}  // namespace
}  // namespace quorel::core
