/*
 * Drives a Downlink the way a playback loop would: 24 kHz 16-bit blocks are pushed in, then
 * 480-sample float frames are pulled at 48 kHz, one per step. The tests check both ends of that
 * path: which blocks the speech gate lets into the jitter buffer, and how route, volume and stop
 * ramps shape the frames that come out. Each test builds its own Downlink, while the fixture holds
 * the output frame that every step overwrites.
 */
#include "quorel/core/pipeline/downlink.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorel::core {
namespace {

std::vector<std::int16_t> block(std::size_t n, std::int16_t value) {
  return std::vector<std::int16_t>(n, value);
}

class DownlinkTest : public ::testing::Test {
 protected:
  std::array<float, kFrameSamples> out{};

  // Returns the levels of the last frame only, and `out` likewise holds just that frame, so a test
  // that checks a ramp steps one frame at a time.
  FrameLevels step(Downlink& d, int frames = 1) {
    FrameLevels last;
    for (int i = 0; i < frames; ++i) last = d.step(out);
    return last;
  }
  // Route the translation, with a steady 0.5 playing and every ramp done.
  void play_steady(Downlink& d) {
    d.set_route(OutputRoute::Translation);
    // 16384 / 32768 = 0.5. The 24'000 samples become 48'000 at 48 kHz, so the five steps use 50 ms
    // of the second, longer than the 20 ms route fade, and leave plenty to play.
    d.push(block(24'000, 16384));  // 1 s of 0.5
    step(d, 5);
    ASSERT_NEAR(out[0], 0.5f, 1e-5f);
    ASSERT_NEAR(out[479], 0.5f, 1e-5f);
  }
};

TEST_F(DownlinkTest, SpeechIsAboveTheThreshold) {
  struct Case {
    std::int16_t loudest;
    bool speech;
  };
  // The absolute value has to exceed 32. -32768 is the extreme case, as its magnitude does not fit
  // in 16 bits.
  const Case cases[] = {{32, false}, {-32, false}, {33, true}, {-33, true}, {-32768, true}};
  for (const auto& c : cases) {
    Downlink d(DownlinkConfig::standard(), false);
    auto b = block(100, 0);
    b[50] = c.loudest;
    EXPECT_EQ(d.push(b), c.speech) << c.loudest;
    EXPECT_EQ(d.dropped_blocks(), c.speech ? 0u : 1u);  // silence before speech never plays
  }
}

TEST_F(DownlinkTest, KeepsOneSecondOfSilenceAfterSpeech) {
  Downlink d(DownlinkConfig::standard(), false);
  EXPECT_FALSE(d.push(block(240, 5)));
  EXPECT_EQ(d.dropped_blocks(), 1u);
  EXPECT_EQ(d.jitter().buffered(), 0u);
  EXPECT_TRUE(d.push(block(240, 1000)));
  for (int i = 0; i < 10; ++i) d.push(block(2400, 0));  // the 10th reaches 1 s and is kept
  // Buffered samples are counted at 48 kHz, hence twice the 24 kHz input; the first, dropped block
  // is not among them.
  EXPECT_EQ(d.jitter().buffered(), 2u * (240 + 24'000));
  EXPECT_FALSE(d.speech_seen());
  d.push(block(2400, 0));
  EXPECT_EQ(d.dropped_blocks(), 2u);
  EXPECT_EQ(d.jitter().buffered(), 2u * (240 + 24'000));

  // A new reply ends the utterance under way: its silence goes.
  d.push(block(240, 1000));
  // Without the reset this silence would be kept, since speech came just before it.
  d.reset_utterance();
  d.push(block(240, 0));
  EXPECT_EQ(d.dropped_blocks(), 3u);
}

TEST_F(DownlinkTest, RouteChangesFadeOverTwentyMilliseconds) {
  Downlink d(DownlinkConfig::standard(), false);
  play_steady(d);
  d.set_route(OutputRoute::Silence);
  step(d);
  // The gain moves from the first sample on, by 1/960 per sample, so one 480-sample frame ends at
  // half gain: 0.5 * 0.5 = 0.25.
  EXPECT_NEAR(out[0], 0.5f * (1 - 1.0f / 960), 1e-5f);
  EXPECT_NEAR(out[479], 0.25f, 1e-5f);
  step(d);
  EXPECT_NEAR(out[479], 0.0f, 1e-6f);
  d.set_route(OutputRoute::Silence);  // the same route again: no ramp
  EXPECT_EQ(step(d).peak, 0.0f);
  EXPECT_EQ(d.route(), OutputRoute::Silence);
}

TEST_F(DownlinkTest, CapturedSoundIsMixedOnlyWhereAllowed) {
  struct Case {
    bool inbound;
    bool mute;
    float expected;
  };
  const Case cases[] = {
      {false, false, 0.8f},  // outbound "original": the user's own sound
      {false, true, 0.0f},   // outbound with the captured sound muted
      {true, false, 0.0f},   // inbound "original" is silence
  };
  const std::vector<float> captured(kFrameSamples, 0.8f);
  for (const auto& c : cases) {
    Downlink d(DownlinkConfig::standard(), c.inbound);
    d.set_mute_captured(c.mute);
    d.set_captured_frame(captured);
    // No route is set here, so this shows the starting route, at full level from the first frame.
    const auto levels = step(d);
    EXPECT_FLOAT_EQ(levels.peak, c.expected);
    EXPECT_FLOAT_EQ(out[300], c.expected);
  }
}

TEST_F(DownlinkTest, TranslationVolumeScalesOnlyTheInbound) {
  Downlink inbound(DownlinkConfig::standard(), true);
  play_steady(inbound);
  inbound.set_translation_volume(50);
  step(inbound);
  // The gain is then 0.75, midway from 1 to 0.5, and 0.5 * 0.75 = 0.375.
  EXPECT_NEAR(out[479], 0.375f, 1e-5f);  // half-way through the 20 ms ramp
  step(inbound);
  EXPECT_NEAR(out[479], 0.25f, 1e-5f);
  EXPECT_NEAR(step(inbound).peak, 0.25f, 1e-5f);

  Downlink outbound(DownlinkConfig::standard(), false, 50);
  // The helper still expects 0.5, so the volume of 50 given at construction must have no effect on
  // an outbound downlink.
  play_steady(outbound);
}

TEST_F(DownlinkTest, TranslationLevelLeavesOutTheCapturedSound) {
  Downlink d(DownlinkConfig::standard(), false);
  const std::vector<float> captured(kFrameSamples, 0.8f);
  d.push(block(24'000, 16384));
  for (int i = 0; i < 5; ++i) {
    d.set_captured_frame(captured);
    step(d);
  }
  d.set_captured_frame(captured);
  const auto original = step(d);
  EXPECT_FLOAT_EQ(original.peak, 0.8f);
  EXPECT_EQ(original.translation_level, 0.0f);  // the translation is not heard
  // The translation is consumed even while unheard, so a later route change joins it at its
  // current position.
  EXPECT_EQ(original.delivered, 480u);

  d.set_route(OutputRoute::Translation);
  d.set_captured_frame(captured);
  const auto crossfade = step(d);
  EXPECT_NEAR(crossfade.translation_level, 0.5f * 0.5f, 1e-4f);  // gain at the frame's end
  step(d);
  const auto translation = step(d);
  EXPECT_NEAR(translation.translation_level, 0.5f, 1e-5f);
  EXPECT_NEAR(translation.rms, 0.5f, 1e-5f);
}

TEST_F(DownlinkTest, StopFadesTenMillisecondsAndStartsOver) {
  Downlink d(DownlinkConfig::standard(), false);
  play_steady(d);
  d.stop();
  const auto last = step(d);
  // The 10 ms fade is itself one delivered frame; only the next step finds nothing left.
  EXPECT_EQ(last.delivered, 480u);
  EXPECT_NEAR(out[0], 0.5f, 1e-2f);
  EXPECT_EQ(out[479], 0.0f);
  EXPECT_EQ(step(d).delivered, 0u);
  EXPECT_FALSE(d.speech_seen());
  EXPECT_FALSE(d.push(block(240, 0)));  // silence before the next speech is dropped again
}

}  // namespace
}  // namespace quorel::core
