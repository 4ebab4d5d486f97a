// The uplink's pieces on their own: the chunker and its send queue, the sent levels, and the
// compensation of a lowered application's volume.

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "quorel/core/audio/chunker.hpp"
#include "quorel/core/pipeline/app_volume_compensator.hpp"
#include "quorel/core/pipeline/send_queue.hpp"
#include "quorel/core/pipeline/sent_levels.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

std::vector<std::int16_t> ramp(std::size_t n, std::int16_t first = 1) {
  std::vector<std::int16_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(UplinkChunker, CutsWholeChunksWithRunningPositions) {
  SendQueue queue(5_s);
  Chunker chunker;
  chunker.add(ramp(1000), 7'000, queue);
  EXPECT_TRUE(queue.empty());
  // A later start is ignored while a chunk is partly filled: positions run on.
  chunker.add(ramp(2500, 1001), 99'999, queue);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.at(0).start, 7'000u);
  EXPECT_EQ(queue.at(1).start, 8'600u);
  EXPECT_EQ(queue.at(1).samples[0], 1601);
  EXPECT_EQ(chunker.start(), 10'200u);
  EXPECT_EQ(chunker.fill(), 300u);

  chunker.flush(queue);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.at(2).start, 10'200u);
  EXPECT_EQ(queue.at(2).valid, 300u);
  EXPECT_EQ(queue.at(2).samples[299], 3500);
  EXPECT_EQ(queue.at(2).samples[300], 0) << "padded with zeros";
  chunker.flush(queue);
  EXPECT_EQ(queue.size(), 3u) << "an empty chunk is not pushed";
  // An empty chunk takes the start it is given.
  chunker.add(ramp(10), 20'000, queue);
  EXPECT_EQ(chunker.start(), 20'000u);
}

TEST(UplinkSendQueue, FullQueueDropsItsOldestAndCountsIt) {
  SendQueue queue(250_ms);  // two chunks
  EXPECT_EQ(queue.capacity(), 2u);
  EXPECT_EQ(SendQueue(10_ms).capacity(), 1u) << "at least one chunk";
  std::array<std::int16_t, kChunkSamples> chunk{};
  for (std::uint64_t i = 0; i < 3; ++i) queue.push(chunk, i * kChunkSamples, kChunkSamples);
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.overflow(), 1u);
  EXPECT_EQ(queue.front().start, kChunkSamples);
  queue.pop();
  queue.pop();
  queue.pop();  // popping an empty queue does nothing
  EXPECT_TRUE(queue.empty());
}

TEST(UplinkSentLevels, OnePointPerCapturedFrameMergedByTheLargerPeak) {
  SentLevels levels;
  std::vector<std::int16_t> s(300, 100);
  s[50] = -16'384;  // frame 10 (positions 1,600..1,759)
  s[250] = 8'192;   // frame 11
  levels.record(s, 1'550);
  ASSERT_EQ(levels.points().size(), 3u);
  EXPECT_EQ(levels.points()[0].frame, 9u);
  EXPECT_FLOAT_EQ(levels.points()[0].peak, 100.0f / 32768.0f);
  EXPECT_EQ(levels.points()[1].frame, 10u);
  EXPECT_FLOAT_EQ(levels.points()[1].peak, 0.5f);
  EXPECT_EQ(levels.points()[2].frame, 11u);
  EXPECT_FLOAT_EQ(levels.points()[2].peak, 0.25f);
  // The next chunk continues frame 11 with a louder sample: it merges into the last point.
  levels.record(std::vector<std::int16_t>(10, -32'768), 1'850);
  ASSERT_EQ(levels.points().size(), 3u);
  EXPECT_FLOAT_EQ(levels.points()[2].peak, 1.0f);

  levels.clear();
  for (std::uint64_t f = 0; f < 300; ++f) levels.record(std::vector<std::int16_t>(160, 1), f * 160);
  EXPECT_EQ(levels.points().size(), SentLevels::kMaxPoints) << "points beyond 256 are lost";
  EXPECT_EQ(levels.points().back().frame, 255u);
}

std::array<float, kFrameSamples> constant_frame(float v) {
  std::array<float, kFrameSamples> f{};
  f.fill(v);
  return f;
}

TEST(UplinkAppVolume, QuarterVolumeIsRaisedFourTimesOverTwentyMilliseconds) {
  AppVolumeCompensator c;
  c.add_point(1_s, 0.25f);
  auto frame = constant_frame(0.1f);
  c.process(frame, 1_s);
  EXPECT_NEAR(frame[0], 0.1f * (1.0f + 3.0f / 960.0f), 1e-6f) << "the ramp begins at once";
  EXPECT_LT(frame[479], 0.3f);
  frame = constant_frame(0.1f);
  c.process(frame, 1_s + 10_ms);
  EXPECT_FLOAT_EQ(frame[479], 0.4f) << "960 samples later the gain is exactly 4";
  EXPECT_FLOAT_EQ(c.gain(), 4.0f);
}

TEST(UplinkAppVolume, LoudFramesAreLimitedAtTheCeiling) {
  AppVolumeCompensator c;
  c.add_point(0_s, 0.25f);
  // 0.5 x 4 would clip: the target falls to 0.98 / 0.5 and the ramp goes there.
  for (int k = 0; k < 3; ++k) {
    auto frame = constant_frame(0.5f);
    c.process(frame, base::Duration::from_millis(10u * static_cast<unsigned>(k)));
    for (float x : frame) ASSERT_LE(x, 0.98f + 1e-6f);
  }
  EXPECT_FLOAT_EQ(c.target(), 0.98f / 0.5f);
  // A frame already above the ceiling is left as it is, never made louder.
  auto hot = constant_frame(0.99f);
  c.process(hot, 40_ms);
  for (float x : hot) ASSERT_LE(x, 0.99f + 1e-6f);
}

TEST(UplinkAppVolume, FollowsTheGainInForceAtTheCaptureTime) {
  AppVolumeCompensator c;
  c.add_point(100_ms, 0.5f);
  auto before = constant_frame(0.1f);
  c.process(before, 90_ms);
  EXPECT_FLOAT_EQ(before[479], 0.1f) << "captured before the change";
  EXPECT_FLOAT_EQ(c.target(), 1.0f);
  auto after = constant_frame(0.1f);
  c.process(after, 100_ms);
  EXPECT_FLOAT_EQ(c.target(), 2.0f);

  // Below 1 % the application counts as at 1 %; a reset ends all compensation.
  c.add_point(200_ms, 0.0f);
  auto quiet = constant_frame(0.001f);
  c.process(quiet, 200_ms);
  EXPECT_FLOAT_EQ(c.target(), 100.0f);
  c.reset();
  auto plain = constant_frame(0.2f);
  c.process(plain, 300_ms);
  EXPECT_FLOAT_EQ(plain[0], 0.2f);
  EXPECT_EQ(c.points(), 0u);
}

TEST(UplinkAppVolume, TimelineKeepsSixtyFourChangesAndSkipsRepeats) {
  AppVolumeCompensator c;
  c.add_point(0_s, 1.0f);
  EXPECT_EQ(c.points(), 0u) << "full volume on an empty timeline is no change";
  for (int k = 0; k < 70; ++k) c.add_point(base::Duration::from_millis(static_cast<unsigned>(k)), 0.2f + 0.01f * static_cast<float>(k % 2));
  EXPECT_EQ(c.points(), AppVolumeCompensator::kMaxPoints);
  c.add_point(1_s, 0.21f);
  EXPECT_EQ(c.points(), AppVolumeCompensator::kMaxPoints) << "the newest gain again";
}

}  // namespace
}  // namespace quorel::core
