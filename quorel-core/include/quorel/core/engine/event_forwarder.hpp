#pragma once
// The engine's sending end of the event channel. The engine never blocks on a slow reader: after
// the channel's 256 slots an overflow queue of at most 1024 events takes the rest, the oldest
// dropped and counted; level and envelope frames are dropped and counted instead of queued, so
// they never pile up.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "quorel/base/channel.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/core/engine/snapshot.hpp"

namespace quorel::core {

inline constexpr std::size_t kEventChannelSlots = 256;
inline constexpr std::size_t kEventOverflowLimit = 1024;

class EventForwarder {
 public:
  explicit EventForwarder(base::Sender<EngineEvent> sender) : sender_(std::move(sender)) {}
  EventForwarder(EventForwarder&&) noexcept = default;
  EventForwarder& operator=(EventForwarder&&) noexcept = default;

  // Hands one event on: to the channel when nothing waits before it, else behind the queue.
  void forward(EngineEvent event);
  // Moves queued events into the channel, oldest first, while it has room.
  void flush();
  // At thread end: flushes for up to `limit`, polling every 1 ms on `clock`, then counts what is
  // left as dropped; stores the count in `snapshot` when it changed since the last publish.
  void drain(SharedSnapshot& snapshot, base::Duration limit, const base::Clock& clock);

  std::uint64_t dropped() const { return dropped_; }
  // True (once) when `dropped` changed since the last call.
  bool take_changed() { return std::exchange(changed_, false); }
  bool receiver_gone() const { return receiver_gone_; }
  std::size_t queued() const { return overflow_.size(); }

 private:
  void enqueue(EngineEvent event);
  void count_drop();
  void mark_gone();

  base::Sender<EngineEvent> sender_;
  std::deque<EngineEvent> overflow_;
  std::uint64_t dropped_ = 0;
  bool receiver_gone_ = false;
  bool changed_ = false;
};

// The event channel of 256 slots: the forwarder for the engine thread, the receiver for the bridge.
std::pair<EventForwarder, base::Receiver<EngineEvent>> engine_event_channel();

}  // namespace quorel::core
