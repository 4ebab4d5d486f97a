#pragma once
// Deadlines of the service client's asynchronous work, measured on an injectable Clock so tests
// run them in virtual time. One thread waits on the clock for the earliest deadline and posts each
// expired timer's handler to the executor it was started with.

#include <boost/asio/any_io_executor.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "quorel/base/clock.hpp"
#include "quorel/base/thread.hpp"

namespace quorel::gemini {

class ClockTimers {
 public:
  using Ticket = std::uint64_t;

  explicit ClockTimers(std::shared_ptr<const base::Clock> clock);
  // Stops the thread; handlers not posted yet are dropped uncalled.
  ~ClockTimers();
  // The same, keeping the object usable: later timers never fire. For an owner that must be sure
  // nothing is posted any more before it releases the executors the timers post to.
  void stop();
  ClockTimers(const ClockTimers&) = delete;
  ClockTimers& operator=(const ClockTimers&) = delete;

  const base::Clock& clock() const { return *clock_; }

  // Posts `fire` to `executor` once the clock reaches `deadline`. Any thread.
  Ticket start(base::Instant deadline, boost::asio::any_io_executor executor,
               std::function<void()> fire);
  // Calls `fire` on the timer thread itself, outside every lock of this object: for waiters
  // without a long-lived executor. It must be short and never block.
  Ticket start(base::Instant deadline, std::function<void()> fire);
  // Stops a timer that has not fired; false when it already fired (its handler may still be on
  // its way to the executor) or was stopped before.
  bool cancel(Ticket ticket);

 private:
  struct Timer {
    base::Instant deadline;
    boost::asio::any_io_executor executor;  // none: called on the timer thread
    std::function<void()> fire;
  };

  void run();

  std::shared_ptr<const base::Clock> clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Ticket, Timer> timers_;
  Ticket next_ticket_ = 1;
  bool stopping_ = false;
  base::JoinHandle thread_;
};

}  // namespace quorel::gemini
