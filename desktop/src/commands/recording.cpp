// The recording commands the main page calls: save (its work on the blocking pool), discard and
// show the saved file or the remembered folder.
#include "quorel/desktop/commands/recording.hpp"

#include "commands/command_bodies.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"

namespace quorel::desktop {

namespace {
namespace fs = std::filesystem;
}

// Everything that depends on the call is gathered here, before the job is queued. The answer is
// taken out of the call and the job captures its own copies, so it does not need the call when it
// runs.
void save_recording(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  SaveInputs inputs;
  inputs.documents = call.app().documents_folder();
  inputs.time = local_time_now();
  // If the calling window no longer exists, the owner stays unset and the save goes on without
  // one.
  if (auto window = call.app().window(call.window())) inputs.owner = window->id();
  const shell::AppHandle app = call.app();
  run_on_blocking_pool(app, call.take_answer(), [app, shell, inputs](CallAnswer& answer) {
    auto saved = save_recording_blocking_body(app, *shell, inputs);
    if (!saved) return answer.fail(saved.error());
    answer.ok(save_outcome_json(*saved));
  });
}

void discard_recording(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  // While a save holds the flag the recording is still in use, so a discard is refused as busy and
  // nothing reaches the engine.
  if (shell->recording_save->saving.load()) {
    return call.answer().fail(CommandError(CommandError::Kind::RecordingBusy));
  }
  if (!core::send_engine_command(shell->commands, core::EngineCommand::DiscardRecording{})) {
    return call.answer().fail(CommandError::engine_stopped());
  }
  call.answer().ok_null();
}

void open_recording_folder(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  const CommandError unavailable(CommandError::Kind::FolderUnavailable);
  std::error_code ec;
  platform::desktop::Result<> shown;
  // The last saved file is preferred, and if it is gone the remembered folder is tried. The
  // error_code overloads turn a failed file check into false instead of an exception, so an
  // unreadable path simply falls through to the next choice.
  if (auto last = shell->recording_save->last_saved.get(); last && fs::is_regular_file(*last, ec)) {
    shown = call.app().reveal_path(*last);
  } else if (auto folder = shell->snapshot->clone().settings.recording_folder;
             folder && fs::is_directory(*folder, ec)) {
    shown = call.app().open_path(fs::path(base::utf8_lossy(*folder)));
  } else {
    return call.answer().fail(unavailable);
  }
  if (!shown) {
    base::log::warn(kRecordingIpcTarget, "recording folder not opened");
    return call.answer().fail(unavailable);
  }
  call.answer().ok_null();
}

}  // namespace quorel::desktop
