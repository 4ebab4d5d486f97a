#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "quorel/core/audio/samples.hpp"
#include "quorel/core/echo/echo_envelope.hpp"
#include "quorel/core/echo/self_echo.hpp"

namespace quorel::core {
namespace {

TEST(FrameMeasures, LevelAndBrightness) {
  struct Case {
    const char* what;
    std::vector<float> frame;
    float rms, ratio;
  };
  std::vector<float> alternating(kFrameSamples);
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0.5f : -0.5f;
  std::vector<float> with_bad(kFrameSamples, 0.5f);
  with_bad[10] = NAN;
  with_bad[20] = INFINITY;
  const Case cases[] = {
      {"constant: no change between samples", std::vector<float>(kFrameSamples, 0.5f), 0.5f, 0.0f},
      {"alternating: the brightest", alternating, 0.5f, 2.0f * std::sqrt(479.0f / 480.0f)},
      {"silence", std::vector<float>(kFrameSamples, 0.0f), 0.0f, 0.0f},
      {"energy within the float epsilon has no ratio", std::vector<float>(kFrameSamples, 1e-5f),
       1e-5f, 0.0f},
      {"bad samples count as 0", with_bad, 0.5f * std::sqrt(478.0f / 480.0f),
       std::sqrt(4 * 0.25f / (478 * 0.25f))},
  };
  for (const auto& c : cases) {
    const auto p = measure_frame(c.frame);
    EXPECT_NEAR(p.rms, c.rms, 1e-6f) << c.what;
    EXPECT_NEAR(p.ratio, c.ratio, 1e-5f) << c.what;
  }
}

TEST(EchoEnvelope, FramesSinceLoud) {
  EchoEnvelope env;
  const std::vector<float> loud(kFrameSamples, 0.01f);
  const std::vector<float> quiet(kFrameSamples, 0.001f);
  env.record(quiet);
  EXPECT_FALSE(env.frames_since_loud());  // no loud frame yet
  EXPECT_FALSE(env.loud_within(50));
  env.record(loud);
  EXPECT_EQ(env.frames_since_loud(), 0u);
  for (int i = 0; i < 49; ++i) env.record(quiet);
  EXPECT_TRUE(env.loud_within(50));  // 490 ms after the loud frame: still muting
  env.record_silent();
  EXPECT_TRUE(env.loud_within(50));
  env.record(quiet);
  EXPECT_FALSE(env.loud_within(50));  // 510 ms after it
  EXPECT_EQ(env.frames_since_loud(), 51u);
  // Ages: the newest is 0; beyond what was written reads as nothing.
  EXPECT_NEAR(env.point(51).rms, 0.01f, 1e-7f);
  EXPECT_EQ(env.point(53).rms, 0.0f);
  EXPECT_EQ(env.point(52).rms, 0.001f);
}

// The outbound playback and the application sound it comes back in, one frame at a time.
class EchoScenario {
 public:
  // Played frames are noise of a random colour at a level between `low` and `high`. A narrow
  // range (the default) means a frame 10 dB louder than its echo cannot pass for any
  // neighbouring played frame.
  explicit EchoScenario(float low = 0.06f, float high = 0.08f) : rng_(1234), level_(std::log(low), std::log(high)) {}

  void play(float level_scale = 1.0f) {
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> colour(0.0f, 0.9f);
    std::vector<float> frame(kFrameSamples);
    const float a = std::exp(level_(rng_)) * level_scale;
    const float c = colour(rng_);
    float y = 0.0f;
    for (auto& x : frame) {
      y = c * y + noise(rng_);
      x = a * y;
    }
    envelope.record(frame);
    history_.push_front(frame);
    if (history_.size() > 300) history_.pop_back();
  }

  // The captured frame: what was played `delay` frames ago, `gain_db` louder.
  bool capture(std::size_t delay, float gain_db) {
    std::vector<float> frame(kFrameSamples, 0.0f);
    if (delay < history_.size()) {
      const float g = std::pow(10.0f, gain_db / 20.0f);
      for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = g * history_[delay][i];
    }
    const auto p = measure_frame(frame);
    return guard.detect(p.rms, p.ratio, envelope);
  }

  EchoEnvelope envelope;
  SelfEcho guard;

 private:
  std::mt19937 rng_;
  std::uniform_real_distribution<float> level_;
  std::deque<std::vector<float>> history_;
};

TEST(SelfEcho, LocksOnADelayedQuieterCopyAndKeepsABargeIn) {
  EchoScenario s;
  constexpr std::size_t kDelay = 20;  // 200 ms: 40 half frames
  std::vector<int> muted;
  for (int frame = 0; frame < 100; ++frame) {
    s.play();
    if (s.capture(kDelay, -6.0f)) muted.push_back(frame);
  }
  // Loud capture starts at frame 20; from frame 39 on, 20 of the last 50 are loud and the lag is
  // acceptable; the 15th frame with the same best lag locks and is the first muted.
  ASSERT_FALSE(muted.empty());
  EXPECT_EQ(muted.front(), 53);
  EXPECT_EQ(muted.size(), 47u);  // every echo frame from then on
  EXPECT_TRUE(s.guard.locked());
  EXPECT_NEAR(static_cast<double>(s.guard.locked_lag()), 40.0, 2.0);

  // The other party speaks over the echo, 10 dB louder than expected: that frame is kept, and so
  // are the 19 after it, whose checks still include it.
  s.play();
  EXPECT_FALSE(s.capture(kDelay, 4.0f));
  for (int i = 0; i < 19; ++i) {
    s.play();
    EXPECT_FALSE(s.capture(kDelay, -6.0f)) << i;
  }
  s.play();
  EXPECT_TRUE(s.capture(kDelay, -6.0f));
}

TEST(SelfEcho, QuietFramesAreNeverEchoWhateverTheLock) {
  EchoScenario s;
  for (int frame = 0; frame < 80; ++frame) {
    s.play();
    s.capture(20, -6.0f);
  }
  ASSERT_TRUE(s.guard.locked());
  // A played frame this quiet comes back below 0.003: the check alone would call it echo.
  s.play(0.04f);
  for (int frame = 0; frame < 19; ++frame) {
    s.play();
    s.capture(20, -6.0f);
  }
  s.play();
  EXPECT_FALSE(s.capture(20, -6.0f));
  s.play();
  EXPECT_TRUE(s.capture(20, -6.0f));
}

TEST(SelfEcho, NothingIsEchoBeforeAnyLoudPlayback) {
  EchoScenario s;
  for (int frame = 0; frame < 100; ++frame) {
    s.envelope.record_silent();
    EXPECT_FALSE(s.guard.detect(0.05f, 1.4f, s.envelope));
  }
  EXPECT_FALSE(s.guard.has_candidate());
}

TEST(SelfEcho, ALagThatJumpsRestartsTheCountAndCanMoveTheLock) {
  EchoScenario s(0.005f, 0.3f);
  for (int frame = 0; frame < 80; ++frame) {
    s.play();
    s.capture(20, -6.0f);
  }
  ASSERT_TRUE(s.guard.locked());
  // The echo path changes to 300 ms: once the new lag wins the search, its count starts at 1 and
  // 15 frames later the lock follows it.
  std::uint64_t last_candidate = s.guard.candidate_lag();
  bool restarted = false;
  for (int frame = 0; frame < 120; ++frame) {
    s.play();
    s.capture(30, -6.0f);
    const auto lag = s.guard.candidate_lag();
    if (s.guard.has_candidate() && (lag + 3 <= last_candidate || lag >= last_candidate + 3)) {
      EXPECT_EQ(s.guard.stable_frames(), 1u);
      restarted = true;
    }
    if (s.guard.has_candidate()) last_candidate = s.guard.candidate_lag();
  }
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(s.guard.locked());
  EXPECT_NEAR(static_cast<double>(s.guard.locked_lag()), 60.0, 2.0);
}

TEST(SelfEcho, FindsEveryLagOfTheSearchRange) {
  // Lags in half frames; an odd lag hears the mean of two neighbouring played frames.
  for (const std::uint64_t lag : {0u, 1u, 7u, 40u, 41u, 458u, 459u, 460u}) {
    std::mt19937 rng(static_cast<unsigned>(lag) + 1);
    std::uniform_real_distribution<float> log_level(std::log(0.01f), std::log(0.3f));
    std::uniform_real_distribution<float> ratio(0.3f, 1.5f);
    EchoEnvelope envelope;
    SelfEcho guard;
    std::deque<EnvelopePoint> played;
    for (int frame = 0; frame < 320; ++frame) {
      played.push_front({std::exp(log_level(rng)), ratio(rng)});
      envelope.record(played.front());
      const std::size_t age = lag / 2;
      EnvelopePoint echo;
      if (age + 1 < played.size()) {
        const EnvelopePoint a = played[age];
        const EnvelopePoint b = lag % 2 ? played[age + 1] : a;
        echo = {0.5f * (a.rms + b.rms) / 2, std::sqrt(a.ratio * b.ratio)};
      }
      guard.detect(echo.rms, echo.ratio, envelope);
    }
    EXPECT_TRUE(guard.locked()) << lag;
    EXPECT_EQ(guard.candidate_lag(), lag);
    EXPECT_EQ(guard.locked_lag(), lag);
  }
}

}  // namespace
}  // namespace quorel::core
