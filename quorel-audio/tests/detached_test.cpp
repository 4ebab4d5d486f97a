/*
 * Checks the registry of threads that were set aside while still running. An entry ties a key to a
 * shared flag, and wait_for_detached holds a caller back until the flag is set, the entry is 30 s
 * old or 5 s have passed; just the last gives false. The waits run on the virtual clock, so a test
 * moves time while another thread waits.
 */
#include "quorel/audio/detached.hpp"

#include "audio_world.hpp"

namespace quorel::audio {

struct DetachedRegistryTestAccess {
  // A panic while the registry's lock is held, as a failed allocation inside it would be.
  static void poison(DetachedRegistry& r) {
    // The exception unwinds through the held guard, which is what marks the mutex as poisoned; it
    // is caught here so that the test can go on.
    try {
      auto guard = r.mutex_.lock();
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
  }
  static std::size_t size(DetachedRegistry& r) { return r.entries_.size(); }
};

namespace testing {
namespace {

class DetachedTest : public AudioWorld {
 protected:
  DetachedRegistry registry{clock};
  // False means the thread is still running and true that it has finished, the reverse of what the
  // name suggests.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(DetachedTest, AStillRunningThreadBlocksItsKeyForFiveSeconds) {
  registry.register_detached("capture:a", running);
  const base::Instant start = clock->elapsed();
  EXPECT_FALSE(driven([&] { return registry.wait_for_detached("capture:a"); }));
  EXPECT_EQ(clock->elapsed() - start, 5_s);
  EXPECT_TRUE(registry.wait_for_detached("capture:b"));  // other keys do not wait
}

TEST_F(DetachedTest, AFinishedThreadStopsBlockingAtTheNextLook) {
  registry.register_detached("capture:a", running);
  auto waiting =
      std::async(std::launch::async, [&] { return registry.wait_for_detached("capture:a"); });
  // Makes sure that the waiter has already found the flag unset and gone to sleep before the flag
  // changes.
  ASSERT_TRUE(clock->step());
  running->store(true);
  ASSERT_TRUE(drive_until(
      [&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(waiting.get());
  EXPECT_LE(clock->elapsed(), 40_ms);
}

TEST_F(DetachedTest, AnEntryThirtySecondsOldNoLongerBlocks) {
  registry.register_detached("capture:a", running);
  clock->advance(29_s);
  // The thread still runs, but its entry expires during the wait.
  EXPECT_TRUE(driven([&] { return registry.wait_for_detached("capture:a"); }));
  // The entry runs out 1 s into the wait (29 + 1 = 30), well before the 5 s limit, and is removed
  // as well.
  EXPECT_EQ(clock->elapsed(), 30_s);
  EXPECT_EQ(DetachedRegistryTestAccess::size(registry), 0u);
}

// The registry gives up blocking instead of failing: the wait succeeds although the thread still
// runs, and "capture:b" is not added, so the size stays 1.
TEST_F(DetachedTest, APoisonedRegistryBlocksNothingAndRecordsNothing) {
  registry.register_detached("capture:a", running);
  DetachedRegistryTestAccess::poison(registry);
  EXPECT_TRUE(registry.wait_for_detached("capture:a"));
  registry.register_detached("capture:b", running);
  EXPECT_EQ(DetachedRegistryTestAccess::size(registry), 1u);
}

}  // namespace
}  // namespace testing
}  // namespace quorel::audio
