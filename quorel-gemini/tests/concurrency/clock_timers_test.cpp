/*
 * Checks that ClockTimers runs handlers on the executor given to start(), in order of deadline and
 * not of starting. A fake clock decides when a timer is due, while a real thread runs the
 * io_context and hands results back through a channel.
 */
#include "quorel/gemini/clock_timers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "quorel/base/channel.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::gemini {
namespace {

using namespace base::literals;

TEST(ClockTimersConcurrency, FireInDeadlineOrderOnTheExecutorUnlessCancelled) {
  auto clock = std::make_shared<testing::FakeClock>();
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto [tx, rx] = base::channel<int>();
  {
    ClockTimers timers(clock);
    base::Sender<int> sender = tx;
    const auto on_io = [&io, sender](int n) {
      return [&io, n, sender]() mutable {
        EXPECT_TRUE(io.get_executor().running_in_this_thread());
        int value = n;
        sender.try_send(std::move(value));
      };
    };
    timers.start(3_s, io.get_executor(), on_io(3));
    timers.start(1_s, io.get_executor(), on_io(1));
    const auto cancelled = timers.start(2_s, io.get_executor(), on_io(2));
    ASSERT_TRUE(timers.cancel(cancelled));
    EXPECT_FALSE(timers.cancel(cancelled));

    clock->advance(1_s);
    EXPECT_EQ(rx.recv_timeout(*base::system_clock(), 10_s), 1);
    // The two advances add up to 3 s and pass the cancelled 2 s deadline, so receiving 3 next
    // shows that handler 2 did not run.
    clock->advance(2_s);
    EXPECT_EQ(rx.recv_timeout(*base::system_clock(), 10_s), 3);
    timers.start(clock->elapsed() + 10_s, io.get_executor(), on_io(4));
  }  // released with a timer still waiting: it never fires
  // run() returns only after the work guard is gone. Joining first lets queued handlers finish
  // before the channel is checked, and tx is still alive, so the error is Empty.
  work.reset();
  runner.join();
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::Empty);
}

}  // namespace
}  // namespace quorel::gemini
