// The fake desktop's user actions and its web-view double, as a test drives them.
#include "quorel/platform/desktop/fake_desktop.hpp"

#include <cmath>

#include "quorel/platform/desktop/shortcut_text.hpp"
#include "fake_helpers.hpp"

namespace quorel::platform::desktop {

// ---- user actions ------------------------------------------------------------------------

void FakeDesktop::user_move(const std::string& label, Position position) {
  std::lock_guard lock(mutex_);
  Window* w = find_label_locked(label);
  if (w == nullptr) return;
  // Must be read before the position is stored, because the scale is worked out from the position.
  const double before = scale_of_locked(*w);
  w->position = position;
  queue_window_event_locked(*w, window_event::Moved{position});
  const double after = scale_of_locked(*w);
  if (!(before == after) && !w->scale) {
    queue_window_event_locked(*w, window_event::ScaleFactorChanged{after, w->inner});
  }
}
void FakeDesktop::user_resize(const std::string& label, Size size) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    w->inner = size;
    queue_window_event_locked(*w, window_event::Resized{size});
  }
}
// Only asks: the window stays as it is, and whether it closes is up to the client that receives
// the event.
void FakeDesktop::user_close(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    queue_window_event_locked(*w, window_event::CloseRequested{});
  }
}
void FakeDesktop::user_focus(const std::string& label, bool focused) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    w->focused = focused;
    queue_window_event_locked(*w, window_event::Focused{focused});
  }
}
// The client sees a minimize as a loss of focus. The event is queued even if the window had no
// focus before.
void FakeDesktop::user_minimize(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    w->minimized = true;
    w->focused = false;
    queue_window_event_locked(*w, window_event::Focused{false});
  }
}
void FakeDesktop::user_change_scale(const std::string& label, double scale) {
  std::lock_guard lock(mutex_);
  if (Window* w = find_label_locked(label)) {
    // Stored as the window's own scale, so later moves between monitors queue no scale event until
    // set_window_scale clears it.
    w->scale = scale;
    queue_window_event_locked(*w, window_event::ScaleFactorChanged{scale, w->inner});
  }
}
// The id is passed on without looking it up in the menu, so a test can also pick an item that is
// not there. With no tray, nothing is queued.
void FakeDesktop::pick_tray_item(const std::string& item_id) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  queue_locked([id = tray_->id, item_id](LoopClient& c) {
    c.on_tray_event(id, tray_event::MenuPicked{item_id});
  });
}
void FakeDesktop::click_tray(tray_event::Click click) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  queue_locked([id = tray_->id, click](LoopClient& c) { c.on_tray_event(id, click); });
}
void FakeDesktop::double_click_tray(tray_event::DoubleClick click) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  queue_locked([id = tray_->id, click](LoopClient& c) { c.on_tray_event(id, click); });
}
void FakeDesktop::press_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, s] : shortcuts_) {
    if (s == shortcut) {
      // Press and release are two separate callbacks, queued in that order under one lock, so no
      // other event can get between them. A shortcut that is not registered queues nothing.
      queue_locked([id](LoopClient& c) { c.on_shortcut(id, KeyState::Pressed); });
      queue_locked([id](LoopClient& c) { c.on_shortcut(id, KeyState::Released); });
    }
  }
}
// Affects later register_shortcut calls only; an equal shortcut that is already registered stays
// registered and can still be pressed.
void FakeDesktop::hold_shortcut_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.push_back(shortcut);
}
// Here this process plays the running instance that is told of another start.
// set_other_instance_running is the reverse case, where this process is the late one.
void FakeDesktop::second_start(SecondInstance start) {
  std::lock_guard lock(mutex_);
  queue_locked([start](LoopClient& c) { c.on_second_instance(start); });
}
void FakeDesktop::close_display() {
  std::lock_guard lock(mutex_);
  queue_locked([](LoopClient& c) { c.on_display_closed(); });
}
void FakeDesktop::set_other_instance_running(bool running) {
  std::lock_guard lock(mutex_);
  other_instance_ = running;
}
std::vector<SecondInstance> FakeDesktop::forwarded_starts() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

// ---- web-view double ---------------------------------------------------------------------

std::future<PageReply> FakeDesktop::invoke(const std::string& label, std::string command,
                                           std::string args_json) {
  auto promise = std::make_shared<std::promise<PageReply>>();
  auto future = promise->get_future();
  std::lock_guard lock(mutex_);
  Window* w = find_label_locked(label);
  if (w == nullptr) {
    promise->set_value(PageReply{false, "\"no such window\""});
    return future;
  }
  // The origin is copied now, so the client judges the call by the page as it was when the call
  // was made.
  PageCall call{std::move(command), std::move(args_json), w->origin, label};
  // The answer counts as activity until it comes: a test waiting for idle waits for it too.
  activity_->enter();
  // The answer can be copied and called more than once, and its copies share this flag. Only the
  // first call counts: a second set_value would throw, and a second leave would upset the activity
  // count.
  auto answered = std::make_shared<std::once_flag>();
  PageAnswer answer = [promise, answered, activity = activity_](bool ok, std::string json) {
    std::call_once(*answered, [&] {
      promise->set_value(PageReply{ok, std::move(json)});
      activity->leave();
    });
  };
  // The call is moved out when the callback runs, so the callback is good for one run only. This
  // is also why the lambda is mutable.
  queue_locked([id = w->id, call = std::move(call), answer](LoopClient& c) mutable {
    c.on_page_call(id, std::move(call), answer);
  });
  return future;
}

std::vector<PageEvent> FakeDesktop::page_events(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_label_locked(label);
  return w == nullptr ? std::vector<PageEvent>{} : w->events;
}

// An unknown window, an unknown channel and a channel with no messages all give an empty list.
std::vector<std::string> FakeDesktop::channel_messages(const std::string& label,
                                                       std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_label_locked(label);
  if (w == nullptr) return {};
  const auto it = w->channels.find(channel);
  return it == w->channels.end() ? std::vector<std::string>{} : it->second;
}

std::optional<AssetResponse> FakeDesktop::fetch_asset(const std::string& path) const {
  // The responder is copied under the lock and called after it is released, so it may use the
  // desktop itself without deadlocking. nullopt means that no responder is set.
  AssetResponder responder;
  {
    std::lock_guard lock(mutex_);
    responder = assets_;
  }
  if (!responder) return std::nullopt;
  return responder(AssetRequest{path});
}

}  // namespace quorel::platform::desktop
