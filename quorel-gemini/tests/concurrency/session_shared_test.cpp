/*
 * Puts SessionShared and ModelSlot under real threads to check what must hold however the threads
 * interleave. In the first, one thread pushes events while another drains them, and many threads
 * ask for the same close. In the second, a waiter blocked on a fake clock is released by a mark or
 * by time. Checks on totals run after the threads are joined, when the counts are final.
 */
#include "quorel/gemini/session_shared.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quorel/gemini/model_slot.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::gemini {
namespace {

using core::SessionEvent;
using namespace base::literals;

// The task pushes while the engine reads: nothing is lost beyond the counted drops, usage only
// grows, and Ended comes once, last.
TEST(SessionSharedConcurrency, TaskPushesWhileTheEngineReads) {
  // Far fewer places than the 20,000 blocks, so a slow reader makes the queue drop audio.
  SessionShared shared(256);
  std::atomic<int> notified{0};
  shared.set_notifier([&] { notified.fetch_add(1, std::memory_order_relaxed); });
  constexpr int kBlocks = 20'000;

  std::thread task([&] {
    for (int i = 0; i < kBlocks; ++i) {
      shared.push(SessionEvent::Audio{{static_cast<std::int16_t>(i % 1000)}});
      if (i % 10 == 0) {
        shared.push(SessionEvent::Usage{static_cast<std::uint64_t>(i), 0});
        shared.push(SessionEvent::GoAway{base::Duration::from_secs(1000 - i % 7)});
      }
    }
    shared.mark_ended();
    shared.push(SessionEvent::Ended{core::ServiceFailure::Local});
  });

  std::uint64_t audio = 0;
  std::uint64_t last_usage = 0;
  bool ended = false;
  while (!ended) {
    auto e = shared.try_next();
    if (!e) {
      std::this_thread::yield();
      continue;
    }
    if (e->is<SessionEvent::Audio>()) ++audio;
    if (const auto* u = e->get_if<SessionEvent::Usage>()) {
      // A reader may miss intermediate totals, but must not see one go down.
      EXPECT_GE(u->prompt_tokens, last_usage);
      last_usage = u->prompt_tokens;
    }
    ended = e->is<SessionEvent::Ended>();
  }
  task.join();
  EXPECT_FALSE(shared.try_next());
  // Each block was either read or counted as dropped; a block lost silently or delivered twice
  // breaks the sum.
  EXPECT_EQ(audio + shared.dropped_audio(), static_cast<std::uint64_t>(kBlocks));
  // Usage is pushed for multiples of 10, the last being 19,990. It must arrive even if audio was
  // dropped.
  EXPECT_EQ(last_usage, static_cast<std::uint64_t>(kBlocks - 10));
  EXPECT_GE(notified.load(), 1);
}

TEST(SessionSharedConcurrency, OnlyTheFirstOfManyCloseRequestsWakes) {
  SessionShared shared(1);
  std::atomic<int> wakes{0};
  shared.close_notify().wait([&] { wakes.fetch_add(1); });
  std::vector<std::thread> closers;
  for (int i = 0; i < 8; ++i) closers.emplace_back([&] { shared.request_close(); });
  for (auto& t : closers) t.join();
  EXPECT_EQ(wakes.load(), 1);
  // The one wake went to the waiter, and the seven later requests must not leave a permit behind.
  EXPECT_FALSE(shared.close_notify().take_permit());
}

TEST(ModelSlotConcurrency, AMarkWakesTheWaiterAndATimeoutEndsTheWait) {
  testing::FakeClock clock;
  ModelSlot slot("models/a");

  bool marked = false;
  std::thread waiter([&] { marked = slot.wait_rejected(clock, 43'200_s); });
  // Waits until the thread is blocked, so that the mark really has to wake it.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  slot.mark_rejected("models/a");
  waiter.join();
  EXPECT_TRUE(marked);

  // Starts as true, so that the false below must come from the wait. It also shows that the first
  // mark does not carry over to a second wait.
  bool timed_out_mark = true;
  std::thread second([&] { timed_out_mark = slot.wait_rejected(clock, 60_s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  slot.mark_rejected("models/other");  // not the slot's name: no mark
  clock.advance(60_s);
  second.join();
  EXPECT_FALSE(timed_out_mark);
}

}  // namespace
}  // namespace quorel::gemini
