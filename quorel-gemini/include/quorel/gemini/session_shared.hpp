#pragma once
// What a live session's task and its two handles share: the close request with its wake-up, the
// phase, the bounded event queue with its notifier, and the outgoing audio channel.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quorel/base/channel.hpp"
#include "quorel/core/services/live.hpp"

namespace quorel::gemini {

// A one-permit wake-up for an asynchronous waiter: a notification given while nobody waits is
// kept and completes the next wait at once.
class Wakeup {
 public:
  using Waiter = std::function<void()>;

  // Any thread. Calls the waiter, if one is registered, on this thread and outside the lock.
  void notify();
  // Registers `on_wake`, replacing a waiter that was not woken yet. With a permit stored, the
  // permit is taken and `on_wake` is called at once, on this thread. The waiter only tells that
  // the wait is over: the task's own layer moves the work to its executor.
  void wait(Waiter on_wake);
  // Drops the registered waiter without calling it.
  void cancel();
  // Takes a stored permit without waiting.
  bool take_permit();

 private:
  std::mutex mutex_;
  bool permit_ = false;
  Waiter waiter_;
};

// One item of a session's outgoing channel: audio, or the end of the audio stream.
struct OutgoingAudio {
  enum class Kind : std::uint8_t { Samples, StreamEnd };

  static OutgoingAudio audio(std::vector<std::int16_t> samples) {
    return {Kind::Samples, std::move(samples)};
  }
  static OutgoingAudio stream_end() { return {Kind::StreamEnd, {}}; }

  Kind kind = Kind::Samples;
  std::vector<std::int16_t> samples;  // mono 16-bit at 16 kHz; empty for StreamEnd
};

// The sending end of the outgoing channel. Its release closes the channel and wakes the receiver.
class OutgoingSender {
 public:
  OutgoingSender(base::Sender<OutgoingAudio> tx, std::shared_ptr<Wakeup> readable)
      : tx_(std::move(tx)), readable_(std::move(readable)) {}
  OutgoingSender(OutgoingSender&&) noexcept = default;
  OutgoingSender& operator=(OutgoingSender&&) noexcept = default;
  ~OutgoingSender() { release(); }

  // Never waits; takes `item` only on Ok.
  base::SendStatus try_send(OutgoingAudio&& item);
  void release();

 private:
  base::Sender<OutgoingAudio> tx_;
  std::shared_ptr<Wakeup> readable_;
};

// The receiving end, owned by the session task. Items still in the channel when it is released
// are freed unsent.
class OutgoingReceiver {
 public:
  OutgoingReceiver(base::Receiver<OutgoingAudio> rx, std::shared_ptr<Wakeup> readable)
      : rx_(std::move(rx)), readable_(std::move(readable)) {}
  OutgoingReceiver(OutgoingReceiver&&) noexcept = default;
  OutgoingReceiver& operator=(OutgoingReceiver&&) noexcept = default;

  // Empty while nothing waits; Disconnected once nothing waits and the sender is gone.
  std::expected<OutgoingAudio, base::RecvError> try_recv() { return rx_.try_recv(); }
  // Wakes `on_ready` once an item was queued or the sender left (or at once when that happened
  // since the last wait).
  void wait(Wakeup::Waiter on_ready) { readable_->wait(std::move(on_ready)); }
  void cancel_wait() { readable_->cancel(); }

 private:
  base::Receiver<OutgoingAudio> rx_;
  std::shared_ptr<Wakeup> readable_;
};

// Capacity at least 1.
std::pair<OutgoingSender, OutgoingReceiver> outgoing_channel(std::uint64_t capacity);

// Shared by the two handles and the session task.
class SessionShared {
 public:
  // `max_queued_audio`: most received audio blocks that wait for the engine (at least 1 is used).
  explicit SessionShared(std::uint64_t max_queued_audio);

  // ---- the handles' side (engine thread) ----
  // Sets the close request; only the first request wakes the task.
  void request_close();
  std::optional<core::SessionEvent> try_next();
  // Replaces the notifier; calls the new one once, outside every lock, when events are waiting.
  void set_notifier(std::function<void()> notifier);
  std::uint64_t dropped_audio() const { return dropped_audio_.load(std::memory_order_relaxed); }

  // ---- read by both ----
  bool close_requested() const { return close_requested_.load(std::memory_order_acquire) != 0; }
  core::SessionPhase phase() const {
    return static_cast<core::SessionPhase>(state_.load(std::memory_order_acquire));
  }

  // ---- the task's side ----
  Wakeup& close_notify() { return close_notify_; }
  // Connecting to Ready; false when the session was not connecting (so Ready is queued once).
  bool mark_ready();
  // Moves to Ended; answers the phase it left (so Ended is queued once).
  core::SessionPhase mark_ended();
  // The only way an event enters the queue. Audio beyond the cap is dropped and counted; a
  // waiting Usage or GoAway is updated in place instead of queueing another. The notifier is
  // called after the push, outside every lock, except for dropped audio.
  void push(core::SessionEvent event);

  std::uint64_t max_audio() const { return max_audio_; }

 private:
  // Position in the queue of the event with sequence number `seq`, when it still waits.
  std::optional<std::size_t> waiting_at(std::optional<std::uint64_t> seq) const;
  void call_notifier();

  Wakeup close_notify_;

  std::mutex queue_mutex_;
  std::deque<core::SessionEvent> events_;
  std::uint64_t queued_audio_ = 0;
  std::uint64_t popped_ = 0;                  // events taken so far: the front's sequence number
  std::optional<std::uint64_t> usage_seq_;    // the last Usage queued
  std::optional<std::uint64_t> go_away_seq_;  // the last GoAway queued
  const std::uint64_t max_audio_;

  std::atomic<std::uint64_t> dropped_audio_{0};

  std::mutex notifier_mutex_;
  std::shared_ptr<const std::function<void()>> notifier_;

  std::atomic<std::uint8_t> state_{static_cast<std::uint8_t>(core::SessionPhase::Connecting)};
  std::atomic<std::uint8_t> close_requested_{0};
};

inline void push_session_event(SessionShared& shared, core::SessionEvent event) {
  shared.push(std::move(event));
}

}  // namespace quorel::gemini
