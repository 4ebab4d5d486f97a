// Many threads post, wait and emit while the loop decides to exit: every waiter returns (run or
// refused), nothing runs after Exit, and nothing races.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quorel/shell/testing/shell_world.hpp"

namespace quorel::shell {
namespace {

TEST(LoopConcurrency, WaitersFromManyThreadsAllReturnAcrossTheExit) {
  testing::ShellWorld w;
  std::atomic<bool> exited{false};
  std::atomic<int> ran_after_exit{0};
  ASSERT_TRUE(w.start(testing::context_granting({}), [&](AppHandle&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::Exit) exited = true;
  }));
  ASSERT_TRUE(w.h().create_window(testing::window_options("main")));
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        (void)w.h().post_and_wait([&] {
          if (exited) ++ran_after_exit;
        });
        (void)w.h().emit("engine:event", "null");
        if (t == 0 && i == 100) w.h().exit(0);
      }
      ++done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 6);
  EXPECT_EQ(w.join(), 0);
  EXPECT_EQ(ran_after_exit.load(), 0);
}

}  // namespace
}  // namespace quorel::shell
