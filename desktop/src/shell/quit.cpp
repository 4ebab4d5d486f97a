/*
 * Decides when the program may end and cleans up when it does. request_quit looks for work that a
 * quit would cut short and either exits or shows a dialog, whose answer comes back in
 * on_quit_answer. Both end in ask_to_exit, and the Exit run event then runs shutdown. The end of
 * the session skips the questions and exits directly.
 */
#include "quorel/desktop/shell/quit.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/shell/texts.hpp"

namespace quorel::desktop {

namespace pd = platform::desktop;

namespace {

constexpr std::string_view kQuitTarget = "quorel_desktop::quit";
constexpr std::string_view kMainCloseTarget = "quorel_desktop::main_close";
constexpr std::string_view kAppTarget = "quorel_desktop::app";

bool update_installing(const shell::AppHandle& app) {
  const auto s = app.state<Shell>();
  return s && s->update_installing->load();
}

bool cable_busy(const shell::AppHandle& app) {
  const auto c = app.state<cable_setup::CableSetup>();
  return c && c->busy();
}

// Called for each use of the flag, so it relies on manage keeping the flag that is already
// registered; a fresh one each time would let a second dialog open.
QuitDialogFlag& dialog_flag(const shell::AppHandle& app) {
  app.manage(std::make_shared<QuitDialogFlag>());
  return *app.state<QuitDialogFlag>();
}

void ask_to_exit(const shell::AppHandle& app) { app.exit(0); }

}  // namespace

void on_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::Exit:
      shutdown(app);
      break;
    // ask_to_exit passes a code, so its request goes through here; a request without one is held
    // back.
    case shell::RunEvent::Kind::ExitRequested:
      // The last window gone: the program stays in the tray.
      if (!event.code) event.prevent_exit();
      break;
    case shell::RunEvent::Kind::DisplayClosed:
      quit_at_session_end(app, "the display closed");
      break;
    case shell::RunEvent::Kind::Ready:
      break;
  }
}

void advance_voice_generation(const shell::AppHandle& app) {
  const auto steps = app.state<ShutdownSteps>();
  if (steps && steps->advance_voice_generation) steps->advance_voice_generation();
}

// Runs on the Exit event and also as the update service's step before an install. A second run is
// harmless for the engine, since take() hands the record out once and then returns nothing. The
// log is flushed last so that the closing line is written too.
void shutdown(shell::AppHandle& app) {
  const auto steps = app.state<ShutdownSteps>();
  if (steps && steps->persist_window_places) steps->persist_window_places(app);
  advance_voice_generation(app);
  if (const auto running = app.state<RunningEngine>()) {
    if (auto record = running->take()) release_running_engine(std::move(*record));
  }
  base::log::info(kAppTarget, "Quorel stopped");
  base::log::flush();
}

// The checks go from strongest to weakest: an update blocks the quit outright, then recording work
// is asked about, then the cable set-up. One question is shown at a time; a busy cable set-up
// hidden behind a recording question is asked about in on_quit_answer.
void request_quit(shell::AppHandle& app) {
  if (const auto s = app.state<Shell>()) {
    if (s->update_installing->load()) {
      base::log::info(kQuitTarget, "quit ignored: an update is being installed");
      return;
    }
    const core::RecordingStatus recording = s->snapshot->clone().recording;
    std::optional<QuitKind> kind;
    // Saving is tested before the state, so a recording being saved gets the saving text whatever
    // its state says.
    if (recording.saving) {
      kind = QuitKind::Saving;
    } else if (recording.state == core::RecordingState::Recording) {
      kind = QuitKind::Recording;
    } else if (recording.state == core::RecordingState::Finished) {
      kind = QuitKind::Pending;
    }
    if (kind) {
      show_quit_confirmation(app, *kind);
      return;
    }
  }
  if (cable_busy(app)) {
    show_quit_confirmation(app, QuitKind::Cable);
    return;
  }
  ask_to_exit(app);
}

void quit_at_session_end(const shell::AppHandle& app, std::string_view why) {
  base::log::info(kQuitTarget, "quit at the session's end: {}", why);
  ask_to_exit(app);
}

void show_quit_confirmation(shell::AppHandle& app, QuitKind kind) {
  // exchange returns the old value, so of two callers at once just one sees false and opens the
  // dialog.
  if (dialog_flag(app).shown.exchange(true)) return;  // the open dialog stays the only one
  TextLanguageInputs language;
  if (const auto s = app.state<Shell>())
    language.ui_language = s->snapshot->clone().settings.ui_language;
  if (const auto system = app.preferred_ui_languages(); !system.empty()) {
    language.system_language = system.front();
  }
  const TrayTexts t = tray_texts(language);
  pd::MessageDialog dialog;
  dialog.title = t.tooltip;
  dialog.icon = pd::DialogIcon::Warning;
  switch (kind) {
    case QuitKind::Recording:
      dialog.message = t.quit_recording;
      break;
    case QuitKind::Saving:
      dialog.message = t.quit_saving;
      break;
    case QuitKind::Pending:
      dialog.message = t.quit_pending;
      break;
    case QuitKind::Cable:
      dialog.message = t.quit_cable;
      break;
  }
  const bool cable = kind == QuitKind::Cable;
  dialog.first_button = cable ? t.quit_cable_anyway : t.quit_anyway;
  dialog.second_button = cable ? t.quit_cable_keep : t.quit_keep;
  // The callback holds its own copy of the app handle, because the answer may come after this
  // function has returned.
  app.show_message_dialog(std::move(dialog), [app, kind](pd::DialogAnswer answer) mutable {
    on_quit_answer(app, kind, answer);
  });
}

void on_quit_answer(shell::AppHandle& app, QuitKind kind, pd::DialogAnswer answer) {
  // Cleared before anything else, as the cable question below could not open while the flag is
  // still true.
  dialog_flag(app).shown.store(false);
  if (answer != pd::DialogAnswer::First) return;
  // Asked again because an install may have begun while the dialog was open.
  if (update_installing(app)) {
    base::log::info(kQuitTarget, "quit ignored: an update is being installed");
    return;
  }
  // The kind check ends the chain: confirming Recording with a busy cable set-up leads to the
  // Cable question, and confirming that one exits instead of asking again.
  if (kind != QuitKind::Cable && cable_busy(app)) {
    show_quit_confirmation(app, QuitKind::Cable);
    return;
  }
  base::log::info(kQuitTarget, "quit confirmed");
  ask_to_exit(app);
}

void main_close_requested(shell::AppHandle& app, shell::WindowEvent& close) {
  const auto s = app.state<Shell>();
  if (!s) return;
  if (s->snapshot->clone().settings.close_action != core::CloseAction::Quit) return;
  // The window stays open while the quit is decided, so answering "keep" leaves it as it was. With
  // another close action the function returns earlier and the close goes on.
  close.prevent_close();
  base::log::info(kMainCloseTarget, "quit requested by closing the window");
  request_quit(app);
}

}  // namespace quorel::desktop
