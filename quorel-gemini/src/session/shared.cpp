/*
 * Carries data and signals between a session task and the engine. Wakeup joins one waiter to
 * notifications and remembers one that comes early; the outgoing channel pairs a bounded queue
 * with such a wake-up; SessionShared holds the phase, the close request and the event queue.
 * Events go in through push, which then calls the notifier, and come out through try_next. Queue
 * and notifier have separate mutexes, never held together, and the callbacks run with neither
 * held.
 */
#include <algorithm>

#include "quorel/base/log.hpp"
#include "quorel/gemini/session_shared.hpp"

namespace quorel::gemini {

namespace {

constexpr std::string_view kTarget = "quorel_gemini::session::shared";

using core::SessionEvent;
using core::SessionPhase;

constexpr std::uint8_t phase_byte(SessionPhase p) { return static_cast<std::uint8_t>(p); }

}  // namespace

// ---- Wakeup
// ---------------------------------------------------------------------------------------

void Wakeup::notify() {
  Waiter waiter;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      // Nobody waits, so one permit is kept for the next wait; two notifies in a row still leave
      // just one.
      permit_ = true;
      return;
    }
    waiter.swap(waiter_);
  }
  // Called after the unlock, so the waiter may call wait again on this object.
  waiter();
}

void Wakeup::wait(Waiter on_wake) {
  Waiter replaced;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    replaced.swap(waiter_);
    // A permit means a notify came before this wait, for instance just after the caller found its
    // queue empty; on_wake then runs at once on this thread.
    if (!permit_) {
      waiter_ = std::move(on_wake);
      return;
    }
    permit_ = false;
  }
  on_wake();
}

// A stored permit survives this. The waiter is declared before the lock, so it is destroyed after
// the unlock.
void Wakeup::cancel() {
  Waiter dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(waiter_);
}

bool Wakeup::take_permit() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

// ---- the outgoing channel
// -------------------------------------------------------------------------

base::SendStatus OutgoingSender::try_send(OutgoingAudio&& item) {
  const base::SendStatus status = tx_.try_send(std::move(item));
  if (status == base::SendStatus::Ok) readable_->notify();
  return status;
}

void OutgoingSender::release() {
  if (!tx_) return;
  tx_ = base::Sender<OutgoingAudio>();
  // The receiver looks again and finds the channel closed.
  readable_->notify();
}

// A capacity of 0 is raised to 1. Both ends share one Wakeup.
std::pair<OutgoingSender, OutgoingReceiver> outgoing_channel(std::uint64_t capacity) {
  auto [tx, rx] = base::bounded_channel<OutgoingAudio>(
      static_cast<std::size_t>(std::max<std::uint64_t>(capacity, 1)));
  auto readable = std::make_shared<Wakeup>();
  return {OutgoingSender(std::move(tx), readable), OutgoingReceiver(std::move(rx), readable)};
}

// ---- SessionShared
// --------------------------------------------------------------------------------

SessionShared::SessionShared(std::uint64_t max_queued_audio)
    : max_audio_(std::max<std::uint64_t>(max_queued_audio, 1)),
      notifier_(std::make_shared<const std::function<void()>>([] {})) {}

void SessionShared::request_close() {
  if (close_requested_.exchange(1, std::memory_order_acq_rel) == 0) close_notify_.notify();
}

// Succeeds only from Connecting, so a session that has ended cannot become ready.
bool SessionShared::mark_ready() {
  std::uint8_t expected = phase_byte(SessionPhase::Connecting);
  return state_.compare_exchange_strong(expected, phase_byte(SessionPhase::Ready),
                                        std::memory_order_acq_rel);
}

// Returns the phase held before, so a second call gets Ended.
SessionPhase SessionShared::mark_ended() {
  return static_cast<SessionPhase>(
      state_.exchange(phase_byte(SessionPhase::Ended), std::memory_order_acq_rel));
}

// Turns an event's running number into its index in the queue. With popped_ at 5, number 7 is at
// index 2, while number 4 was already taken and gives nothing.
std::optional<std::size_t> SessionShared::waiting_at(std::optional<std::uint64_t> seq) const {
  if (!seq || *seq < popped_) return std::nullopt;
  return static_cast<std::size_t>(*seq - popped_);
}

void SessionShared::push(SessionEvent event) {
  {
    std::unique_lock lock(queue_mutex_);
    const std::uint64_t next_seq = popped_ + events_.size();
    if (event.is<SessionEvent::Audio>()) {
      if (queued_audio_ >= max_audio_) {
        lock.unlock();
        const std::uint64_t dropped = dropped_audio_.fetch_add(1, std::memory_order_relaxed) + 1;
        // Logs drops 1, 257, 513 and so on.
        if (dropped % 256 == 1) {
          base::log::warn(kTarget, "gemini: event queue full, {} audio blocks dropped so far",
                          dropped);
        }
        return;  // the samples go with `event`; the notifier is not called
      }
      ++queued_audio_;
      events_.push_back(std::move(event));
    } else if (const auto* usage = event.get_if<SessionEvent::Usage>()) {
      // At most one Usage waits: it keeps its place and takes the newest totals.
      if (const auto at = waiting_at(usage_seq_)) {
        *events_[*at].get_if<SessionEvent::Usage>() = *usage;
      } else {
        usage_seq_ = next_seq;
        events_.push_back(std::move(event));
      }
    } else if (const auto* go_away = event.get_if<SessionEvent::GoAway>()) {
      // At most one GoAway waits as well, so a peer that repeats it cannot grow the queue; it
      // keeps the smaller time left, since the engine acts on the earlier deadline anyway.
      if (const auto at = waiting_at(go_away_seq_)) {
        auto& waiting = *events_[*at].get_if<SessionEvent::GoAway>();
        waiting.time_left = std::min(waiting.time_left, go_away->time_left);
      } else {
        go_away_seq_ = next_seq;
        events_.push_back(std::move(event));
      }
    } else {
      events_.push_back(std::move(event));
    }
  }
  call_notifier();
}

std::optional<SessionEvent> SessionShared::try_next() {
  std::lock_guard lock(queue_mutex_);
  std::optional<SessionEvent> event;
  if (events_.empty()) return event;
  if (events_.front().is<SessionEvent::Audio>()) --queued_audio_;
  event.emplace(std::move(events_.front()));
  events_.pop_front();
  ++popped_;
  return event;
}

// The new notifier goes in before the queue is checked, so an event pushed meanwhile reaches it
// from push or from here, perhaps from both.
void SessionShared::set_notifier(std::function<void()> notifier) {
  auto next = std::make_shared<const std::function<void()>>(std::move(notifier));
  std::shared_ptr<const std::function<void()>> previous;
  {
    std::lock_guard lock(notifier_mutex_);
    previous = std::exchange(notifier_, next);
  }
  bool waiting;
  {
    std::lock_guard lock(queue_mutex_);
    waiting = !events_.empty();
  }
  if (waiting && *next) (*next)();
}

void SessionShared::call_notifier() {
  std::shared_ptr<const std::function<void()>> notifier;
  {
    std::lock_guard lock(notifier_mutex_);
    // The shared copy keeps the function alive if set_notifier swaps it during the call; the old
    // one may thus still run after the swap.
    notifier = notifier_;
  }
  if (*notifier) (*notifier)();
}

}  // namespace quorel::gemini
