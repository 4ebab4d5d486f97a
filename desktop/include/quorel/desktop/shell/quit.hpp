#pragma once
// Quitting and shutting down: when a quit may go ahead (with a confirmation while work would be
// lost), what closing the main window does, how run events are answered, and the orderly stop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// What the quit confirmation asks about.
enum class QuitKind : std::uint8_t { Recording = 0, Saving = 1, Pending = 2, Cable = 3 };

// Steps of the shutdown that later parts of the program provide; empty ones are skipped.
struct ShutdownSteps {
  std::function<void(shell::AppHandle&)> persist_window_places;
  // Advances the voice preview's generation, so that a preview that starts or plays is stale.
  std::function<void()> advance_voice_generation;
};

// Set while a quit confirmation is shown: one dialog at a time.
struct QuitDialogFlag {
  std::atomic<bool> shown{false};
};

// The run-event callback of the loop: Exit runs `shutdown`; an exit request without a code (the
// last window is gone) is prevented; one with a code goes ahead; the display's end quits as the
// session's end does.
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);

// The shutdown's voice step, also taken when the main window goes: a preview in progress ends.
void advance_voice_generation(const shell::AppHandle& app);

// Persists the window places, advances the voice generation, releases the running engine (once
// per process, whoever calls first), logs "Quorel stopped" and flushes the log.
void shutdown(shell::AppHandle& app);

void request_quit(shell::AppHandle& app);
// The session is ending (a signal, the display gone): quits as the tray's Quit does, without its
// questions, since nobody is there to answer them. `why` goes to the log ("SIGTERM received").
// Any thread.
void quit_at_session_end(const shell::AppHandle& app, std::string_view why);
// Returns before the user answers.
void show_quit_confirmation(shell::AppHandle& app, QuitKind kind);
// The dialog's answer, on the dialog facility's thread.
void on_quit_answer(shell::AppHandle& app, QuitKind kind, platform::desktop::DialogAnswer answer);

// The main window's close request: with the close action quit, keeps the window and asks to quit.
void main_close_requested(shell::AppHandle& app, shell::WindowEvent& close);

}  // namespace quorel::desktop
