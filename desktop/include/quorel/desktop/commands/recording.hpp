#pragma once
// Saving, discarding and showing the speak-mode recording.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "quorel/desktop/commands/command_error.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kRecordingSaveTarget = "quorel_desktop::recording::save";
inline constexpr std::string_view kRecordingIpcTarget = "quorel_desktop::commands::recording::ipc";

struct WavTarget {
  std::filesystem::path path;
  // Only a chosen ".wav" may replace a file: the dialog itself asked before.
  bool replace = false;
  friend bool operator==(const WavTarget&, const WavTarget&) = default;
};

// Keeps a path ending in ".wav" (any case); otherwise appends ".wav" to the whole path.
WavTarget ensure_wav_extension(const std::filesystem::path& chosen);

// "Quorel DD-MM HHhMM.wav".
std::string proposed_recording_name(std::uint8_t day, std::uint8_t month, std::uint8_t hour,
                                    std::uint8_t minute);

struct LocalTime {
  std::uint8_t day = 1;
  std::uint8_t month = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
};
LocalTime local_time_now();

struct SaveInputs {
  std::optional<std::filesystem::path> documents;
  LocalTime time;
  std::optional<platform::desktop::WindowId> owner;
  // The save dialog; empty: the shell's.
  std::function<platform::desktop::Result<std::optional<std::filesystem::path>>(
      const platform::desktop::SaveDialog&)>
      choose;
};

struct Saved {
  std::string file_name;
};
struct Cancelled {};
using SaveOutcome = std::variant<Saved, Cancelled>;

// The blocking work of `save_recording`: claims the save, takes the recording from the engine,
// asks for a file and writes it. The save is finished on every way out, unwinding included.
std::expected<SaveOutcome, CommandError> save_recording_blocking_body(const shell::AppHandle& app,
                                                                      Shell& shell,
                                                                      const SaveInputs& inputs);

std::string save_outcome_json(const SaveOutcome& outcome);

}  // namespace quorel::desktop
