/*
 * Simulates a process table in memory, with faults on request and a log of calls. The table, its
 * handles and its snapshots share one State through shared pointers, so handles and snapshots may
 * outlive the SimProcesses that made them. Its one mutex guards the records, fault rules, log and
 * open count. A simulated system call locks it, passes through enter(), which logs the call and
 * may fail it, and only then checks its arguments.
 */
#include "quorel/platform/process.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorel::platform::process {

namespace {

// Shared by the table and the open handles: ending a process shows in its handles at once, and
// erasing it from the table leaves their record alive.
struct Record {
  SimProcess info;
  bool ended = false;
};

// A rule is spent once hits reaches times, but stays in the list until the faults are cleared;
// without times it is never spent.
struct FaultRule {
  ProcessCall call{};
  std::optional<ProcessId> pid;
  std::uint32_t error = 0;
  std::optional<std::uint32_t> times;
  std::uint32_t hits = 0;
};

struct Logged {
  ProcessCall call;
  std::optional<ProcessId> pid;
};

}  // namespace

// find() and enter() take no lock themselves, so the caller must hold the mutex.
struct SimProcesses::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Record>> processes;  // the live table, in the order added
  std::vector<FaultRule> faults;
  std::vector<Logged> log;
  std::size_t open_handles = 0;
  // Not tied to the table: no process of this id is listed or can be opened unless a test adds
  // one.
  ProcessId current = 4242;
  std::optional<std::u16string> module_file_name = u"C:\\Program Files\\Quorel\\quorel.exe";

  std::shared_ptr<Record> find(ProcessId pid) const {
    for (const auto& p : processes) {
      if (p->info.pid == pid) return p;
    }
    return nullptr;
  }

  // Logs the call; the error of the first fault rule that hits it, if any.
  std::optional<std::uint32_t> enter(ProcessCall call, std::optional<ProcessId> pid) {
    // Logged before the rules are tried, so count() includes calls that fail.
    log.push_back({call, pid});
    for (auto& rule : faults) {
      if (rule.call != call) continue;
      // A rule for one process never hits a call made without an id, such as a snapshot call. With
      // no id in the rule, any call of its kind matches.
      if (rule.pid && rule.pid != pid) continue;
      if (rule.times && rule.hits >= *rule.times) continue;
      ++rule.hits;
      return rule.error;
    }
    return std::nullopt;
  }
};

namespace {

using State = SimProcesses::State;

class SimHandle final : public ProcessHandle {
 public:
  SimHandle(std::shared_ptr<State> s, std::shared_ptr<Record> r)
      : s_(std::move(s)), r_(std::move(r)) {}
  ~SimHandle() override {
    // The lock ends with this body, before s_ is released, so the mutex still exists when this
    // handle is the last owner of the State.
    std::lock_guard lock(s_->mutex);
    --s_->open_handles;
  }

  WaitResult wait_zero() override {
    std::lock_guard lock(s_->mutex);
    // WaitResult has no room for an error number, so the one in the rule is dropped.
    if (s_->enter(ProcessCall::WaitZero, r_->info.pid)) return WaitResult::Failed;
    return r_->ended ? WaitResult::Signaled : WaitResult::TimedOut;
  }

  Result<std::u16string> query_full_image_name(std::uint32_t flags,
                                               std::uint32_t capacity) override {
    std::lock_guard lock(s_->mutex);
    if (auto e = s_->enter(ProcessCall::QueryImageName, r_->info.pid)) return std::unexpected(*e);
    if (flags != kImageNameWin32) return std::unexpected(kErrorInvalidParameter);
    // The size counts the end mark.
    if (r_->info.image_path.size() >= capacity) return std::unexpected(kErrorInsufficientBuffer);
    return r_->info.image_path;
  }

  Result<ProcessTimes> get_times() override {
    std::lock_guard lock(s_->mutex);
    if (auto e = s_->enter(ProcessCall::GetTimes, r_->info.pid)) return std::unexpected(*e);
    return ProcessTimes{r_->info.created, 0, 0, 0};
  }

 private:
  std::shared_ptr<State> s_;
  std::shared_ptr<Record> r_;
};

class SimSnapshot final : public ProcessSnapshot {
 public:
  SimSnapshot(std::shared_ptr<State> s, std::vector<ProcessEntry> entries)
      : s_(std::move(s)), entries_(std::move(entries)) {}
  ~SimSnapshot() override {
    std::lock_guard lock(s_->mutex);
    --s_->open_handles;
  }

  Result<ProcessEntry> first() override {
    at_ = 0;
    // next() takes the mutex, which is not recursive, so holding it here would deadlock. The call
    // is logged once, by next().
    return next();
  }
  Result<ProcessEntry> next() override {
    std::lock_guard lock(s_->mutex);
    if (auto e = s_->enter(ProcessCall::SnapshotNext, std::nullopt)) return std::unexpected(*e);
    if (at_ >= entries_.size()) return std::unexpected(kErrorNoMoreFiles);
    return entries_[at_++];
  }

 private:
  std::shared_ptr<State> s_;
  std::vector<ProcessEntry> entries_;
  std::size_t at_ = 0;
};

}  // namespace

SimProcesses::SimProcesses() : state_(std::make_shared<State>()) {}
SimProcesses::~SimProcesses() = default;

void SimProcesses::add(SimProcess process) {
  std::lock_guard lock(state_->mutex);
  // Erasing first keeps ids unique, and a process added again moves to the end of the order.
  // Handles to the old record keep it, and it is not marked as ended.
  std::erase_if(state_->processes, [&](const auto& p) { return p->info.pid == process.pid; });
  state_->processes.push_back(std::make_shared<Record>(Record{std::move(process), false}));
}

void SimProcesses::exit(ProcessId pid) {
  std::lock_guard lock(state_->mutex);
  // Reaches only the record now in the table and does nothing for an unknown id. To have open
  // handles report the end, call this before remove().
  if (auto p = state_->find(pid)) p->ended = true;
}

void SimProcesses::remove(ProcessId pid) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->processes, [&](const auto& p) { return p->info.pid == pid; });
}

void SimProcesses::set_current(ProcessId pid) {
  std::lock_guard lock(state_->mutex);
  state_->current = pid;
}

void SimProcesses::set_module_file_name(std::optional<std::u16string> path) {
  std::lock_guard lock(state_->mutex);
  state_->module_file_name = std::move(path);
}

void SimProcesses::fail(ProcessCall call, std::optional<ProcessId> pid, std::uint32_t error,
                        std::optional<std::uint32_t> times) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({call, pid, error, times, 0});
}

void SimProcesses::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

std::size_t SimProcesses::open_handles() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_handles;
}

std::size_t SimProcesses::count(ProcessCall call, std::optional<ProcessId> pid) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->log.begin(), state_->log.end(), [&](const Logged& l) {
        // Calls logged without an id match only when no pid is asked for: counting SnapshotNext
        // for process 10 gives 0.
        return l.call == call && (!pid || l.pid == pid);
      }));
}

Result<std::unique_ptr<ProcessHandle>> SimProcesses::open_process(std::uint32_t access, bool,
                                                                  ProcessId pid) {
  std::lock_guard lock(state_->mutex);
  // The fault comes first, so a rule can fail the opening of an id that was never added, with its
  // own error.
  if (auto e = state_->enter(ProcessCall::OpenProcess, pid)) return std::unexpected(*e);
  if (access == 0) return std::unexpected(kErrorAccessDenied);
  auto record = state_->find(pid);
  // Id 0 is refused even if a process was added under it. An ended process still has its record
  // and opens normally.
  if (pid == 0 || !record) return std::unexpected(kErrorInvalidParameter);
  ++state_->open_handles;
  return std::make_unique<SimHandle>(state_, std::move(record));
}

Result<std::unique_ptr<ProcessSnapshot>> SimProcesses::create_snapshot(std::uint32_t flags,
                                                                       ProcessId) {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->enter(ProcessCall::CreateSnapshot, std::nullopt)) {
    return std::unexpected(*e);
  }
  if ((flags & kSnapProcess) == 0) return std::unexpected(kErrorInvalidParameter);
  std::vector<ProcessEntry> entries;
  // The entries are copied, so later changes to the table do not alter a snapshot already taken.
  for (const auto& p : state_->processes) {
    if (!p->ended) entries.push_back({p->info.pid, p->info.parent});
  }
  // Snapshots count as open handles too; the destructor takes this back.
  ++state_->open_handles;
  return std::make_unique<SimSnapshot>(state_, std::move(entries));
}

ProcessId SimProcesses::current_process_id() {
  std::lock_guard lock(state_->mutex);
  return state_->current;
}

Result<std::u16string> SimProcesses::module_file_name(std::uint32_t capacity) {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->enter(ProcessCall::ModuleFileName, std::nullopt)) {
    return std::unexpected(*e);
  }
  if (!state_->module_file_name) return std::unexpected(kErrorAccessDenied);
  if (state_->module_file_name->size() >= capacity) {
    return std::unexpected(kErrorInsufficientBuffer);
  }
  return *state_->module_file_name;
}

}  // namespace quorel::platform::process
