// What the desktop tells the shell's loop: window events, page calls, the tray, shortcuts and
// second starts.
#include "quorel/shell/app.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"

namespace quorel::shell {

// ---- window events ------------------------------------------------------------------------

void Core::on_window_event(pd::WindowId id, pd::WindowEvent event) {
  raise_window_event(id, std::move(event));
  pump();
}

// Copies what the handling needs under registry_mutex and leaves the rest to a queued closure:
// handlers first, then the default close, then the removal from windows. An id that is not in
// windows is dropped.
void Core::raise_window_event(pd::WindowId id, pd::WindowEvent event) {
  std::shared_ptr<const std::vector<WindowEventHandler>> handlers;
  std::string label;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = windows.find(id);
    if (it == windows.end()) return;
    // Sharing the pointer keeps this list alive until the queued closure has run, even if the
    // window's entry is gone by then.
    handlers = it->second.handlers;
    label = it->second.label;
  }
  const bool close_request = std::holds_alternative<pd::window_event::CloseRequested>(event);
  const bool destroyed = std::holds_alternative<pd::window_event::Destroyed>(event);
  queue_event([this, id, label, handlers, event, close_request, destroyed] {
    Window window(handle(), id, label);
    WindowEvent e{event};
    // The handlers share one WindowEvent, so a close_prevented that one of them sets can be read
    // after the loop.
    for (const auto& h : *handlers) guarded([&] { h(window, e); });
    // With no handler, or none that prevents it, a close request destroys the window. The entry
    // stays in windows until the Destroyed event comes through here in turn.
    if (close_request && !e.close_prevented) {
      (void)window.destroy();
    }
    if (destroyed) {
      bool none_left = false;
      {
        std::lock_guard lock(registry_mutex);
        windows.erase(id);
        none_left = windows.empty();
      }
      if (none_left) request_exit(std::nullopt);
    }
  });
}

// A destroyed window keeps its entry until its Destroyed event is handled; skipping it here lets
// create_window give the label out again before that. The id is a snapshot and may be out of date
// once the lock is released.
std::optional<pd::WindowId> Core::live_window(std::string_view label) const {
  std::lock_guard lock(registry_mutex);
  for (const auto& [id, w] : windows) {
    if (!w.destroyed && w.label == label) return id;
  }
  return std::nullopt;
}

// ---- page calls ---------------------------------------------------------------------------

void Core::on_page_call(pd::WindowId id, pd::PageCall call, pd::PageAnswer answer) {
  // Taken first, so that a refused call's arguments are wiped as well.
  ArgumentText args(std::move(call.args_json));
  Responder responder(std::move(answer));
  std::string label;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = windows.find(id);
    if (it == windows.end() || it->second.destroyed) {
      responder.reject("the calling window is gone");
      pump();
      return;
    }
    label = it->second.label;
  }
  // The check stands before both routes, so shell commands and the application's own pass through
  // it alike. A value is the reason for a refusal.
  if (auto refused =
          context.authority.check(call.command, label, call.webview_label, call.origin)) {
    responder.reject(*refused);
    pump();
    return;
  }
  if (call.command.starts_with("plugin:")) {
    // For plugin:event|listen the first 7 characters go, the bar is at 5, and area and command
    // become event and listen. Without a bar the whole rest is the area and the command is empty,
    // which shell_command answers with a rejection.
    const std::string_view rest = std::string_view(call.command).substr(7);
    const std::size_t bar = rest.find('|');
    const std::string_view area = rest.substr(0, bar);
    const std::string_view command = bar == rest.npos ? std::string_view{} : rest.substr(bar + 1);
    // area and command are views into call.command, so call must stay whole until this returns.
    shell_command(id, label, area, command, args.str(), std::move(responder));
    pump();
    return;
  }
  if (!invoke) {
    responder.reject("Command " + call.command + " not found");
    pump();
    return;
  }
  Invocation inv{std::move(call.command), std::move(args), label, handle(),
                 std::move(responder)};
  inv.window_id = id;
  guarded([&] { invoke(std::move(inv)); });
  pump();
}

void Core::shell_command(pd::WindowId id, const std::string& label, std::string_view area,
                         std::string_view command, const std::string& args_json,
                         Responder responder) {
  // Exceptions are off: malformed text gives a discarded value, for which is_object is false, so a
  // listen or unlisten ends as invalid args. The window commands do not look at args at all.
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  const std::string key = "plugin:" + std::string(area) + "|" + std::string(command);
  if (area == "event") {
    if (command == "listen") {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        responder.reject("invalid args for plugin:event|listen: event is missing");
        return;
      }
      const std::string event = args["event"].get<std::string>();
      if (!valid_event_name(event)) {
        responder.reject("invalid event name");
        return;
      }
      std::uint64_t listener = 0;
      {
        std::lock_guard lock(registry_mutex);
        listener = next_listener++;
        windows[id].listeners.emplace(listener, event);
      }
      responder.resolve(std::to_string(listener));
      return;
    }
    if (command == "unlisten") {
      // 3 passes; -3, 3.0 and "3" are refused, as the number is read as an unsigned 64-bit value
      // below.
      if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
        responder.reject("invalid args for plugin:event|unlisten: eventId is missing");
        return;
      }
      {
        std::lock_guard lock(registry_mutex);
        // The search is limited to the calling window's own listeners. An unknown number erases
        // nothing and is still answered with null.
        windows[id].listeners.erase(args["eventId"].get<std::uint64_t>());
      }
      responder.resolve("null");
      return;
    }
  } else if (area == "window") {
    Window window(handle(), id, label);
    pd::Result<> done;
    if (command == "close") {
      done = window.close();
    } else if (command == "minimize") {
      done = window.minimize();
    } else if (command == "start_dragging") {
      done = window.start_dragging();
    } else {
      responder.reject("Command " + key + " not found");
      return;
    }
    if (done) {
      responder.resolve("null");
    } else {
      responder.reject(done.error().message);
    }
    return;
  } else {
    responder.reject("plugin " + std::string(area) + " not found");
    return;
  }
  responder.reject("Command " + key + " not found");
}

// Without a label the event goes to each live window that listens and to the application's own
// listeners; with one, just to live windows of that label. Targets and handlers are copied under
// the lock and called after it, so a handler may itself call listen, which takes the same mutex.
void Core::deliver_emit(const std::optional<std::string>& label, const std::string& event,
                        const std::string& payload) {
  std::vector<pd::WindowId> targets;
  std::vector<AppEventHandler> own;
  {
    std::lock_guard lock(registry_mutex);
    for (const auto& [id, w] : windows) {
      if (w.destroyed || (label && w.label != *label)) continue;
      for (const auto& [l, name] : w.listeners) {
        if (name == event) {
          targets.push_back(id);
          // Two listeners for one event in the same window still mean one emit to that page.
          break;
        }
      }
    }
    if (!label) {
      const auto [from, to] = app_listeners.equal_range(event);
      for (auto it = from; it != to; ++it) own.push_back(it->second);
    }
  }
  for (const pd::WindowId id : targets) {
    if (auto r = desktop->emit_to_page(id, event, payload); !r) {
      base::log::debug(kLogTarget, "shell: emit of {} failed: {}", event, r.error().message);
    }
  }
  for (const auto& h : own) guarded([&] { h(payload); });
}

// ---- tray, shortcuts, second start --------------------------------------------------------

void Core::on_tray_event(pd::TrayId, pd::TrayEvent event) {
  std::shared_ptr<const std::vector<TrayEventHandler>> handlers;
  {
    std::lock_guard lock(registry_mutex);
    handlers = tray_handlers;
  }
  queue_event([this, handlers, event] {
    AppHandle app = handle();
    for (const auto& h : *handlers) guarded([&] { h(app, event); });
  });
  pump();
}

void Core::on_shortcut(pd::ShortcutId id, pd::KeyState state) {
  // Copied because the shortcut may be unregistered before the closure runs; a press already
  // queued is then still delivered. An unknown id queues nothing.
  std::optional<ShortcutEntry> entry;
  {
    std::lock_guard lock(registry_mutex);
    if (const auto it = shortcuts.find(id); it != shortcuts.end()) entry = it->second;
  }
  if (entry) {
    queue_event([this, entry = std::move(*entry), state] {
      AppHandle app = handle();
      if (entry.handler) guarded([&] { entry.handler(app, entry.shortcut, state); });
    });
  }
  pump();
}

void Core::on_second_instance(pd::SecondInstance start) {
  if (second_instance) {
    queue_event([this, handler = second_instance, start = std::move(start)] {
      AppHandle app = handle();
      guarded([&] { handler(app, start); });
    });
  }
  pump();
}

void Core::on_display_closed() {
  // run_handler is tested when the closure runs, not when it is queued.
  queue_event([this] {
    AppHandle app = handle();
    RunEvent closed{RunEvent::Kind::DisplayClosed, std::nullopt};
    if (run_handler) guarded([&] { run_handler(app, closed); });
  });
  pump();
}

}  // namespace quorel::shell
