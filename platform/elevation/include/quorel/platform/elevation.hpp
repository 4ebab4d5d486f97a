#pragma once
// Starting a program with raised rights, and waiting for its end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorel::platform::elevation {

struct StartRequest {
  int program_fd = -1;            // the program's file, kept open since it was checked
  std::filesystem::path program;  // its path, for the program's own first argument
  std::vector<std::string> arguments;
  std::filesystem::path folder;        // the working folder
  std::optional<std::intptr_t> owner;  // the window that owns a prompt, if any
};

// A started program that can be followed.
struct Process {
  int id = -1;
};

struct StartedUnfollowed {};  // started, but no handle to follow it came back
struct Declined {};           // the user refused the prompt
struct StartFailed {
  std::uint32_t code = 0;  // the system's error, as a number for the log
};
using StartResult = std::variant<Process, StartedUnfollowed, Declined, StartFailed>;

struct Exited {
  std::uint32_t code = 0;  // a signal counts as 128 plus its number
};
struct WaitFailed {};
struct ExitCodeUnknown {};
using WaitResult = std::variant<Exited, WaitFailed, ExitCodeUnknown>;

class Elevation {
 public:
  virtual ~Elevation() = default;
  virtual StartResult start(const StartRequest& request) = 0;
  // Blocks until the program has ended; no time limit.
  virtual WaitResult wait(Process process) = 0;
};

// Runs the descriptor itself (execveat with an empty path), so a file swapped in at the path
// after the check is never the one run. The checked file itself is not locked: a program of the
// same user may change its mode and write it before the start, so on Linux the file run is the
// file checked only against other users.
class LinuxElevation final : public Elevation {
 public:
  StartResult start(const StartRequest& request) override;
  WaitResult wait(Process process) override;
};

}  // namespace quorel::platform::elevation
