/*
 * Passes engine events into a bounded channel without waiting for the reader, and keeps what does
 * not fit in a bounded overflow queue. forward flushes older events before sending a new one, so
 * queued events keep their order. Lost events are counted until the receiver closes; after that
 * they are discarded uncounted. drain is the one call that waits, and only up to its limit.
 */
#include "quorel/core/engine/event_forwarder.hpp"

#include <limits>

#include "quorel/base/panic.hpp"

namespace quorel::core {

namespace {
using namespace base::literals;
constexpr base::Duration kDrainPoll = 1_ms;
}  // namespace

std::pair<EventForwarder, base::Receiver<EngineEvent>> engine_event_channel() {
  auto [tx, rx] = base::bounded_channel<EngineEvent>(kEventChannelSlots);
  return {EventForwarder(std::move(tx)), std::move(rx)};
}

// The count stops at its maximum instead of wrapping to 0.
void EventForwarder::count_drop() {
  if (dropped_ != std::numeric_limits<std::uint64_t>::max()) ++dropped_;
  changed_ = true;
}

void EventForwarder::mark_gone() {
  receiver_gone_ = true;
  overflow_.clear();
}

void EventForwarder::enqueue(EngineEvent event) {
  // Levels and envelopes are not worth queueing, since they would be stale on arrival and push out
  // other events.
  if (event.is<EngineEvent::Levels>() || event.is<EngineEvent::Envelope>()) {
    count_drop();
    return;
  }
  // When the queue is full the oldest event gives way to the newest.
  if (overflow_.size() >= kEventOverflowLimit) {
    overflow_.pop_front();
    count_drop();
  }
  overflow_.push_back(std::move(event));
}

void EventForwarder::forward(EngineEvent event) {
  if (receiver_gone_) return;
  flush();
  if (receiver_gone_) return;
  // Anything left after the flush means the channel is full, so the new event has to wait behind
  // it.
  if (!overflow_.empty()) {
    enqueue(std::move(event));
    return;
  }
  switch (sender_.try_send(std::move(event))) {
    case base::SendStatus::Ok:
      return;
    case base::SendStatus::Full:
      enqueue(std::move(event));  // try_send leaves the event with us unless it was taken
      return;
    case base::SendStatus::Closed:
      mark_gone();
      return;
  }
}

void EventForwarder::flush() {
  while (!overflow_.empty()) {
    switch (sender_.try_send(std::move(overflow_.front()))) {
      case base::SendStatus::Ok:
        // Popped only after a successful send; on Full the event stays at the front for the next
        // flush.
        overflow_.pop_front();
        break;
      case base::SendStatus::Full:
        return;
      case base::SendStatus::Closed:
        mark_gone();
        return;
    }
  }
}

void EventForwarder::drain(SharedSnapshot& snapshot, base::Duration limit,
                           const base::Clock& clock) {
  const auto end = clock.elapsed().checked_add(limit);
  base::check(end.has_value(), "engine: drain deadline out of range");
  for (;;) {
    flush();
    if (overflow_.empty()) break;
    if (clock.elapsed() < *end) {
      clock.sleep_for(kDrainPoll);
      continue;
    }
    const std::uint64_t left = overflow_.size();
    // Caps the sum: with room for 3 and 10 events left, only 3 are added.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - dropped_;
    dropped_ += left < room ? left : room;
    changed_ = true;
    overflow_.clear();
    break;
  }
  if (take_changed()) snapshot.set_dropped_events(dropped_);
}

}  // namespace quorel::core
