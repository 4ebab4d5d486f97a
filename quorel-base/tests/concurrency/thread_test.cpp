#include "quorel/base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "quorel/base/panic.hpp"

namespace quorel::base {
namespace {

TEST(Thread, FullNameInsideAndCutNameForTheSystem) {
  std::string inside, system;
  auto t = spawn("quorel-device-watch", kStack2MiB, [&] {
    inside = std::string(current_thread_name());
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    system = buf;
  });
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name(), "quorel-device-watch");
  EXPECT_TRUE(t->join());
  EXPECT_EQ(inside, "quorel-device-watch");
  EXPECT_EQ(system, "quorel-device-w");
}

TEST(Thread, StackSizeIsHonoured) {
  std::size_t size = 0;
  auto t = spawn("quorel-stack", kStack8MiB, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_GE(size, kStack8MiB);
}

TEST(Thread, PanicIsReportedOnceAndJoinTellsIt) {
  std::atomic<int> reports{0};
  std::string name;
  auto previous = set_panic_hook([&](const PanicInfo&) {
    ++reports;
    name = current_thread_label();
  });
  auto t = spawn("quorel-engine", kStack2MiB, [] { panic("bad"); });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->join());
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(name, "quorel-engine");
  auto ok = spawn("quorel-fine", kStack2MiB, [] {});
  EXPECT_TRUE(ok->join());
  set_panic_hook(previous);
}

TEST(Thread, IsFinishedAndReleaseJoins) {
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  {
    auto t = spawn("quorel-w", kStack2MiB, [&] {
      while (!go) std::this_thread::yield();
      done = true;
    });
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->is_finished());
    go = true;
  }  // the handle's release waits for the thread
  EXPECT_TRUE(done);
  EXPECT_EQ(current_thread_label(), "main");
}

}  // namespace
}  // namespace quorel::base
