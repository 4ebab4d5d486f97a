// The fake desktop's loop, monitors, windows and pages.
#include "quorel/platform/desktop/fake_desktop.hpp"

#include <cmath>

#include "quorel/platform/desktop/shortcut_text.hpp"
#include "fake_helpers.hpp"

namespace quorel::platform::desktop {

namespace {

// Acts out a desktop in memory, with one mutex over its windows, monitors and queues. Calls that
// change a window edit its record under the lock, and those a system would answer with an event
// hand that event to a queue instead of calling the client. The thread in run() then delivers
// callbacks and wakes one at a time, with the lock released so that the client can call back in.
// Window calls made by id first pass checked_locked, and its error ends the call before the record
// is touched. activity_ is entered for a queued wake and left once it has been delivered or
// dropped.
std::uint32_t physical(double logical, double scale) {
  // Written as a negation so that NaN falls back to 1.0 too, along with zero, negative and
  // infinite scales.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  // Halves round away from zero: 301 at a scale of 1.5 is 451.5 and gives 452.
  const double v = std::round(logical * scale);
  // Takes NaN, zero and negatives out before the cast, which is undefined for values the type
  // cannot hold.
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// ---- the loop ----------------------------------------------------------------------------

void FakeDesktop::run(LoopClient& client) {
  std::unique_lock lock(mutex_);
  running_ = true;
  // Cleared on entry, so a quit() made before this point does not stop the loop.
  quit_ = false;
  lock.unlock();
  // This first on_wake answers no wake() call, so no leave() follows it.
  client.on_wake();
  lock.lock();
  // What the system raised comes before a wake: the events a call caused are delivered before
  // the shell's next job.
  while (!quit_) {
    if (!pending_.empty()) {
      // Taken off the queue before the unlock, as other threads may add to pending_ while the
      // callback runs.
      Callback next = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      next(client);
      // Frees what the callback captured before leave() counts it as done, and while the lock is
      // still released.
      next = nullptr;
      activity_->leave();
      lock.lock();
      continue;
    }
    if (wake_queued_) {
      // Cleared before the call, so a wake() made during on_wake queues another round instead of
      // being lost.
      wake_queued_ = false;
      lock.unlock();
      client.on_wake();
      activity_->leave();
      lock.lock();
      continue;
    }
    // The condition is tested under the lock before sleeping, so a notification sent during a
    // delivery is not missed.
    changed_.wait(lock, [&] { return quit_ || !pending_.empty() || wake_queued_; });
  }
  running_ = false;
  // What nobody will take any more.
  const std::size_t dropped = pending_.size() + (wake_queued_ ? 1 : 0);
  pending_.clear();
  wake_queued_ = false;
  lock.unlock();
  // One leave() for each dropped entry: two callbacks and a waiting wake make three.
  for (std::size_t i = 0; i < dropped; ++i) activity_->leave();
}

void FakeDesktop::wake() {
  std::lock_guard lock(mutex_);
  // Wakes merge: three calls before the loop gets to them make one on_wake, one enter() and one
  // leave().
  if (wake_queued_) return;
  wake_queued_ = true;
  activity_->enter();
  changed_.notify_all();
}

// The loop looks at the flag between deliveries: a callback already running finishes, and those
// still queued are dropped.
void FakeDesktop::quit() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("quit");
  quit_ = true;
  changed_.notify_all();
}

// ---- monitors ----------------------------------------------------------------------------

std::vector<Monitor> FakeDesktop::monitors() {
  std::unique_lock lock(mutex_);
  // The return type has no room for an error, so a failed call reads as an empty list.
  if (auto e = enter_locked(lock, "monitors", {})) return {};
  return monitors_;
}
std::optional<Monitor> FakeDesktop::primary_monitor() {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "primary_monitor", {})) return std::nullopt;
  // primary_ is an index that the list may not reach, as when there are no monitors.
  if (primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[primary_];
}

// ---- windows -----------------------------------------------------------------------------

Result<WindowId> FakeDesktop::create_window(const WindowOptions& options) {
  std::unique_lock lock(mutex_);
  if (auto e = enter_locked(lock, "create_window", options.label)) return std::unexpected(*e);
  if (find_label_locked(options.label) != nullptr) {
    return std::unexpected(Error{"a window with the label " + options.label + " exists"});
  }
  Window w;
  // Taken after the label check, so a refused window uses up no id.
  w.id = next_id_++;
  w.options = options;
  w.origin = default_origin_;
  w.frame = options.frameless ? Frame{} : default_frame_;
  w.first_move_shift = first_move_shift_;
  const Monitor m = primary_ < monitors_.size() ? monitors_[primary_] : Monitor{};
  w.position = options.position ? *options.position : m.work_area.position;
  // Options hold logical sizes and the record physical ones: 400 by 300 on a primary monitor of
  // scale 1.5 becomes 600 by 450.
  w.inner = Size{physical(options.size.width, m.scale), physical(options.size.height, m.scale)};
  w.visible = options.visible;
  // A window made visible starts out focused without a Focused event.
  w.focused = options.visible;
  w.always_on_top = options.always_on_top;
  const WindowId id = w.id;
  windows_.emplace(id, std::move(w));
  return id;
}

Result<> FakeDesktop::show(WindowId id, bool focus) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, focus ? "show" : "show_inactive", id, &w); !r) return r;
  w->visible = true;
  // Only a change of focus queues an event; showing a focused window again stays silent.
  if (focus && !w->focused) {
    w->focused = true;
    queue_window_event_locked(*w, window_event::Focused{true});
  }
  return {};
}
Result<> FakeDesktop::hide(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "hide", id, &w); !r) return r;
  w->visible = false;
  return {};
}
Result<> FakeDesktop::set_focus(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_focus", id, &w); !r) return r;
  if (!w->focused) {
    w->focused = true;
    queue_window_event_locked(*w, window_event::Focused{true});
  }
  return {};
}
Result<> FakeDesktop::minimize(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "minimize", id, &w); !r) return r;
  w->minimized = true;
  return {};
}
Result<> FakeDesktop::unminimize(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "unminimize", id, &w); !r) return r;
  w->minimized = false;
  return {};
}
Result<> FakeDesktop::close(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "close", id, &w); !r) return r;
  // Only asks: the record stays until destroy() is called.
  queue_window_event_locked(*w, window_event::CloseRequested{});
  return {};
}
Result<> FakeDesktop::destroy(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "destroy", id, &w); !r) return r;
  // Queued before the erase, after which w would point at a record that is gone.
  queue_window_event_locked(*w, window_event::Destroyed{});
  windows_.erase(id);
  return {};
}
Result<Position> FakeDesktop::outer_position(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "outer_position", id, &w); !r)
    return std::unexpected(r.error());
  return w->position;
}
Result<Size> FakeDesktop::inner_size(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "inner_size", id, &w); !r) return std::unexpected(r.error());
  return w->inner;
}
Result<Size> FakeDesktop::outer_size(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "outer_size", id, &w); !r) return std::unexpected(r.error());
  // An inner 600 by 450 with a frame of left 8, top 31, right 8 and bottom 8 gives 616 by 489.
  return Size{w->inner.width + w->frame.left + w->frame.right,
              w->inner.height + w->frame.top + w->frame.bottom};
}
Result<double> FakeDesktop::scale_factor(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "scale_factor", id, &w); !r) return std::unexpected(r.error());
  return scale_of_locked(*w);
}
Result<bool> FakeDesktop::is_minimized(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_minimized", id, &w); !r) return std::unexpected(r.error());
  return w->minimized;
}
Result<bool> FakeDesktop::is_maximized(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_maximized", id, &w); !r) return std::unexpected(r.error());
  return w->maximized;
}
Result<bool> FakeDesktop::is_visible(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_visible", id, &w); !r) return std::unexpected(r.error());
  return w->visible;
}
Result<bool> FakeDesktop::is_arranged(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "is_arranged", id, &w); !r) return std::unexpected(r.error());
  return w->arranged;
}
Result<std::optional<Monitor>> FakeDesktop::window_monitor(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "window_monitor", id, &w); !r) {
    return std::unexpected(r.error());
  }
  for (const auto& m : monitors_) {
    // The top left corner alone decides, and the first match wins. A corner outside every monitor
    // is a success with an empty value, not an error.
    if (contains(m.rect, w->position)) return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}
Result<> FakeDesktop::set_position(WindowId id, Position position) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_position", id, &w); !r) return r;
  // Only the first move is shifted, and the event carries the shifted place: {-1000, 100} with a
  // shift of {0, 12} is stored and reported as {-1000, 112}.
  if (!w->moved_once) {
    w->moved_once = true;
    position.x += w->first_move_shift.x;
    position.y += w->first_move_shift.y;
  }
  w->position = position;
  queue_window_event_locked(*w, window_event::Moved{position});
  return {};
}
Result<> FakeDesktop::set_size(WindowId id, Size size) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_size", id, &w); !r) return r;
  // Already physical, so no scale is applied here, unlike in create_window().
  w->inner = size;
  queue_window_event_locked(*w, window_event::Resized{size});
  return {};
}
Result<> FakeDesktop::set_always_on_top(WindowId id, bool on_top) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "set_always_on_top", id, &w); !r) return r;
  w->always_on_top = on_top;
  return {};
}
Result<> FakeDesktop::start_dragging(WindowId id) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "start_dragging", id, &w); !r) return r;
  ++w->drags;
  return {};
}
Result<> FakeDesktop::with_webview(WindowId id, const std::function<void(WebViewInfo)>& body) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "with_webview", id, &w); !r) return r;
  // A browser process and a native window of their own for every window.
  const WebViewInfo info{static_cast<std::uint32_t>(1000 + id), w, kFakeNativeWindowBase + id};
  // The body runs without the lock, so it can call the desktop itself; w is not read after this.
  lock.unlock();
  body(info);
  return {};
}

// ---- pages -------------------------------------------------------------------------------

Result<> FakeDesktop::emit_to_page(WindowId id, std::string_view event,
                                   std::string_view payload_json) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "emit_to_page", id, &w); !r) return r;
  // Copies the text, since the caller's views need not outlive the call.
  w->events.push_back(PageEvent{std::string(event), std::string(payload_json)});
  return {};
}
Result<> FakeDesktop::send_to_channel(WindowId id, std::uint64_t channel,
                                      std::string_view message_json) {
  std::unique_lock lock(mutex_);
  Window* w = nullptr;
  if (auto r = checked_locked(lock, "send_to_channel", id, &w); !r) return r;
  // The first message to a channel creates its list, so no channel number is refused.
  w->channels[channel].emplace_back(message_json);
  return {};
}
void FakeDesktop::set_asset_responder(AssetResponder responder) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("set_asset_responder");
  assets_ = std::move(responder);
}

}  // namespace quorel::platform::desktop
