/*
 * Saves the finished recording as a WAV file at a place the user picks. The blocking body first
 * claims the shared saving flag and tells the engine, then takes the recording, asks for a path
 * and writes the file. Only after a successful write does it note the last saved path, hand the
 * recording back to the engine and ask it to remember the folder. It waits for both the engine's
 * reply and the dialog, so it belongs on a thread that may block.
 */
#include <fmt/format.h>
#include <time.h>

#include <cctype>
#include <utility>

#include "quorel/base/json.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"
#include "quorel/desktop/commands/recording.hpp"
#include "quorel/recording/recording_file.hpp"

namespace quorel::desktop {

namespace {

namespace fs = std::filesystem;
using core::EngineCommand;

// Ignores letter case, so "take.WAV" passes. A file named just ".wav" does not, because the
// filesystem library treats it as a name without an extension.
bool is_wav(const fs::path& path) {
  if (!path.has_filename() || path.filename() == "..") return false;
  const std::string ext = path.extension().string();
  if (ext.size() != 4 || ext[0] != '.') return false;
  std::string lower;
  for (char c : ext.substr(1))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "wav";
}

// A missing or empty path counts as no directory, and so does one whose check fails, since the
// error_code overload does not throw.
bool is_directory(const std::optional<fs::path>& p) {
  std::error_code ec;
  return p && !p->empty() && fs::is_directory(*p, ec);
}

// Ends the claimed save however the body leaves: the engine hears saving false and the flag
// goes, so neither saves, discards, quit nor updates stay blocked.
class SaveClaim {
 public:
  explicit SaveClaim(Shell& shell) : shell_(shell) {}
  // The order matters: the flag is cleared last. If it went first, a new save could claim it and
  // send saving true, only for this one's late false to overrule it in the engine.
  ~SaveClaim() {
    recording_.reset();
    (void)core::send_engine_command(shell_.commands, EngineCommand::SetRecordingSaving{false});
    shell_.recording_save->saving.store(false);
  }
  SaveClaim(const SaveClaim&) = delete;
  SaveClaim& operator=(const SaveClaim&) = delete;
  // Keeps the recording alive during the dialog and the write. After a successful save it has been
  // moved into the RecordingSaved command.
  core::RecordingRef recording_;

 private:
  Shell& shell_;
};

// Blocks until the engine replies. A reply that never comes means the engine stopped, while an
// empty reference means there is no finished recording to save.
std::expected<core::RecordingRef, CommandError> take_finished_recording(Shell& shell) {
  auto [reply, answer] = base::oneshot<core::RecordingRef>();
  if (!core::send_engine_command(shell.commands, EngineCommand::TakeRecording{std::move(reply)})) {
    return std::unexpected(CommandError::engine_stopped());
  }
  auto got = answer.recv();
  if (!got) return std::unexpected(CommandError::engine_stopped());
  if (!*got) return std::unexpected(CommandError::core(core::ErrorCode::RecordingUnavailable));
  return std::move(*got);
}

}  // namespace

// The second value allows replacing an existing file, and only a name kept exactly as chosen gets
// it. "take.mp3" becomes "take.mp3.wav", a name the user did not pick in the dialog, so it is
// passed on without that permission.
WavTarget ensure_wav_extension(const fs::path& chosen) {
  if (is_wav(chosen)) return {chosen, true};
  fs::path out = chosen;
  out += ".wav";
  return {std::move(out), false};
}

// Pads each number to two digits: day 7, month 3, 9:05 gives "Quorel 07-03 09h05.wav".
std::string proposed_recording_name(std::uint8_t day, std::uint8_t month, std::uint8_t hour,
                                    std::uint8_t minute) {
  return fmt::format("Quorel {:02}-{:02} {:02}h{:02}.wav", day, month, hour, minute);
}

LocalTime local_time_now() {
  const time_t now = ::time(nullptr);
  struct tm parts {};
  if (::localtime_r(&now, &parts) == nullptr) return {};
  // tm_mon counts from 0, so January needs the added 1.
  return {static_cast<std::uint8_t>(parts.tm_mday), static_cast<std::uint8_t>(parts.tm_mon + 1),
          static_cast<std::uint8_t>(parts.tm_hour), static_cast<std::uint8_t>(parts.tm_min)};
}

std::expected<SaveOutcome, CommandError> save_recording_blocking_body(const shell::AppHandle& app,
                                                                      Shell& shell,
                                                                      const SaveInputs& inputs) {
  bool expected = false;
  // Test and set in one atomic step, so of two saves started together just one goes on and the
  // other is told it is busy.
  if (!shell.recording_save->saving.compare_exchange_strong(expected, true)) {
    return std::unexpected(CommandError(CommandError::Kind::RecordingBusy));
  }
  if (!core::send_engine_command(shell.commands, EngineCommand::SetRecordingSaving{true})) {
    // The claim object does not exist yet, so the flag has to be released by hand on this path.
    shell.recording_save->saving.store(false);
    return std::unexpected(CommandError::engine_stopped());
  }
  // From here on every return, early or not, releases the flag and tells the engine through the
  // destructor.
  SaveClaim claim(shell);

  auto recording = take_finished_recording(shell);
  if (!recording) return std::unexpected(recording.error());
  claim.recording_ = std::move(*recording);

  std::optional<fs::path> remembered;
  if (auto folder = shell.snapshot->clone().settings.recording_folder)
    remembered = fs::path(*folder);
  // A remembered folder that has since been removed gives way to the documents folder. That may be
  // missing too, and then the name is built without looking at any folder.
  const std::optional<fs::path> start = is_directory(remembered) ? remembered : inputs.documents;
  const LocalTime& t = inputs.time;
  const std::string name =
      start ? recording::suggest_recording_name(*start, t.day, t.month, t.hour, t.minute)
            : proposed_recording_name(t.day, t.month, t.hour, t.minute);

  platform::desktop::SaveDialog dialog;
  dialog.folder = start;
  dialog.file_name = name;
  dialog.filters = {{"WAV", {"wav"}}};
  dialog.owner = inputs.owner;
  // A chooser given in the inputs replaces the system dialog.
  auto chosen = inputs.choose ? inputs.choose(dialog) : app.save_dialog(dialog);
  // A dialog that fails, one closed without a choice and an empty path all end as a cancelled
  // save, not as an error.
  if (!chosen || !*chosen || (*chosen)->empty()) return Cancelled{};

  const WavTarget target = ensure_wav_extension(**chosen);
  if (!target.path.has_filename()) return std::unexpected(CommandError::invalid_argument());
  std::string file_name = base::utf8_lossy(target.path.filename().string());

  const auto written = recording::publish_recording(
      target.path, claim.recording_->chunks, recording::kRecordingSampleRate, target.replace);
  if (!written) {
    base::log::warn(kRecordingSaveTarget, "recording not saved: {}",
                    recording::publish_error_code(written.error()));
    return std::unexpected(CommandError::recording(written.error()));
  }
  shell.recording_save->last_saved.set(target.path);
  // The file is already written at this point, so failures from here on are only logged and the
  // outcome is still Saved.
  if (!core::send_engine_command(shell.commands,
                                 EngineCommand::RecordingSaved{std::move(claim.recording_)})) {
    base::log::warn(kRecordingSaveTarget, "saved recording not released");
  }
  const fs::path parent = target.path.parent_path();
  // A bare file name has no parent path, and then the remembered folder stays unchanged.
  if (!parent.empty() &&
      !send_unless_update_busy(shell, EngineCommand::SetRecordingFolder{parent.string()})) {
    base::log::warn(kRecordingSaveTarget, "recording folder not remembered");
  }
  return Saved{std::move(file_name)};
}

// Cancelling is a normal outcome with its own text, {"outcome":"cancelled"}, and the file name is
// present only after a save.
std::string save_outcome_json(const SaveOutcome& outcome) {
  base::json::OrderedJson out = base::json::OrderedJson::object();
  if (const auto* saved = std::get_if<Saved>(&outcome)) {
    out["outcome"] = "saved";
    out["fileName"] = saved->file_name;
  } else {
    out["outcome"] = "cancelled";
  }
  return base::json::to_compact_text(out);
}

}  // namespace quorel::desktop
