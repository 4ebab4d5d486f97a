#pragma once
// The process queries the application list, the application capture and the volume service share,
// and the program's own processes, which never appear among the applications.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quorel/audio/context.hpp"
#include "quorel/platform/process.hpp"

namespace quorel::audio {

namespace pr = platform::process;
using pr::ProcessId;

// Opened for a look: can it be waited on, and what does it run.
inline constexpr std::uint32_t kProcessLookAccess =
    pr::kSynchronize | pr::kProcessQueryLimitedInformation;
inline constexpr std::uint32_t kImagePathUnits = 32768;

using ParentMap = std::map<ProcessId, ProcessId>;

// The full image path; none when it cannot be read or is not valid UTF-16.
std::optional<std::u16string> process_image_path(pr::ProcessHandle& handle);
std::optional<std::u16string> process_image_path(pr::ProcessTable& table, ProcessId pid);
// Each running process's parent; none when the snapshot cannot be taken.
std::optional<ParentMap> process_parent_map(pr::ProcessTable& table);
// The creation time as a file-time count; none when it cannot be read.
std::optional<std::uint64_t> process_creation_time(pr::ProcessTable& table, ProcessId pid);

// A process that could be opened and has not ended, with what it runs (none when unreadable).
struct LiveProcess {
  std::unique_ptr<pr::ProcessHandle> handle;
  std::optional<std::u16string> image_path;
};
std::optional<LiveProcess> open_live_process(pr::ProcessTable& table, ProcessId pid);
// True only when a zero wait says the process has ended.
bool process_ended(pr::ProcessHandle& handle);

// A declared process of the program, told apart from a later process of the same id by its
// creation time.
struct OwnProcess {
  std::uint64_t created = 0;
  ProcessId pid = 0;
  friend bool operator==(const OwnProcess&, const OwnProcess&) = default;
};

// The processes the desktop declared as the program's own (its web view's browser process).
class OwnProcessList {
 public:
  void replace(std::vector<OwnProcess> list);
  std::vector<OwnProcess> copy() const;

 private:
  mutable std::mutex mutex_;
  std::vector<OwnProcess> list_;  // guarded by mutex_
};

// Replaces the declared processes; ids whose creation time cannot be read are dropped. Called by
// the desktop once it knows its web view's process.
void declare_own_processes(const AudioContext& ctx, std::span<const ProcessId> ids);

// The processes whose sessions are left out: the program's own, each declared process that still
// is the one declared, and every descendant of one (a child created before its parent is a reused
// id, not a descendant).
std::set<ProcessId> own_process_tree(pr::ProcessTable& table, ProcessId own_pid,
                                     const std::vector<OwnProcess>& declared,
                                     const ParentMap& parents);

}  // namespace quorel::audio
