#include "quorel/base/time.hpp"

#include <gtest/gtest.h>

namespace quorel::base {
namespace {

using namespace literals;

TEST(Duration, NormalisesNanosAndSaturates) {
  EXPECT_EQ(Duration(1, 2'500'000'000u), Duration(3, 500'000'000u));
  EXPECT_EQ(Duration(UINT64_MAX, 2'000'000'000u), Duration::max());
  EXPECT_EQ(Duration::max() + 1_ns, Duration::max());
  EXPECT_EQ(Duration(UINT64_MAX, 999'999'998u) + 1_ns, Duration::max());
  EXPECT_EQ(Duration(1, 600'000'000u) + Duration(0, 600'000'000u), Duration(2, 200'000'000u));
}

TEST(Duration, NegativeDifferenceIsZero) {
  EXPECT_EQ(1_s - 2_s, Duration::zero());
  EXPECT_EQ(Duration(2, 100) - Duration(1, 200), Duration(0, 999'999'900u));
  EXPECT_EQ(since(5_ms, 7_ms), Duration::zero());
}

TEST(Duration, CheckedAddGivesNeverWhenItDoesNotFit) {
  EXPECT_EQ(checked_add(Instant(10_s), 5_s), OptInstant(15_s));
  EXPECT_FALSE(checked_add(Duration::max(), 1_ns).has_value());
  EXPECT_FALSE(checked_add(Duration(UINT64_MAX, 500'000'000u), Duration(0, 500'000'000u)));
  EXPECT_EQ(checked_add(Duration(UINT64_MAX, 0), Duration(0, 999'999'999u)), Duration::max());
  EXPECT_FALSE(checked_add(OptInstant{}, 1_s).has_value());
  EXPECT_FALSE(reached(OptInstant{}, Duration::max()));
  EXPECT_TRUE(reached(OptInstant(3_s), 3_s));
}

TEST(Duration, UnitsAndMultiplication) {
  EXPECT_EQ(Duration::from_millis(1500), Duration(1, 500'000'000u));
  EXPECT_EQ(Duration(1, 999'999).as_millis(), 1000u);
  EXPECT_EQ(Duration::max().as_nanos(), UINT64_MAX);
  EXPECT_EQ((500_ms).saturating_mul(3), 1500_ms);
  EXPECT_EQ((1_s).saturating_mul(UINT64_MAX), Duration::from_secs(UINT64_MAX));
  EXPECT_EQ((2_s).saturating_mul(UINT64_MAX), Duration::max());
  EXPECT_EQ((7_s).saturating_mul(0), Duration::zero());
}

}  // namespace
}  // namespace quorel::base
