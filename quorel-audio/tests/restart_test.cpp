/*
 * Checks the retry delays and both limits of a restart series, with times passed in as plain
 * values.
 */
#include "quorel/audio/restart.hpp"

#include <gtest/gtest.h>

namespace quorel::audio {
namespace {

using namespace base::literals;

TEST(RestartSeriesTest, BackOffDoublesFrom250msUpTo5s) {
  RestartSeries s;
  const base::Duration expected[] = {250_ms, 500_ms, 1_s, 2_s, 4_s, 5_s, 5_s, 5_s};
  for (const auto d : expected) EXPECT_EQ(s.on_failure(0_s), d);
}

TEST(RestartSeriesTest, GivesUpAtTheTwentiethFailureOrSixtySecondsAfterTheFirst) {
  RestartSeries count;
  // A constant time keeps the sixty-second limit out of this count.
  for (int i = 1; i <= 19; ++i) EXPECT_TRUE(count.on_failure(1_s)) << i;
  EXPECT_FALSE(count.on_failure(1_s));

  RestartSeries time;
  EXPECT_TRUE(time.on_failure(100_s));
  EXPECT_TRUE(time.on_failure(100_s + 59_s + 999_ms));
  EXPECT_FALSE(time.on_failure(160_s));

  RestartSeries reset;
  for (int i = 0; i < 10; ++i) reset.on_failure(0_s);
  reset.reset();
  // Without the reset, 70 s would be past the limit counted from 0 s.
  EXPECT_EQ(reset.on_failure(70_s), 250_ms);
}

}  // namespace
}  // namespace quorel::audio
