#include "quorel/base/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quorel/testing/fake_clock.hpp"

namespace quorel::base {
namespace {

using namespace literals;
using testing::FakeClock;

TEST(Channel, ManySendersOneReceiverKeepsEachSendersOrder) {
  auto [tx, rx] = channel<std::pair<int, int>>();
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([tx = tx, s] mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({s, i}));
    });
  }
  tx = Sender<std::pair<int, int>>();  // only the threads' copies remain
  std::vector<int> next(kSenders, 0);
  int total = 0;
  while (auto item = rx.recv()) {
    EXPECT_EQ(item->second, next[item->first]++);
    ++total;
  }
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);  // all senders gone
  EXPECT_EQ(total, kSenders * kEach);
  for (auto& t : threads) t.join();
}

TEST(Channel, TimedReceiveInVirtualTime) {
  FakeClock clock;
  auto [tx, rx] = channel<int>();
  std::expected<int, RecvError> got;
  std::thread waiter([&] { got = rx.recv_until(clock, 10_ms); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(9_ms);
  EXPECT_TRUE(clock.wait_for_waiters(1));  // still waiting
  clock.advance(1_ms);
  waiter.join();
  EXPECT_EQ(got.error(), RecvError::Timeout);

  std::thread waiter2([&] { got = rx.recv_until(clock, 1_s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  tx.send(7);
  waiter2.join();
  EXPECT_EQ(got.value(), 7);
}

TEST(Channel, TimedReceiveSeesSendersGone) {
  FakeClock clock;
  auto [tx, rx] = channel<int>();
  tx.send(1);
  std::expected<int, RecvError> got;
  std::thread waiter([&, &rx = rx] {
    EXPECT_EQ(rx.recv_until(clock, 1_s).value(), 1);
    got = rx.recv_until(clock, 1_s);
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  { auto gone = std::move(tx); }
  waiter.join();
  EXPECT_EQ(got.error(), RecvError::Disconnected);
}

TEST(Channel, SendToDroppedReceiverIsRefused) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  { auto gone = std::move(rx); }
  auto v = std::make_unique<int>(3);
  EXPECT_EQ(tx.try_send(std::move(v)), SendStatus::Closed);
  EXPECT_NE(v, nullptr);  // not taken
  EXPECT_FALSE(tx.send(std::make_unique<int>(4)));
  EXPECT_FALSE(tx.is_connected());
}

TEST(BoundedChannel, FullIsNotClosedAndBufferedItemsOutliveTheSender) {
  auto [tx, rx] = bounded_channel<std::unique_ptr<int>>(2);
  EXPECT_EQ(tx.try_send(std::make_unique<int>(1)), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(std::make_unique<int>(2)), SendStatus::Ok);
  auto third = std::make_unique<int>(3);
  EXPECT_EQ(tx.try_send(std::move(third)), SendStatus::Full);
  ASSERT_NE(third, nullptr);  // a full channel leaves the item with the caller
  { auto gone = std::move(tx); }
  EXPECT_EQ(*rx.recv().value(), 1);
  EXPECT_EQ(*rx.try_recv().value(), 2);
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(BoundedChannel, ReaderAndWriterUnderLoad) {
  auto [tx, rx] = bounded_channel<int>(8);
  std::thread producer([tx = std::move(tx)] mutable {
    for (int i = 0; i < 20000;) {
      if (tx.try_send(int{i}) == SendStatus::Ok) ++i;
    }
  });
  int expect = 0;
  while (auto v = rx.recv()) ASSERT_EQ(*v, expect++);
  EXPECT_EQ(expect, 20000);
  producer.join();
}

TEST(BoundedChannel, DroppedReceiverWakesABlockedSender) {
  auto [tx, rx] = bounded_channel<int>(1);
  tx.send(1);
  bool sent = true;
  std::thread blocked([&, &tx = tx] { sent = tx.send(2); });
  std::this_thread::yield();
  { auto gone = std::move(rx); }
  blocked.join();
  EXPECT_FALSE(sent);
}

TEST(Oneshot, ReplyDroppedSenderAndTimeout) {
  {
    auto [reply, wait] = oneshot<int>();
    std::thread t([reply = std::move(reply)] mutable { reply.send(42); });
    EXPECT_EQ(wait.recv().value(), 42);
    t.join();
  }
  {
    auto [reply, wait] = oneshot<int>();
    std::thread t([reply = std::move(reply)] mutable { auto gone = std::move(reply); });
    EXPECT_EQ(wait.recv().error(), RecvError::Disconnected);
    t.join();
  }
  {
    FakeClock clock;
    auto [reply, wait] = oneshot<int>();
    std::expected<int, RecvError> got;
    std::thread t([&, &wait = wait] { got = wait.recv_until(clock, 5_s); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(5_s);
    t.join();
    EXPECT_EQ(got.error(), RecvError::Timeout);
    EXPECT_EQ(wait.try_recv().error(), RecvError::Empty);
  }
  {
    auto [reply, wait] = oneshot<int>();
    { auto gone = std::move(wait); }
    EXPECT_FALSE(reply.send(1));
  }
}

}  // namespace
}  // namespace quorel::base
