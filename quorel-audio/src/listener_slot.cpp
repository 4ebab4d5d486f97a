#include "quorel/audio/listener_slot.hpp"

#include <utility>

namespace quorel::audio {

void ListenerSlot::replace(Listener listener) {
  Listener old;
  {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return;  // `listener` is dropped on return
    old = std::exchange(listener_, std::move(listener));
  }
}

namespace {
void call(const Listener& l) {
  if (l && *l) (*l)();
}
}  // namespace

void ListenerSlot::notify() {
  Listener l;
  {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return;
    l = listener_;
  }
  call(l);
}

void ListenerSlot::try_notify() {
  Listener l;
  {
    auto guard = mutex_.try_lock();
    if (!guard || guard->poisoned()) return;
    l = listener_;
  }
  call(l);
}

}  // namespace quorel::audio
