#pragma once
// Channels between threads:
//  - channel<T>():          unbounded, many senders, one receiver;
//  - bounded_channel<T>(n): at most n buffered items, with a non-blocking send that tells full from
//                           closed; buffered items stay readable after every sender is gone;
//  - oneshot<T>():          one reply, whose dropped sender the receiver sees.
// Timed receives wait through a Clock, so tests run them in virtual time.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorel/base/clock.hpp"

namespace quorel::base {

enum class RecvError {
  Empty,         // nothing buffered yet (non-blocking receive only)
  Timeout,       // the deadline passed (timed receive only)
  Disconnected,  // nothing buffered and every sender is gone
};

enum class SendStatus {
  Ok,
  Full,    // bounded channel only: the item was not taken
  Closed,  // the receiver is gone: the item was not taken
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // an item arrived or the last sender left
  std::condition_variable writable;  // room appeared or the receiver left (bounded only)
  std::deque<T> items;
  std::size_t capacity;  // 0 = unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool full() const { return capacity != 0 && items.size() >= capacity; }
};

}  // namespace detail

template <class T>
class Receiver;

// The sending side; copies share the channel. The channel counts as disconnected for the receiver
// once every copy is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : state_(o.state_) { add_ref(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never blocks on an unbounded channel. Moves from `value` only when Ok is answered.
  SendStatus try_send(T&& value) {
    if (!state_) return SendStatus::Closed;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendStatus::Closed;
      if (state_->full()) return SendStatus::Full;
      state_->items.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return SendStatus::Ok;
  }
  // Unbounded: same as try_send. Bounded: waits for room. False when the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mutex);
      state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return true;
  }
  // True while the receiver exists.
  bool is_connected() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  void add_ref() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    return take_locked(RecvError::Empty);
  }
  // Waits for an item; Disconnected once nothing is buffered and every sender is gone.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take_locked(RecvError::Disconnected);
  }
  // Waits until `deadline` on `clock`: Timeout when it passes with nothing buffered.
  std::expected<T, RecvError> recv_until(const Clock& clock, Instant deadline) {
    std::unique_lock lock(state_->mutex);
    clock.wait_until(lock, state_->readable, deadline,
                     [&] { return !state_->items.empty() || state_->senders == 0; });
    return take_locked(state_->senders == 0 ? RecvError::Disconnected : RecvError::Timeout);
  }
  std::expected<T, RecvError> recv_timeout(const Clock& clock, Duration d) {
    return recv_until(clock, clock.elapsed() + d);
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }
  // True while at least one sender exists.
  bool has_senders() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders != 0;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  std::expected<T, RecvError> take_locked(RecvError when_empty) {
    if (state_->items.empty()) {
      return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : when_empty);
    }
    T v = std::move(state_->items.front());
    state_->items.pop_front();
    if (state_->capacity != 0) state_->writable.notify_one();
    return v;
  }

  // Buffered items are released here, on the receiver's thread.
  void close() {
    if (!state_) return;
    std::deque<T> left;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      left.swap(state_->items);
    }
    state_->writable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  return make_channel<T>(0);
}

// `capacity` must be at least 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

// ---- one-shot reply ------------------------------------------------------------------------------

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class ReplyReceiver;

// Sends one reply. Dropping it unused tells the receiver that no answer will come.
template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { drop(); }

  // False when the receiver is gone (the value is released) or the reply was already sent.
  bool send(T value) {
    if (!state_) return false;
    bool taken;
    {
      std::lock_guard lock(state_->mutex);
      taken = !state_->receiver_gone;
      if (taken) state_->value.emplace(std::move(value));
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
    return taken;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> oneshot();
  explicit ReplySender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Disconnected when the sender was dropped without replying.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->sender_gone; });
    return take_locked();
  }
  std::expected<T, RecvError> recv_until(const Clock& clock, Instant deadline) {
    std::unique_lock lock(state_->mutex);
    if (!clock.wait_until(lock, state_->cv, deadline, [&] { return state_->sender_gone; })) {
      return std::unexpected(RecvError::Timeout);
    }
    return take_locked();
  }
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (!state_->sender_gone) return std::unexpected(RecvError::Empty);
    return take_locked();
  }

 private:
  template <class U>
  friend std::pair<ReplySender<U>, ReplyReceiver<U>> oneshot();
  explicit ReplyReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  std::expected<T, RecvError> take_locked() {
    if (!state_->value) return std::unexpected(RecvError::Disconnected);
    T v = std::move(*state_->value);
    state_->value.reset();
    return v;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {ReplySender<T>(s), ReplyReceiver<T>(s)};
}

}  // namespace quorel::base
