#include "quorel/core/pipeline/whole_sentence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quorel::core {
namespace {

using base::Instant;
using namespace base::literals;

// Drives a player in 10 ms engine frames from time 0.
class SentenceTest : public ::testing::Test {
 protected:
  std::array<float, kFrameSamples> out{};
  Instant now;

  static std::vector<std::int16_t> speech(std::size_t n) { return std::vector<std::int16_t>(n, 8000); }

  // Runs frames until `until`; `each` may act before every step.
  void run(WholeSentence& ws, Instant until, const std::function<void()>& each = {}) {
    while (now < until) {
      if (each) each();
      ws.step(now, out);
      now += 10_ms;
    }
  }
  bool out_is_silent() const {
    return std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; });
  }
};

TEST_F(SentenceTest, BySentencePlaysOnceUserAndTranslationPaused) {
  WholeSentence ws(SentenceConfig::standard(), SentenceKind::BySentence);
  EXPECT_EQ(ws.phase(), 1);
  ws.user_activity(UserActivity::SpeechBegan, now);
  EXPECT_EQ(ws.state(), SentenceState::Collecting);
  // The translation trails the user: 240 samples a frame from 0.5 s to 3 s; the user stops at 2 s.
  run(ws, 2_s, [&] { if (now >= 500_ms) ws.push(speech(240)); });
  ws.user_activity(UserActivity::SpeechEnded, now);
  run(ws, 3_s, [&] { ws.push(speech(240)); });
  EXPECT_EQ(ws.sentence_length(), 250u * 240);
  // Both quiet for 1.5 s at 3.0 + 1.5 s (the last translation was stepped at 2.99 s).
  run(ws, 4490_ms);
  EXPECT_EQ(ws.state(), SentenceState::Collecting);
  EXPECT_TRUE(out_is_silent());
  int playing = 0;
  while (ws.state() != SentenceState::Waiting) {
    ws.step(now, out);
    now += 10_ms;
    ++playing;
    EXPECT_LT(playing, 1000);
  }
  // The sentence's 250 frames plus one silent frame through the filter.
  EXPECT_EQ(playing, 251);
  EXPECT_FALSE(ws.too_long());
}

TEST_F(SentenceTest, ThirtySecondsWithoutTranslationDoesNotCrashAndWaitsAgain) {
  WholeSentence ws(SentenceConfig::standard(), SentenceKind::BySentence, now);
  run(ws, 31_s);  // the user speaks all along
  EXPECT_EQ(ws.state(), SentenceState::Waiting);
  EXPECT_FALSE(ws.too_long());
  EXPECT_TRUE(out_is_silent());
  ws.user_activity(UserActivity::SpeechEnded, now);
  ws.user_activity(UserActivity::SpeechBegan, now);
  EXPECT_EQ(ws.state(), SentenceState::Collecting);
}

TEST_F(SentenceTest, ThirtySecondsOfSpeechIsCutShortWithAFade) {
  WholeSentence ws(SentenceConfig::standard(), SentenceKind::BySentence, now);
  run(ws, 30_s, [&] { ws.push(speech(240)); });
  EXPECT_EQ(ws.state(), SentenceState::Collecting);
  ws.step(now, out);
  now += 10_ms;
  EXPECT_EQ(ws.state(), SentenceState::PlayingBack);  // cut at 30 s while the user still speaks
  EXPECT_TRUE(ws.too_long());
  // The end fades to silence: the end of the last sentence frame (loop frame 2998; frame 0 played
  // in the cutting step) is well below the body.
  float body = 0.0f;
  float end = 0.0f;
  for (int frame = 0; ws.state() == SentenceState::PlayingBack; ++frame) {
    ws.step(now, out);
    now += 10_ms;
    if (frame == 100) body = out[200];
    if (frame == 2998) end = *std::max_element(out.begin() + 240, out.end());
  }
  EXPECT_NEAR(body, 8000.0f / 32768, 1e-3f);
  EXPECT_LT(end, body / 2);
}

TEST_F(SentenceTest, SpeechThatDoesNotFitCutsTheSentenceShort) {
  WholeSentence ws(SentenceConfig::standard(), SentenceKind::BySentence, now);
  ws.push(speech(720'000));
  ws.push(speech(10));
  ws.step(now, out);
  EXPECT_EQ(ws.state(), SentenceState::PlayingBack);
  EXPECT_TRUE(ws.too_long());
}

TEST_F(SentenceTest, OnRequestOutcomes) {
  struct Case {
    const char* what;
    std::function<void(WholeSentence&)> script;
    TrialOutcome outcome;
  };
  const Case cases[] = {
      {"silent for 30 s",
       [&](WholeSentence& ws) {
         run(ws, 30_s);
         EXPECT_EQ(ws.outcome(), TrialOutcome::None);
         run(ws, 30'010_ms);
       },
       TrialOutcome::NoSpeech},
      {"finish before speaking",
       [&](WholeSentence& ws) {
         run(ws, 1_s);
         ws.ask_end(now);
       },
       TrialOutcome::NoSpeech},
      {"no translation within 10 s of the finish",
       [&](WholeSentence& ws) {
         ws.user_activity(UserActivity::SpeechBegan, now);
         run(ws, 2_s);
         ws.user_activity(UserActivity::SpeechEnded, now);
         ws.ask_end(now);
         EXPECT_EQ(ws.phase(), 2);
         run(ws, 11'990_ms);
         EXPECT_EQ(ws.outcome(), TrialOutcome::None);
         run(ws, 12'010_ms);
       },
       TrialOutcome::NoTranslation},
      {"played",
       [&](WholeSentence& ws) {
         ws.user_activity(UserActivity::SpeechBegan, now);
         EXPECT_EQ(ws.phase(), 1);
         run(ws, 1_s, [&] { if (now >= 500_ms) ws.push(speech(240)); });
         ws.user_activity(UserActivity::SpeechEnded, now);
         run(ws, 1200_ms, [&] { ws.push(speech(240)); });
         ws.ask_end(now);
         run(ws, 1500_ms, [&] { ws.push(speech(240)); });
         run(ws, 2990_ms);  // translation quiet for 1.5 s at 2.99 s
         EXPECT_EQ(ws.phase(), 2);
         run(ws, 3_s);
         EXPECT_EQ(ws.phase(), 3);
         run(ws, 5_s);
       },
       TrialOutcome::Played},
  };
  for (const auto& c : cases) {
    now = Instant{};
    WholeSentence ws(SentenceConfig::standard(), SentenceKind::OnRequest);
    c.script(ws);
    EXPECT_EQ(ws.outcome(), c.outcome) << c.what;
    EXPECT_EQ(ws.state(), SentenceState::Waiting) << c.what;
    // An outcome waiting to be taken holds off a new sentence.
    ws.user_activity(UserActivity::SpeechBegan, now);
    EXPECT_EQ(ws.state(), SentenceState::Waiting) << c.what;
    EXPECT_EQ(ws.take_outcome(), c.outcome);
    EXPECT_EQ(ws.outcome(), TrialOutcome::None);
  }
}

TEST_F(SentenceTest, SwitchedOffWhilePlayingFadesItsLastFrame) {
  WholeSentence ws(SentenceConfig::standard(), SentenceKind::BySentence, now);
  run(ws, 1_s, [&] { ws.push(speech(240)); });
  ws.user_activity(UserActivity::SpeechEnded, now);
  run(ws, 2600_ms);
  ASSERT_EQ(ws.state(), SentenceState::PlayingBack);
  ASSERT_TRUE(ws.final_frame(now, out));
  EXPECT_NEAR(out[0], 8000.0f / 32768 * (1 - 1.0f / 480), 1e-3f);
  EXPECT_NEAR(out[239], 8000.0f / 32768 / 2, 1e-3f);
  EXPECT_EQ(out[479], 0.0f);
  WholeSentence idle(SentenceConfig::standard(), SentenceKind::BySentence);
  EXPECT_FALSE(idle.final_frame(now, out));
}

}  // namespace
}  // namespace quorel::core
