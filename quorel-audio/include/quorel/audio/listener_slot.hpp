#pragma once
// A slot holding at most one listener, behind a poisonable mutex. The stream's data listener and
// the watchers' change notifier are both one of these. A listener is never called while the slot's
// lock is held.

#include "quorel/audio/poison_mutex.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::audio {

using core::Listener;

class ListenerSlot {
 public:
  ListenerSlot() = default;
  explicit ListenerSlot(Listener initial) : listener_(std::move(initial)) {}

  // Waits for the lock. A poisoned slot keeps its old listener and drops the new one.
  void replace(Listener listener);
  // Calls the listener, waiting for the lock; a poisoned slot calls nothing. Any thread.
  void notify();
  // Calls the listener unless the lock is held at this moment (a replace is under way) or
  // poisoned. For stream threads, which must not wait on their owner.
  void try_notify();

 private:
  friend struct ListenerSlotTestAccess;
  PoisonMutex mutex_;
  Listener listener_;  // guarded by mutex_
};

}  // namespace quorel::audio
