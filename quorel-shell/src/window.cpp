// Window: one window of the shell, from any thread.
#include "quorel/shell/app.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"

namespace quorel::shell {

// ---- Window -------------------------------------------------------------------------------

template <class T>
pd::Result<T> Window::on_loop(std::function<pd::Result<T>(pd::Desktop&)> call) const {
  // Two results are nested here: the outer one fails when the loop refused or dropped the job, the
  // inner one is the desktop's own answer. Capturing by reference works because the caller stays
  // blocked until the job has run or been given up.
  auto r = app_.post_and_wait([&] { return call(app_.desktop()); });
  if (!r) return std::unexpected(loop_gone());
  return std::move(*r);
}

// Works on the calling thread under registry_mutex instead of going through the loop. The new list
// is built aside and the pointer swapped, so a list that an event already holds never changes. For
// a window no longer registered the handler is dropped without an error.
void Window::on_event(WindowEventHandler handler) const {
  const auto& core = app_.core();
  std::lock_guard lock(core->registry_mutex);
  const auto it = core->windows.find(id_);
  if (it == core->windows.end()) return;
  auto list = std::make_shared<std::vector<WindowEventHandler>>(*it->second.handlers);
  list->push_back(std::move(handler));
  it->second.handlers = std::move(list);
}

// Neither this nor the plain wrappers below look in the registry: the desktop answers for the id.
// A Window whose id is gone therefore gets an error, even when a new window carries the same
// label.
pd::Result<> Window::show(bool focus) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.show(id_, focus); });
}
pd::Result<> Window::hide() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.hide(id_); });
}
pd::Result<> Window::set_focus() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_focus(id_); });
}
pd::Result<> Window::minimize() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.minimize(id_); });
}
pd::Result<> Window::unminimize() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.unminimize(id_); });
}
// Success means that the request was queued, not that the window has closed: a handler may still
// keep it open with prevent_close.
pd::Result<> Window::close() const {
  // Raised by the shell itself, so that the page's close and the user's take the same road.
  return on_loop<void>([&](pd::Desktop&) -> pd::Result<> {
    const auto& core = app_.core();
    std::shared_ptr<const std::vector<WindowEventHandler>> handlers;
    {
      std::lock_guard lock(core->registry_mutex);
      const auto it = core->windows.find(id_);
      if (it == core->windows.end() || it->second.destroyed) {
        return std::unexpected(pd::Error{"window not found"});
      }
    }
    // Queued: delivered by the loop after the call that raised it.
    core->raise_window_event(id_, pd::window_event::CloseRequested{});
    core->desktop->wake();
    return {};
  });
}
// Unlike close, this raises no CloseRequested, so handlers get no chance to prevent it.
pd::Result<> Window::destroy() const {
  return on_loop<void>([&](pd::Desktop& d) -> pd::Result<> {
    const auto& core = app_.core();
    {
      std::lock_guard lock(core->registry_mutex);
      const auto it = core->windows.find(id_);
      if (it == core->windows.end() || it->second.destroyed) {
        return std::unexpected(pd::Error{"window not found"});
      }
    }
    // Called without registry_mutex held, which is why the entry is looked up afresh afterwards
    // instead of reusing the iterator.
    auto r = d.destroy(id_);
    if (r) {
      std::lock_guard lock(core->registry_mutex);
      if (const auto it = core->windows.find(id_); it != core->windows.end()) {
        // Marked only on success, so a failed destroy can be tried again. Once marked, close and
        // destroy both report "window not found" while the entry is still there.
        it->second.destroyed = true;
      }
    }
    return r;
  });
}
// Like every getter here, this waits its turn behind the jobs already queued when called from
// another thread.
pd::Result<pd::Position> Window::outer_position() const {
  return on_loop<pd::Position>([&](pd::Desktop& d) { return d.outer_position(id_); });
}
pd::Result<pd::Size> Window::inner_size() const {
  return on_loop<pd::Size>([&](pd::Desktop& d) { return d.inner_size(id_); });
}
pd::Result<pd::Size> Window::outer_size() const {
  return on_loop<pd::Size>([&](pd::Desktop& d) { return d.outer_size(id_); });
}
pd::Result<double> Window::scale_factor() const {
  return on_loop<double>([&](pd::Desktop& d) { return d.scale_factor(id_); });
}
pd::Result<bool> Window::is_minimized() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_minimized(id_); });
}
pd::Result<bool> Window::is_maximized() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_maximized(id_); });
}
pd::Result<bool> Window::is_visible() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_visible(id_); });
}
pd::Result<bool> Window::is_arranged() const {
  return on_loop<bool>([&](pd::Desktop& d) { return d.is_arranged(id_); });
}
// An error means the question could not be answered; success with an empty optional means that the
// desktop named no monitor.
pd::Result<std::optional<pd::Monitor>> Window::current_monitor() const {
  return on_loop<std::optional<pd::Monitor>>([&](pd::Desktop& d) { return d.window_monitor(id_); });
}
pd::Result<> Window::set_position(pd::Position position) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_position(id_, position); });
}
// The counterpart of inner_size, not of outer_size.
pd::Result<> Window::set_size(pd::Size inner_size) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_size(id_, inner_size); });
}
pd::Result<> Window::set_always_on_top(bool on_top) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.set_always_on_top(id_, on_top); });
}
pd::Result<> Window::start_dragging() const {
  return on_loop<void>([&](pd::Desktop& d) { return d.start_dragging(id_); });
}
pd::Result<> Window::with_webview(std::function<void(pd::WebViewInfo)> body) const {
  return on_loop<void>([&](pd::Desktop& d) { return d.with_webview(id_, body); });
}

}  // namespace quorel::shell
