#pragma once
// The shell's shared state behind every AppHandle.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>
#include <unordered_map>

#include "quorel/base/blocking_pool.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::shell {

struct WindowEntry {
  std::string label;
  // Copied on write: an event takes the list registered when it was raised.
  std::shared_ptr<const std::vector<WindowEventHandler>> handlers =
      std::make_shared<const std::vector<WindowEventHandler>>();
  // Page listeners: listener id -> event name.
  std::map<std::uint64_t, std::string> listeners;
  // Destroyed by the shell; its label is free, its Destroyed is still to come.
  bool destroyed = false;
};

struct ShortcutEntry {
  pd::Shortcut shortcut;
  ShortcutHandler handler;
};

struct Core final : pd::LoopClient {
  std::shared_ptr<pd::Desktop> desktop;
  std::shared_ptr<base::Activity> activity;
  std::weak_ptr<Core> self;
  Context context;
  InvokeHandler invoke;
  SetupHook setup;
  SecondInstanceHandler second_instance;
  std::vector<std::string> args;
  std::string working_directory;
  RunEventHandler run_handler;
  std::size_t worker_count = 2;

  std::unique_ptr<base::BlockingPool> workers;
  std::unique_ptr<base::BlockingPool> blocking;

  // State objects.
  std::mutex state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  // The loop: jobs and events, under one lock.
  std::mutex loop_mutex;
  std::deque<Job> jobs;
  std::deque<Job> events;
  std::deque<std::optional<int>> exit_requests;
  bool exiting = false;  // decided: posts are refused
  bool ended = false;    // the loop has returned
  bool restart_requested = false;
  std::atomic<std::thread::id> loop_thread{};
  bool pumping = false;  // loop thread only
  int exit_code = 0;

  // Windows, tray, shortcuts, listeners: touched on the loop thread only, read under this lock
  // from other threads.
  mutable std::mutex registry_mutex;
  std::map<pd::WindowId, WindowEntry> windows;
  std::uint64_t next_listener = 1;
  std::optional<pd::TrayId> tray;
  std::shared_ptr<const std::vector<TrayEventHandler>> tray_handlers =
      std::make_shared<const std::vector<TrayEventHandler>>();
  std::map<pd::ShortcutId, ShortcutEntry> shortcuts;
  std::multimap<std::string, AppEventHandler> app_listeners;
  // Open message dialogs' answer handlers, by id.
  std::map<std::uint64_t, DialogAnswerHandler> dialogs;
  std::uint64_t next_dialog = 1;

  AppHandle handle() { return AppHandle(self.lock()); }
  // Stops the tasks and lets go of every handler and state object: they may hold handles of the
  // application, which would keep it alive for ever.
  void release();
  bool on_loop() const { return loop_thread.load() == std::this_thread::get_id(); }

  bool post(Job job);
  // Loop thread: queues an event for delivery before the next job.
  void queue_event(Job event);
  void request_exit(std::optional<int> code);
  // Delivers the queued events and exit requests, then (with `run_job`) the next job.
  void pump(bool run_job = false);
  void handle_exit_request(std::optional<int> code);

  // LoopClient
  // Queues a window event (loop thread) without delivering it.
  void raise_window_event(pd::WindowId window, pd::WindowEvent event);
  void on_wake() override;
  void on_window_event(pd::WindowId window, pd::WindowEvent event) override;
  void on_page_call(pd::WindowId window, pd::PageCall call, pd::PageAnswer answer) override;
  void on_tray_event(pd::TrayId tray, pd::TrayEvent event) override;
  void on_shortcut(pd::ShortcutId shortcut, pd::KeyState state) override;
  void on_second_instance(pd::SecondInstance start) override;
  void on_display_closed() override;

  void shell_command(pd::WindowId window, const std::string& label, std::string_view area,
                     std::string_view command, const std::string& args_json, Responder responder);
  // Loop thread: delivers an emitted event to the windows listening for it (all, or `label`).
  void deliver_emit(const std::optional<std::string>& label, const std::string& event,
                    const std::string& payload);
  std::optional<pd::WindowId> live_window(std::string_view label) const;
};

// The log target and the small helpers of the shell's files.
constexpr std::string_view kLogTarget = "quorel_shell::app";

inline bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Runs `body`, reporting a fault as a panic of the loop thread instead of ending the loop.
template <class F>
void guarded(F&& body) {
  try {
    body();
  } catch (...) {
    base::report_caught(std::current_exception(), std::source_location::current());
  }
}

inline pd::Error loop_gone() { return pd::Error{"the event loop is gone"}; }

}  // namespace quorel::shell
