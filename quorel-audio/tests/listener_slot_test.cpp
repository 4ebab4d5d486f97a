/*
 * Checks which callback a slot calls after replacement, under a held lock and after poisoning.
 * Counting listeners make each call visible, and an accessor reaches the slot's mutex to set up
 * the two lock states.
 */
#include "quorel/audio/listener_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quorel::audio {

struct ListenerSlotTestAccess {
  static void poison(ListenerSlot& s) {
    try {
      // The guard must still be alive at the throw, so that unwinding releases it and marks the
      // mutex as poisoned.
      auto guard = s.mutex_.lock();
      throw std::runtime_error("panic under the lock");
    } catch (const std::runtime_error&) {
    }
  }
  // Holds the slot's lock while `f` runs.
  template <class F>
  static void while_held(ListenerSlot& s, F f) {
    auto guard = s.mutex_.lock();
    f();
  }
};

namespace {

// Captures the counter by reference, so tests declare it before the slot.
core::Listener counting(std::atomic<int>& n) {
  return std::make_shared<const std::function<void()>>([&n] { ++n; });
}

TEST(ListenerSlotTest, ReplaceKeepsOnlyTheNewestListener) {
  std::atomic<int> first{0}, second{0};
  ListenerSlot slot;
  slot.try_notify();  // empty: nothing to call
  slot.replace(counting(first));
  slot.replace(counting(second));
  slot.notify();
  slot.try_notify();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
}

TEST(ListenerSlotTest, TryNotifySkipsWhileTheLockIsHeld) {
  std::atomic<int> n{0};
  ListenerSlot slot(counting(n));
  ListenerSlotTestAccess::while_held(slot, [&] { slot.try_notify(); });
  EXPECT_EQ(n, 0);
  slot.try_notify();
  EXPECT_EQ(n, 1);
}

TEST(ListenerSlotTest, APoisonedSlotKeepsItsOldListenerAndCallsNothing) {
  std::atomic<int> old_calls{0}, new_calls{0};
  ListenerSlot slot(counting(old_calls));
  ListenerSlotTestAccess::poison(slot);
  core::Listener fresh = counting(new_calls);
  slot.replace(fresh);
  // A copy kept by the slot would make this 2.
  EXPECT_EQ(fresh.use_count(), 1);  // the new one was dropped
  slot.notify();
  slot.try_notify();
  EXPECT_EQ(old_calls + new_calls, 0);
}

}  // namespace
}  // namespace quorel::audio
