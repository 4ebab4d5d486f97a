#include "quorel/core/audio/jitter_buffer.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "quorel/core/audio/samples.hpp"

namespace quorel::core {
namespace {

constexpr std::uint64_t kMs = 48;  // samples per millisecond

class JitterTest : public ::testing::Test {
 protected:
  JitterBuffer jb{JitterConfig::standard()};
  std::vector<float> frame = std::vector<float>(kFrameSamples);

  void write(std::uint64_t n, bool speech = true, float value = 0.5f) {
    const std::vector<float> block(n, value);
    jb.write(block, speech);
  }
  // Reads `frames` frames; returns the samples delivered.
  std::uint64_t read(std::uint64_t frames) {
    std::uint64_t delivered = 0;
    for (std::uint64_t i = 0; i < frames; ++i) delivered += jb.read(frame);
    return delivered;
  }
  // Frames read until one delivers something (that frame included).
  std::uint64_t frames_until_playing(std::uint64_t limit = 10'000) {
    for (std::uint64_t i = 1; i <= limit; ++i) {
      if (jb.read(frame) > 0) return i;
    }
    return 0;
  }
  void drain() {
    while (jb.buffered() > 0) jb.read(frame);
  }
};

TEST_F(JitterTest, StartsAtItsLevelOrAfterItsWait) {
  struct Case {
    std::uint64_t written;
    std::uint64_t frames_to_start;
  };
  const Case cases[] = {
      {14'400, 1},     // 300 ms: at once
      {14'399, 36},    // one short: after 350 ms of reads (35 frames) of waiting
      {100 * kMs, 36}, // 100 ms that nothing follows
      {1, 36},
  };
  for (const auto& c : cases) {
    JitterBuffer fresh(JitterConfig::standard());
    std::swap(jb, fresh);
    write(c.written);
    EXPECT_EQ(frames_until_playing(), c.frames_to_start) << c.written;
  }
  // The wait counts only while something is buffered.
  JitterBuffer fresh(JitterConfig::standard());
  std::swap(jb, fresh);
  EXPECT_EQ(read(100), 0u);
  write(100 * kMs);
  EXPECT_EQ(frames_until_playing(), 36u);
}

TEST_F(JitterTest, FadesInAtTheStartAndOutWhenRunningDry) {
  write(14'400);
  ASSERT_EQ(jb.read(frame), 480u);
  EXPECT_FLOAT_EQ(frame[0], 0.5f / 240);  // 5 ms fade-in from silence
  EXPECT_NEAR(frame[119], 0.25f, 1e-6f);
  EXPECT_FLOAT_EQ(frame[239], 0.5f);
  EXPECT_FLOAT_EQ(frame[479], 0.5f);
  read(28);
  write(100);  // the buffer now ends 580 samples ahead, in the middle of a frame
  ASSERT_EQ(jb.read(frame), 480u);
  ASSERT_EQ(jb.read(frame), 100u);
  // The last 100 samples fade out by k / 101, k counting down to 1, then silence.
  EXPECT_FLOAT_EQ(frame[0], 0.5f * 100 / 101);
  EXPECT_FLOAT_EQ(frame[99], 0.5f / 101);
  EXPECT_EQ(frame[100], 0.0f);
  EXPECT_FALSE(jb.is_playing());
  EXPECT_EQ(jb.profile(), JitterProfile::Rebuffer);  // ran dry in the middle of speech
  EXPECT_EQ(jb.gap(), 380u);
}

TEST_F(JitterTest, StallInSpeechIsMeasuredUntilPlaybackResumes) {
  struct Case {
    std::uint64_t silent_ms;  // reads without any audio after running dry
    std::uint64_t pushed_ms;  // new speech written at once
    std::uint64_t counted;
    std::uint64_t total_ms;
  };
  const Case cases[] = {
      {500, 150, 1, 500},   // starts at once at the rebuffer level
      {500, 300, 1, 500},
      {500, 100, 1, 700},   // plus the 200 ms rebuffer wait
      {2000, 150, 1, 2000}, // arrival exactly 2 s after the stall
      {2010, 150, 0, 0},    // too late: a new utterance, not a stall
      {3000, 150, 0, 0},
  };
  for (const auto& c : cases) {
    JitterBuffer fresh(JitterConfig::standard());
    std::swap(jb, fresh);
    write(14'400);
    drain();  // runs dry exactly at a frame's end
    read(c.silent_ms / 10);
    write(c.pushed_ms * kMs);
    frames_until_playing();
    EXPECT_EQ(jb.rebuffer_count(), c.counted) << c.silent_ms << " + " << c.pushed_ms;
    EXPECT_EQ(jb.rebuffer_total_ms(), c.total_ms) << c.silent_ms << " + " << c.pushed_ms;
    EXPECT_FALSE(jb.gap());
  }
}

TEST_F(JitterTest, RunningDryAfterTrailingSilenceIsNoStall) {
  write(14'000);
  write(400, false);
  drain();
  EXPECT_EQ(jb.profile(), JitterProfile::Normal);
  EXPECT_FALSE(jb.gap());
  read(50);
  write(14'400);
  frames_until_playing();
  EXPECT_EQ(jb.rebuffer_count(), 0u);
}

TEST_F(JitterTest, StallsCloseTogetherRaiseTheStartLevelUntilAQuietMinute) {
  const std::uint64_t extras[] = {0, 4800, 9600, 14'400, 14'400};
  write(30'000);
  drain();
  for (const auto extra : extras) {
    read(10);  // 100 ms stalls, each within 10 s of the one before
    write(30'000);
    frames_until_playing();
    EXPECT_EQ(jb.extra(), extra);
    drain();
  }
  EXPECT_EQ(jb.rebuffer_count(), 5u);
  // With 300 ms extra, 600 ms are needed to start without waiting.
  read(300);  // profile back to normal
  write(599 * kMs, false);
  EXPECT_EQ(jb.read(frame), 0u);
  write(kMs, false);
  EXPECT_EQ(jb.read(frame), 480u);
  drain();
  // The first read 60 s after the last measured stall drops the extra.
  read(6000);
  EXPECT_EQ(jb.extra(), 0u);
}

TEST_F(JitterTest, StopWhilePlayingFadesTenMilliseconds) {
  write(2 * 48'000);
  read(10);
  jb.stop();
  EXPECT_EQ(jb.buffered(), 480u);
  ASSERT_EQ(jb.read(frame), 480u);
  EXPECT_FLOAT_EQ(frame[0], 0.5f * (1.0f - 1.0f / 480));
  EXPECT_NEAR(frame[239], 0.25f, 1e-5f);
  EXPECT_EQ(frame[479], 0.0f);
  EXPECT_FALSE(jb.is_playing());
  EXPECT_EQ(jb.buffered(), 0u);
  EXPECT_EQ(jb.rebuffer_count(), 0u);
  EXPECT_EQ(jb.profile(), JitterProfile::Normal);  // a stop is not a stall
  // The next start fades in again from silence.
  write(14'400);
  ASSERT_EQ(jb.read(frame), 480u);
  EXPECT_FLOAT_EQ(frame[0], 0.5f / 240);
}

TEST_F(JitterTest, StopWhileIdleEmptiesAtOnce) {
  write(100 * kMs);
  jb.stop();
  EXPECT_EQ(jb.buffered(), 0u);
  EXPECT_EQ(read(50), 0u);
}

TEST_F(JitterTest, AudioWrittenDuringTheStopFadeStartsAfresh) {
  write(2 * 48'000);
  read(1);
  jb.stop();
  write(14'400);
  ASSERT_EQ(jb.read(frame), 480u);  // the faded 10 ms
  EXPECT_FALSE(jb.is_playing());
  EXPECT_EQ(jb.buffered(), 14'400u);
  ASSERT_EQ(jb.read(frame), 480u);
  EXPECT_FLOAT_EQ(frame[0], 0.5f / 240);
}

TEST_F(JitterTest, FullBufferDropsTheNewest) {
  write(1'440'000);
  write(1000);
  EXPECT_EQ(jb.buffered(), 1'440'000u);
  EXPECT_EQ(jb.dropped(), 1000u);
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A call plays its turns through the 30 s buffer one after the other; what it keeps in memory is
// what one turn needed, not the whole buffer.
TEST(JitterMemory, TurnsPlayedOneAfterTheOtherReuseTheSamePages) {
  // A buffer this size gets pages of its own, untouched until written (the sanitizers' allocators
  // map every large block afresh anyway).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const std::uint64_t before = resident_bytes();
  JitterBuffer jb(JitterConfig::standard());
  std::vector<float> turn(2'000 * kMs, 0.25f), frame(kFrameSamples);
  for (int i = 0; i < 30; ++i) {  // a minute of speech in 2 s turns
    jb.write(turn, true);
    std::uint64_t played = 0;
    while (jb.buffered() > 0) played += jb.read(frame);
    ASSERT_EQ(played, turn.size());
  }
  const std::uint64_t after = resident_bytes();
  const std::uint64_t grown = after > before ? after - before : 0;
  const std::uint64_t whole = 30'000 * kMs * sizeof(float);
  EXPECT_LT(grown, whole / 2) << "of " << whole;
}

}  // namespace
}  // namespace quorel::core
