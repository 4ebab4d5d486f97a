#pragma once
// The process-services stand-in: the calls the audio layer makes to find an application's
// processes and to recognise the program's own. Failures answer the system error number the
// platform would leave behind; texts are UTF-16 as the platform gives them and may hold lone
// surrogates.
//
// SimProcesses is the deterministic process table for tests: processes with a parent, an image
// path and a creation time, that can end (their handles then report it) or vanish; any call can be
// made to fail for one process or for all.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::platform::process {

using ProcessId = std::uint32_t;

template <class T>
using Result = std::expected<T, std::uint32_t>;  // the system error number of a failure

// Access rights of open_process, with the platform's numbers.
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
// The snapshot of every process.
inline constexpr std::uint32_t kSnapProcess = 0x2;
// The image name in its Win32 path form.
inline constexpr std::uint32_t kImageNameWin32 = 0;

inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;  // no process of that id
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// What a wait on a process handle answers.
enum class WaitResult : std::uint32_t { Signaled = 0, TimedOut = 0x102, Failed = 0xFFFFFFFF };

// Times as counts of 100 ns intervals (the platform's file times).
struct ProcessTimes {
  std::uint64_t creation = 0;
  std::uint64_t exit = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

struct ProcessEntry {
  ProcessId process_id = 0;
  ProcessId parent_process_id = 0;
};

// An open process handle; releasing it closes it.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  // A wait of no time: Signaled when the process has ended.
  virtual WaitResult wait_zero() = 0;
  // The full image path; a path of `capacity` units or more does not fit.
  virtual Result<std::u16string> query_full_image_name(std::uint32_t flags,
                                                       std::uint32_t capacity) = 0;
  virtual Result<ProcessTimes> get_times() = 0;
};

// A process snapshot; releasing it closes it.
class ProcessSnapshot {
 public:
  virtual ~ProcessSnapshot() = default;
  virtual Result<ProcessEntry> first() = 0;
  // kErrorNoMoreFiles after the last entry.
  virtual Result<ProcessEntry> next() = 0;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual Result<std::unique_ptr<ProcessHandle>> open_process(std::uint32_t access, bool inherit,
                                                              ProcessId pid) = 0;
  virtual Result<std::unique_ptr<ProcessSnapshot>> create_snapshot(std::uint32_t flags,
                                                                   ProcessId pid) = 0;
  virtual ProcessId current_process_id() = 0;
  // The program's executable file; a path of `capacity` units or more does not fit.
  virtual Result<std::u16string> module_file_name(std::uint32_t capacity) = 0;
};

// ---- Linux ---------------------------------------------------------------------------------

// What /proc/<pid>/stat says of a process.
struct LinuxStat {
  ProcessId parent = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
  std::uint64_t user_ticks = 0;
  std::uint64_t kernel_ticks = 0;
};
// The fields of a stat line ("pid (comm) state ppid ..."); the command may hold spaces and ")".
std::optional<LinuxStat> parse_linux_stat(std::string_view line);
std::optional<LinuxStat> read_linux_stat(ProcessId pid);
// The executable of a running process (the target of /proc/<pid>/exe).
std::optional<std::string> linux_exe_path(ProcessId pid);

// The process table of this Linux machine, over /proc. A handle holds a pidfd, so a process that
// has ended stays ended for its handle even when its id is given to a new process; the image path
// and times are read only while the handle's process still runs. Paths keep their slashes.
class LinuxProcesses final : public ProcessTable {
 public:
  Result<std::unique_ptr<ProcessHandle>> open_process(std::uint32_t access, bool inherit,
                                                      ProcessId pid) override;
  Result<std::unique_ptr<ProcessSnapshot>> create_snapshot(std::uint32_t flags,
                                                           ProcessId pid) override;
  ProcessId current_process_id() override;
  Result<std::u16string> module_file_name(std::uint32_t capacity) override;
};

// ---- simulator -------------------------------------------------------------------------------

enum class ProcessCall : std::uint8_t {
  OpenProcess,
  WaitZero,
  QueryImageName,
  GetTimes,
  CreateSnapshot,
  SnapshotNext,  // first() and next()
  ModuleFileName,
};

struct SimProcess {
  ProcessId pid = 0;
  ProcessId parent = 0;
  std::u16string image_path;
  std::uint64_t created = 0;  // file-time count
};

class SimProcesses final : public ProcessTable {
 public:
  SimProcesses();
  ~SimProcesses() override;
  SimProcesses(const SimProcesses&) = delete;
  SimProcesses& operator=(const SimProcesses&) = delete;

  // A running process; a process of the same id that was there before is gone. Snapshots list
  // processes in the order they were added.
  void add(SimProcess process);
  // The process ends: its handles and new ones report it, snapshots leave it out.
  void exit(ProcessId pid);
  // The id no longer names a process: opening it fails. Open handles keep working.
  void remove(ProcessId pid);
  void set_current(ProcessId pid);
  // Absent: the call fails.
  void set_module_file_name(std::optional<std::u16string> path);

  // Calls of `call` for `pid` (any process when absent) fail with `error`, `times` times (every
  // time when absent). A failing WaitZero answers WaitResult::Failed.
  void fail(ProcessCall call, std::optional<ProcessId> pid = std::nullopt,
            std::uint32_t error = kErrorAccessDenied, std::optional<std::uint32_t> times = {});
  void clear_faults();

  std::size_t open_handles() const;
  std::size_t count(ProcessCall call, std::optional<ProcessId> pid = std::nullopt) const;

  Result<std::unique_ptr<ProcessHandle>> open_process(std::uint32_t access, bool inherit,
                                                      ProcessId pid) override;
  Result<std::unique_ptr<ProcessSnapshot>> create_snapshot(std::uint32_t flags,
                                                           ProcessId pid) override;
  ProcessId current_process_id() override;
  Result<std::u16string> module_file_name(std::uint32_t capacity) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorel::platform::process
