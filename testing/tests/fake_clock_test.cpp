/*
 * Checks that a thread sleeping on the fake clock until 100 ms still waits at 99 ms and wakes at
 * 100 ms.
 */
#include "quorel/testing/fake_clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorel::testing {
namespace {

using namespace base::literals;

TEST(FakeClock, SleepEndsExactlyWhenTheTimeIsReached) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_until(100_ms);
    woke = true;
  });
  // Makes sure the sleeper is waiting before time moves.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(99_ms);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_FALSE(woke);
  clock.advance(1_ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.elapsed(), 100_ms);
}

}  // namespace
}  // namespace quorel::testing
