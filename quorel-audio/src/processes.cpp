#include "quorel/audio/processes.hpp"

#include <utility>

#include "quorel/base/text.hpp"

namespace quorel::audio {

std::optional<std::u16string> process_image_path(pr::ProcessHandle& handle) {
  auto path = handle.query_full_image_name(pr::kImageNameWin32, kImagePathUnits);
  if (!path || !base::utf16_to_utf8(*path)) return std::nullopt;
  return std::move(*path);
}

std::optional<std::u16string> process_image_path(pr::ProcessTable& table, ProcessId pid) {
  if (pid == 0) return std::nullopt;
  auto handle = table.open_process(kProcessLookAccess, false, pid);
  if (!handle) return std::nullopt;
  return process_image_path(**handle);
}

std::optional<ParentMap> process_parent_map(pr::ProcessTable& table) {
  auto snapshot = table.create_snapshot(pr::kSnapProcess, 0);
  if (!snapshot) return std::nullopt;
  ParentMap parents;
  for (auto entry = (*snapshot)->first(); entry; entry = (*snapshot)->next()) {
    parents.insert_or_assign(entry->process_id, entry->parent_process_id);
  }
  return parents;
}

std::optional<std::uint64_t> process_creation_time(pr::ProcessTable& table, ProcessId pid) {
  if (pid == 0) return std::nullopt;
  auto handle = table.open_process(kProcessLookAccess, false, pid);
  if (!handle) return std::nullopt;
  const auto times = (*handle)->get_times();
  if (!times) return std::nullopt;
  return times->creation;
}

bool process_ended(pr::ProcessHandle& handle) {
  return handle.wait_zero() == pr::WaitResult::Signaled;
}

std::optional<LiveProcess> open_live_process(pr::ProcessTable& table, ProcessId pid) {
  auto handle = table.open_process(kProcessLookAccess, false, pid);
  if (!handle || process_ended(**handle)) return std::nullopt;
  auto path = process_image_path(**handle);
  return LiveProcess{std::move(*handle), std::move(path)};
}

void OwnProcessList::replace(std::vector<OwnProcess> list) {
  std::vector<OwnProcess> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(list_, std::move(list));
  }
}

std::vector<OwnProcess> OwnProcessList::copy() const {
  std::lock_guard lock(mutex_);
  return list_;
}

void declare_own_processes(const AudioContext& ctx, std::span<const ProcessId> ids) {
  std::vector<OwnProcess> list;
  for (const ProcessId pid : ids) {
    if (const auto created = process_creation_time(*ctx.processes, pid)) {
      list.push_back({*created, pid});
    }
  }
  ctx.own_processes->replace(std::move(list));
}

std::set<ProcessId> own_process_tree(pr::ProcessTable& table, ProcessId own_pid,
                                     const std::vector<OwnProcess>& declared,
                                     const ParentMap& parents) {
  std::set<ProcessId> result{own_pid};
  std::map<ProcessId, std::vector<ProcessId>> children;
  for (const auto& [child, parent] : parents) {
    if (child != parent) children[parent].push_back(child);
  }
  for (const OwnProcess& own : declared) {
    if (process_creation_time(table, own.pid) != own.created) continue;  // ended, or id reused
    // Each process's creation time is asked once per walk, known or not.
    std::map<ProcessId, std::optional<std::uint64_t>> created;
    auto creation = [&](ProcessId pid) -> const std::optional<std::uint64_t>& {
      auto it = created.find(pid);
      if (it == created.end()) it = created.emplace(pid, process_creation_time(table, pid)).first;
      return it->second;
    };
    std::set<ProcessId> collected{own.pid};
    std::vector<ProcessId> stack{own.pid};
    while (!stack.empty()) {
      const ProcessId pid = stack.back();
      stack.pop_back();
      const std::optional<std::uint64_t> parent_created = creation(pid);
      if (!parent_created) continue;
      const auto it = children.find(pid);
      if (it == children.end()) continue;
      for (const ProcessId child : it->second) {
        if (child == 0 || collected.contains(child)) continue;
        const auto& child_created = creation(child);
        // A child older than its parent holds a reused parent id: not a descendant.
        if (!child_created || *child_created < *parent_created) continue;
        collected.insert(child);
        stack.push_back(child);
      }
    }
    result.insert(collected.begin(), collected.end());
  }
  return result;
}

}  // namespace quorel::audio
