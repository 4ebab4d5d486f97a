/*
 * One thread sleeps until the earliest deadline in a ticket-keyed map, then posts each due
 * callback to its executor or, without one, calls it directly. Starting a timer wakes the thread
 * to recompute its sleep; the mutex guards the map and the stop flag.
 */
#include "quorel/gemini/clock_timers.hpp"

#include <boost/asio/post.hpp>
#include <vector>

#include "quorel/base/panic.hpp"

namespace quorel::gemini {

ClockTimers::ClockTimers(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {
  auto thread = base::spawn("quorel-timers", base::kStack2MiB, [this] { run(); });
  base::check(thread.has_value(), "the timer thread could not start");
  thread_ = std::move(*thread);
}

ClockTimers::~ClockTimers() { stop(); }

// Joins the timer thread, so it must not be called from a callback running there. Timers left in
// the map are dropped without firing.
void ClockTimers::stop() {
  std::map<Ticket, Timer> dropped;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  dropped.swap(timers_);
}

ClockTimers::Ticket ClockTimers::start(base::Instant deadline,
                                       boost::asio::any_io_executor executor,
                                       std::function<void()> fire) {
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    if (stopping_) return ticket;  // never fires
    timers_.emplace(ticket, Timer{deadline, std::move(executor), std::move(fire)});
  }
  changed_.notify_all();
  return ticket;
}

ClockTimers::Ticket ClockTimers::start(base::Instant deadline, std::function<void()> fire) {
  return start(deadline, boost::asio::any_io_executor(), std::move(fire));
}

// False also when the timer is already due and taken out of the map; its callback may then still
// run after this returns.
bool ClockTimers::cancel(Ticket ticket) {
  std::function<void()> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  const auto it = timers_.find(ticket);
  if (it == timers_.end()) return false;
  dropped = std::move(it->second.fire);
  timers_.erase(it);
  return true;
}

void ClockTimers::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const base::Instant now = clock_->elapsed();
    base::Instant earliest = base::Duration::max();
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
      // Due timers leave in ticket order, not deadline order: at time 6, ticket 1 with deadline 5
      // goes before ticket 2 with deadline 3.
      if (it->second.deadline <= now) {
        due.push_back(std::move(it->second));
        it = timers_.erase(it);
      } else {
        earliest = std::min(earliest, it->second.deadline);
        ++it;
      }
    }
    if (!due.empty()) {
      // Callbacks run unlocked so that they can start or cancel timers; the map and clock are
      // therefore read again before sleeping.
      lock.unlock();
      for (Timer& t : due) {
        if (t.executor) {
          boost::asio::post(t.executor, std::move(t.fire));
        } else {
          t.fire();
        }
      }
      due.clear();
      lock.lock();
      continue;
    }
    clock_->wait_until(lock, changed_, earliest);
  }
}

}  // namespace quorel::gemini
