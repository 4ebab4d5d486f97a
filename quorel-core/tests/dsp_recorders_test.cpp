/*
 * Feeds made-up samples and levels to RecordingTap and EnvelopeTrace and compares what they hold
 * with results worked out by hand. The tap tests push blocks of 16-bit samples and read back the
 * stored chunks, which pins how pauses are cut, when the tap counts as full and how storage grows.
 * The trace tests record levels by time or frame number into 20 ms bins, then call take(), which
 * returns the span of bins changed since the last take. As take() also clears that state, the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quorel/core/metrics/envelope_trace.hpp"
#include "quorel/core/pipeline/recording_tap.hpp"

namespace quorel::core {
namespace {

using base::Instant;
using namespace base::literals;

// Expands (count, value) runs: {{100, 0}, {50, 1000}} gives 100 zeros followed by 50 samples of
// 1000.
std::vector<std::int16_t> samples(std::initializer_list<std::pair<std::size_t, std::int16_t>> runs) {
  std::vector<std::int16_t> v;
  for (const auto& [n, value] : runs) v.insert(v.end(), n, value);
  return v;
}

std::vector<std::int16_t> recorded(const RecordingTap& tap) {
  std::vector<std::int16_t> v;
  for (const auto& chunk : tap.chunks()) v.insert(v.end(), chunk.begin(), chunk.end());
  return v;
}

// Silence after the last speech sample is not stored: the final 1000 zeros of the short-pause case
// are missing from its result. The pause there spans two blocks and comes back as 500 zeros,
// though 300 of its samples were 3. The five -32 samples inside one block come back unchanged.
TEST(RecordingTap, KeepsSpeechAndShortensPauses) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::int16_t> kept;
  };
  const Case cases[] = {
      {"starts at the first speech sample", {samples({{100, 0}, {50, 1000}, {30, 5}})},
       samples({{50, 1000}})},
      {"2 s between phrases become 0.5 s",
       {samples({{10, 1000}}), samples({{48'000, 0}}), samples({{10, -1000}})},
       samples({{10, 1000}, {12'000, 0}, {10, -1000}})},
      {"a short pause is kept as it was",
       {samples({{10, 1000}, {300, 3}}), samples({{200, 0}, {10, 1000}, {1000, 0}})},
       samples({{10, 1000}, {500, 0}, {10, 1000}})},
      {"magnitude 32 is silence, 33 speech",
       {samples({{5, 32}, {1, 33}, {5, -32}, {1, -33}, {5, 32}})},
       samples({{1, 33}, {5, -32}, {1, -33}})},
      {"silence alone stores nothing", {samples({{24'000, 0}}), samples({{10, 32}})}, {}},
  };
  for (const auto& c : cases) {
    RecordingTap tap;
    for (const auto& b : c.blocks) tap.push(b);
    EXPECT_EQ(recorded(tap), c.kept) << c.what;
    EXPECT_EQ(tap.recorded(), c.kept.size()) << c.what;
    EXPECT_FALSE(tap.full()) << c.what;
  }
}

TEST(RecordingTap, FullOnlyWhenSpeechDidNotFit) {
  const auto limit = base::Duration::from_millis(10);  // 240 samples at 24 kHz
  {
    RecordingTap tap(limit);
    tap.push(samples({{240, 1000}}));
    EXPECT_FALSE(tap.full());  // everything fitted exactly
    tap.push(samples({{100, 0}}));
    EXPECT_FALSE(tap.full());  // silence never fills it
    tap.push(samples({{1, 1000}}));
    EXPECT_TRUE(tap.full());
    EXPECT_EQ(tap.recorded(), 240u);
  }
  {
    RecordingTap tap(limit);
    tap.push(samples({{200, 1000}}));
    tap.push(samples({{100, 0}, {10, 1000}}));  // the pause alone reaches the limit
    EXPECT_TRUE(tap.full());
    // Only 40 of the 100 pause samples fit after the 200 of speech, and the 10 speech samples
    // behind them are lost, which is what makes the tap full.
    EXPECT_EQ(recorded(tap), samples({{200, 1000}, {40, 0}}));
    tap.push(samples({{10, 1000}}));
    EXPECT_EQ(tap.recorded(), 240u);  // ignored once full
  }
}

// 25 pushes of one second make 600,000 samples: two chunks of 240,000 and one begun with 120,000.
// The default limit of 86,400,000 samples is one hour at 24 kHz.
TEST(RecordingTap, GrowsInTenSecondChunks) {
  RecordingTap tap;
  for (int i = 0; i < 25; ++i) tap.push(samples({{24'000, 1000}}));
  ASSERT_EQ(tap.chunks().size(), 3u);
  EXPECT_EQ(tap.chunks()[0].size(), 240'000u);
  EXPECT_EQ(tap.chunks()[1].size(), 240'000u);
  EXPECT_EQ(tap.chunks()[2].size(), 120'000u);
  EXPECT_EQ(tap.recorded(), 600'000u);
  EXPECT_EQ(tap.limit(), 86'400'000u);
  EXPECT_EQ(tap.take_chunks().size(), 3u);
  EXPECT_TRUE(tap.chunks().empty());
}

TEST(EnvelopeTrace, LevelBytes) {
  // The bytes fit a scale linear in decibels from -60 dB (0) to 0 dB (255): 0.1 is -20 dB, so 255
  // * 40 / 60 = 170.
  const std::pair<float, int> cases[] = {{1.0f, 255}, {2.0f, 255}, {0.001f, 0}, {0.1f, 170},
                                         {0.5f, 229}, {0.0f, 0},   {-1.0f, 0},  {NAN, 0}};
  for (const auto& [level, byte] : cases) EXPECT_EQ(level_byte(level), byte) << level;
}

TEST(EnvelopeTrace, BinsCombineByMaximumAndTakeWhatChanged) {
  EnvelopeTrace trace;
  EXPECT_FALSE(trace.take());
  trace.record_captured(1000_ms, 99, 0.1f);   // bin 50
  trace.record_captured(1010_ms, 100, 0.5f);  // bin 50 again: the larger stays
  trace.record_captured(1020_ms, 101, NAN);   // bin 51: not a number leaves the level
  // A sent level carries only a frame number; frame 100 was captured at 1010 ms, so the level
  // lands in bin 50.
  trace.record_sent(100, 1.0f);
  trace.record_played(1040_ms, 0.1f);  // bin 52
  auto batch = trace.take();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->first_bin, 50u);
  EXPECT_EQ(batch->captured, (std::vector<std::uint8_t>{229, 0, 0}));
  EXPECT_EQ(batch->sent, (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(batch->played, (std::vector<std::uint8_t>{0, 0, 170}));
  EXPECT_EQ(batch->gap, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_FALSE(trace.take());  // nothing changed since

  // A sent level that comes after 1024 further frames finds its slot reused.
  for (std::uint64_t f = 102; f <= 100 + 1024; ++f) trace.record_captured(Instant::from_millis(10 * f), f, 0.0f);
  // Drains the changes the loop made, so the last take() can only report what record_sent did.
  // Frame 1124 = 100 + 1024 took over the slot of frame 100.
  trace.take();
  trace.record_sent(100, 1.0f);
  EXPECT_FALSE(trace.take());
}

TEST(EnvelopeTrace, OlderThanTheWindowIsIgnored) {
  EnvelopeTrace trace;
  trace.record_played(Instant::from_millis(20 * 1000), 0.1f);  // bin 1000
  trace.record_played(Instant::from_millis(20 * 488), 0.1f);   // bin 488: 1000 - 512, too old
  trace.record_played(Instant::from_millis(20 * 489), 0.1f);   // bin 489: the window's oldest
  const auto batch = trace.take();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->first_bin, 489u);
  // Bins 489 to 1000 inclusive are 512 entries, with a level at both ends.
  EXPECT_EQ(batch->played.size(), 512u);
  EXPECT_EQ(batch->played.front(), 170);
  EXPECT_EQ(batch->played.back(), 170);
}

TEST(EnvelopeTrace, StallsMarkTheBinsTheyCovered) {
  EnvelopeTrace trace;
  // Sets the baseline, so that the next totals count as one new stall of 100 ms, or five bins.
  trace.record_stalls(0, 0);
  trace.record_played(1000_ms, 0.0f);
  trace.record_stalls(1, 100);  // 100 ms ending at 1 s: bins 45 to 49
  trace.record_stalls(1, 100);  // the same totals again: nothing new
  const auto batch = trace.take();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->first_bin, 45u);
  EXPECT_EQ(batch->gap, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 0}));

  EnvelopeTrace unseen;
  unseen.record_played(1000_ms, 0.0f);
  unseen.record_stalls(3, 500);  // the first totals seen are only a baseline
  const auto baseline = unseen.take();
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->gap, std::vector<std::uint8_t>{0});
  unseen.record_stalls(4, 400);  // a count that rose with a total that fell is no stall
  EXPECT_FALSE(unseen.take());
}

TEST(EnvelopeTrace, NothingAccumulatesWhileUnsubscribed) {
  EnvelopeTrace trace;
  trace.record_played(100_ms, 0.5f);
  // Drops the pending change in bin 5 (100 ms), so the batch starts at bin 10 (200 ms) and holds
  // that bin alone.
  trace.clear_changed();
  trace.record_played(200_ms, 0.5f);
  const auto batch = trace.take();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->first_bin, 10u);
  EXPECT_EQ(batch->played.size(), 1u);
}

}  // namespace
}  // namespace quorel::core
