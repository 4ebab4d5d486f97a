/*
 * Keeps a file tree in memory, logs the file operations made on it as steps, and rebuilds what a
 * crash at a chosen step would leave. A name leads to a folder or to an index into a list of
 * nodes; a node holds the bytes the program sees and the bytes that reached the disk. crash_points
 * and after_crash replay the steps onto the tree saved by start_recording, so that call comes
 * after the scene is set and before the operations under test. The methods share one mutex, which
 * parent_folder and record expect to be held already.
 */
#include "quorel/store/crash_files.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorel::store {

namespace {

std::unexpected<std::error_code> error(std::errc e) {
  return std::unexpected(std::make_error_code(e));
}

// The one spelling under which a path is stored: absolute, dots resolved, no trailing slash. So
// "a/b", "/a/./b" and "/a/c/../b/" give "/a/b", and an empty path gives "/". Lookups compare these
// strings exactly, so a path has to pass through here first.
std::string key_of(const Path& path) {
  std::string key = (Path("/") / path).lexically_normal().generic_string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Expects a key from key_of. "/a/b" gives "/a", "/a" gives "/", and the root is its own parent,
// which is why is_child has to rule out the folder itself.
std::string parent_of(const std::string& key) {
  const auto at = key.rfind('/');
  return at == 0 || at == std::string::npos ? std::string("/") : key.substr(0, at);
}

bool is_child(const std::string& folder, const std::string& key) {
  return key != folder && parent_of(key) == folder;
}

std::string_view data_word(UnflushedData data) {
  switch (data) {
    case UnflushedData::Kept: return "kept";
    case UnflushedData::Dropped: return "dropped";
    case UnflushedData::Torn: return "torn";
    case UnflushedData::Garbled: return "garbled";
  }
  return "?";
}

// What a crash leaves of a file whose program-side bytes are `data` and whose disk-side bytes are
// `durable`.
std::string after_crash_bytes(const std::string& durable, const std::string& data,
                              UnflushedData mode, std::size_t seed) {
  // Length of the prefix on which both versions agree; the damaging modes leave this part alone.
  // The four-iterator form stops at the shorter string, so a file that only grew has its whole
  // durable part in common.
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(durable.begin(), durable.end(), data.begin(), data.end()).first -
      durable.begin());
  switch (mode) {
    case UnflushedData::Kept: return data;
    case UnflushedData::Dropped: return durable;
    // Half of the differing tail arrives, rounded down. With "abc" durable and "abcdefgh" written,
    // common is 3 and 3 + 5 / 2 = 5 bytes stay: "abcde".
    case UnflushedData::Torn: return data.substr(0, common + (data.size() - common) / 2);
    // The file gets its full new length, but the bytes past the common prefix are noise.
    case UnflushedData::Garbled: {
      std::string out = data.substr(0, common);
      // The noise depends on the seed alone, so one crash point gives the same bytes on each run.
      // Setting the low bit keeps x from being zero, a state the shifts below would never leave.
      // Seed 0 starts at 1, and its first byte comes out as 0x21.
      std::uint32_t x = static_cast<std::uint32_t>(seed * 2654435761u) | 1u;
      for (std::size_t i = common; i < data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<char>(x & 0xFF));
      }
      return out;
    }
  }
  return data;
}

}  // namespace

// point.names is a position in the step list, not a count of name changes: the changes among the
// steps before it are kept.
std::string describe(const CrashPoint& point) {
  return fmt::format("crash after {} steps, name changes of the first {} kept, unflushed data {}",
                     point.step, point.names, data_word(point.data));
}

// The root is there from the start and remove_folder refuses it, so the search for a parent always
// has an end.
CrashFiles::CrashFiles() { tree_.names.emplace("/", Entry{true, 0}); }

// The members are assigned in the body so that the copy happens while the other object's mutex is
// held. Open descriptors carry over with their positions.
CrashFiles::CrashFiles(const CrashFiles& other) {
  std::lock_guard lock(other.mutex_);
  tree_ = other.tree_;
  start_ = other.start_;
  steps_ = other.steps_;
  open_ = other.open_;
  next_fd_ = other.next_fd_;
}

// Adds the folder and its missing ancestors, going up until a known name is met. No step is
// recorded, so this is for setting up before start_recording.
void CrashFiles::put_folder(const Path& path) {
  std::lock_guard lock(mutex_);
  for (std::string key = key_of(path); !tree_.names.contains(key); key = parent_of(key)) {
    tree_.names.emplace(key, Entry{true, 0});
  }
}

// Places a file with its bytes already on disk. This records no step either: for a file added
// after start_recording, the replay would not know the name.
void CrashFiles::put_file(const Path& path, std::string_view bytes) {
  const std::string key = key_of(path);
  // put_folder takes the mutex itself, so it has to finish before the lock below.
  put_folder(parent_of(key));
  std::lock_guard lock(mutex_);
  auto it = tree_.names.find(key);
  // An existing file keeps its node, so descriptors already open on it see the new bytes.
  if (it != tree_.names.end() && !it->second.folder) {
    Node& node = tree_.nodes[it->second.node];
    node.data = node.durable = std::string(bytes);
    return;
  }
  tree_.names[key] = Entry{false, tree_.nodes.size()};
  tree_.nodes.push_back(Node{std::string(bytes), std::string(bytes)});
}

// The bytes as the program sees them, flushed or not; none for a missing name or a folder.
std::optional<std::string> CrashFiles::contents(const Path& path) const {
  std::lock_guard lock(mutex_);
  const auto it = tree_.names.find(key_of(path));
  if (it == tree_.names.end() || it->second.folder) return std::nullopt;
  return tree_.nodes[it->second.node].data;
}

std::map<std::string, std::string> CrashFiles::files() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& [key, entry] : tree_.names) {
    if (!entry.folder) out.emplace(key, tree_.nodes[entry.node].data);
  }
  return out;
}

std::vector<std::string> CrashFiles::folders() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, entry] : tree_.names) {
    if (entry.folder) out.push_back(key);
  }
  return out;
}

// Makes the present state the baseline: all bytes count as flushed and earlier steps are
// forgotten. The durable copies are set before start_ is taken, so the replay begins with nothing
// at risk. Open descriptors stay open.
void CrashFiles::start_recording() {
  std::lock_guard lock(mutex_);
  for (Node& node : tree_.nodes) node.durable = node.data;
  start_ = tree_;
  steps_.clear();
}

std::size_t CrashFiles::steps() const {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

// Writes and flushes are shown by node number, as the file may have been renamed or removed since
// it was opened.
std::vector<std::string> CrashFiles::step_log() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Step& s : steps_) {
    switch (s.kind) {
      case StepKind::MakeFolder: out.push_back("make folder " + s.path); break;
      case StepKind::Create: out.push_back("create " + s.path); break;
      case StepKind::Write:
        out.push_back(fmt::format("write {} bytes at {} of node {}", s.bytes.size(), s.offset,
                                  s.node));
        break;
      case StepKind::Flush: out.push_back(fmt::format("flush node {}", s.node)); break;
      case StepKind::FlushFolder: out.push_back("flush folder " + s.path); break;
      case StepKind::Rename: out.push_back("rename " + s.from + " -> " + s.path); break;
      case StepKind::RemoveFile: out.push_back("remove " + s.path); break;
      case StepKind::RemoveFolder: out.push_back("remove folder " + s.path); break;
    }
  }
  return out;
}

// Steps that add, move or drop a name. They are certain to survive only after a folder flush,
// while written bytes wait for a flush of their file.
bool CrashFiles::is_name_change(StepKind kind) {
  return kind != StepKind::Write && kind != StepKind::Flush && kind != StepKind::FlushFolder;
}

// Serves the live tree in rename and the removals, and the replay in after_crash, so both change
// names alike. It checks nothing: live callers have validated the step, and the replay keeps name
// changes as an unbroken prefix, so a rename finds its source.
void CrashFiles::apply_names(Tree& tree, const Step& step) {
  switch (step.kind) {
    case StepKind::MakeFolder: tree.names[step.path] = Entry{true, 0}; break;
    case StepKind::Create: tree.names[step.path] = Entry{false, step.node}; break;
    case StepKind::Rename: {
      // Copied before the erase, which destroys the entry it was read from. A file already at the
      // target loses its name, but its node stays in the list.
      const Entry moved = tree.names.at(step.from);
      tree.names.erase(step.from);
      tree.names[step.path] = moved;
      break;
    }
    case StepKind::RemoveFile:
    case StepKind::RemoveFolder: tree.names.erase(step.path); break;
    default: break;
  }
}

// Touches only the bytes of a node, so it works whether or not a name still leads there.
void CrashFiles::apply_data(Tree& tree, const Step& step) {
  if (step.kind == StepKind::Write) {
    std::string& data = tree.nodes[step.node].data;
    // replace cannot start past the end, so the string grows first, with zero bytes in any gap.
    // Writing 3 bytes at offset 3 of a 4-byte file makes it 6 long, then overwrites one old byte
    // and fills two new ones.
    if (data.size() < step.offset + step.bytes.size()) data.resize(step.offset + step.bytes.size());
    data.replace(step.offset, step.bytes.size(), step.bytes);
  } else if (step.kind == StepKind::Flush) {
    tree.nodes[step.node].durable = tree.nodes[step.node].data;
  }
}

// Pairs each moment between steps with each set of name changes that may have survived, and with
// each fate of unflushed data if there is any. For create, write and flush folder that is 1 point
// before anything, 2 after the create, 8 after the write and 4 after the folder flush.
std::vector<CrashPoint> CrashFiles::crash_points() const {
  std::lock_guard lock(mutex_);
  std::vector<CrashPoint> points;
  Tree tree = start_;
  // Nodes are only ever appended, so this makes room for those created while recording, empty as
  // create_new makes them.
  tree.nodes.resize(tree_.nodes.size());
  std::size_t committed = 0;  // name changes before this step survive any crash
  for (std::size_t step = 0; step <= steps_.size(); ++step) {
    if (step > 0) {
      // Names are not replayed here, since the bytes alone decide whether data is at risk.
      apply_data(tree, steps_[step - 1]);
      // A flush of any folder settles all name changes so far; its path is not looked at.
      if (steps_[step - 1].kind == StepKind::FlushFolder) committed = step;
    }
    const bool unflushed = std::any_of(tree.nodes.begin(), tree.nodes.end(),
                                       [](const Node& n) { return n.data != n.durable; });
    // Name changes survive in the order they were made, never a later one without the earlier
    // ones. The value i + 1 means step i is the last one kept.
    std::vector<std::size_t> names{committed};
    for (std::size_t i = committed; i < step; ++i) {
      if (is_name_change(steps_[i].kind)) names.push_back(i + 1);
    }
    for (std::size_t kept : names) {
      points.push_back({step, kept, UnflushedData::Kept});
      // With nothing unflushed, all modes would leave the same bytes, so one point is enough.
      if (!unflushed) continue;
      for (UnflushedData d : {UnflushedData::Dropped, UnflushedData::Torn, UnflushedData::Garbled}) {
        points.push_back({step, kept, d});
      }
    }
  }
  return points;
}

CrashFiles CrashFiles::after_crash(const CrashPoint& point) const {
  std::lock_guard lock(mutex_);
  Tree tree = start_;
  tree.nodes.resize(tree_.nodes.size());
  const std::size_t end = std::min(point.step, steps_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (is_name_change(steps_[i].kind) && i < point.names) apply_names(tree, steps_[i]);
    apply_data(tree, steps_[i]);
  }
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    Node& node = tree.nodes[i];
    // After the crash, disk and program agree. The node index is the seed, so that files do not
    // all get the same noise.
    node.data = node.durable = after_crash_bytes(node.durable, node.data, point.data, i);
  }
  CrashFiles out;
  // The result has no steps or open descriptors and its baseline equals its tree, so it can be
  // worked on and crashed again without start_recording.
  out.tree_ = tree;
  out.start_ = std::move(tree);
  return out;
}

// The caller must hold the mutex, and the pointer is good only while the entry stays in the tree.
FileResult<const CrashFiles::Entry*> CrashFiles::parent_folder(const std::string& key) const {
  const auto it = tree_.names.find(parent_of(key));
  if (it == tree_.names.end()) return error(std::errc::no_such_file_or_directory);
  if (!it->second.folder) return error(std::errc::not_a_directory);
  return &it->second;
}

void CrashFiles::record(Step step) { steps_.push_back(std::move(step)); }

// Here and in the operations below, a failure returns before the tree or the log is touched, so
// the log holds successes only.
FileResult<void> CrashFiles::make_folder(const Path& path) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(path);
  if (tree_.names.contains(key)) return error(std::errc::file_exists);
  if (auto parent = parent_folder(key); !parent) return std::unexpected(parent.error());
  tree_.names.emplace(key, Entry{true, 0});
  record({StepKind::MakeFolder, key, {}, 0, 0, {}});
  return {};
}

// Fails on any existing name, so an old file is never opened or emptied. The step carries the node
// index, by which later writes and flushes find the bytes.
FileResult<int> CrashFiles::create_new(const Path& path) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(path);
  if (tree_.names.contains(key)) return error(std::errc::file_exists);
  if (auto parent = parent_folder(key); !parent) return std::unexpected(parent.error());
  const std::size_t node = tree_.nodes.size();
  tree_.nodes.emplace_back();
  tree_.names.emplace(key, Entry{false, node});
  record({StepKind::Create, key, {}, node, 0, {}});
  // Numbers only count up, so a closed descriptor never comes to mean a newer file.
  const int fd = next_fd_++;
  open_.emplace(fd, Open{node, 0, true});
  return fd;
}

// The descriptor is bound to the node, not the name, so reading goes on after the file is renamed,
// replaced or removed.
FileResult<int> CrashFiles::open_read(const Path& path) {
  std::lock_guard lock(mutex_);
  const auto it = tree_.names.find(key_of(path));
  if (it == tree_.names.end()) return error(std::errc::no_such_file_or_directory);
  if (it->second.folder) return error(std::errc::is_a_directory);
  const int fd = next_fd_++;
  open_.emplace(fd, Open{it->second.node, 0, false});
  return fd;
}

// Writes the whole span at the descriptor's own position. The bytes are visible to readers at once
// but stay unflushed.
FileResult<std::size_t> CrashFiles::write(int fd, std::span<const char> bytes) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(fd);
  if (it == open_.end() || !it->second.writable) return error(std::errc::bad_file_descriptor);
  Step step{StepKind::Write, {}, {}, it->second.node, it->second.position,
            std::string(bytes.data(), bytes.size())};
  apply_data(tree_, step);
  it->second.position += bytes.size();
  record(std::move(step));
  return bytes.size();
}

// Returns 0 at the end of the file. Descriptors from create_new can be read too, and their reads
// and writes share one position.
FileResult<std::size_t> CrashFiles::read(int fd, std::span<char> buffer) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(fd);
  if (it == open_.end()) return error(std::errc::bad_file_descriptor);
  const std::string& data = tree_.nodes[it->second.node].data;
  const std::size_t at = std::min(it->second.position, data.size());
  const std::size_t n = std::min(buffer.size(), data.size() - at);
  std::copy_n(data.data() + at, n, buffer.data());
  it->second.position = at + n;
  return n;
}

// Settles all bytes of the node, even through a descriptor opened for reading, but not its name,
// which needs flush_folder.
FileResult<void> CrashFiles::flush(int fd) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(fd);
  if (it == open_.end()) return error(std::errc::bad_file_descriptor);
  Step step{StepKind::Flush, {}, {}, it->second.node, 0, {}};
  apply_data(tree_, step);
  record(std::move(step));
  return {};
}

// Closing flushes nothing and is not a step, so unflushed data stays at risk.
FileResult<void> CrashFiles::close(int fd) {
  std::lock_guard lock(mutex_);
  if (open_.erase(fd) == 0) return error(std::errc::bad_file_descriptor);
  return {};
}

// Leaves the live tree as it is; the step matters to crash_points, which takes earlier name
// changes as certain from there on.
FileResult<void> CrashFiles::flush_folder(const Path& path) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(path);
  const auto it = tree_.names.find(key);
  if (it == tree_.names.end()) return error(std::errc::no_such_file_or_directory);
  if (!it->second.folder) return error(std::errc::not_a_directory);
  record({StepKind::FlushFolder, key, {}, 0, 0, {}});
  return {};
}

FileResult<void> CrashFiles::rename_replace(const Path& from, const Path& to) {
  return rename(from, to, true);
}

FileResult<void> CrashFiles::rename_no_replace(const Path& from, const Path& to) {
  return rename(from, to, false);
}

// The whole move is one step, so a crash leaves the names as before it or as after it, with no
// state between in which the target is gone.
FileResult<void> CrashFiles::rename(const Path& from, const Path& to, bool replace) {
  std::lock_guard lock(mutex_);
  const std::string source = key_of(from);
  const std::string target = key_of(to);
  const auto it = tree_.names.find(source);
  if (it == tree_.names.end()) return error(std::errc::no_such_file_or_directory);
  // Only files move here; nothing in the store renames a folder.
  if (it->second.folder) return error(std::errc::operation_not_supported);
  if (auto parent = parent_folder(target); !parent) return std::unexpected(parent.error());
  // Comes before the check of the target, which would otherwise find the source itself and fail
  // when replacing is not allowed.
  if (source == target) return {};
  const auto existing = tree_.names.find(target);
  if (existing != tree_.names.end()) {
    if (!replace) return error(std::errc::file_exists);
    if (existing->second.folder) return error(std::errc::is_a_directory);
  }
  // A step holds the new name in path and the old one in from, so the target comes first.
  Step step{StepKind::Rename, target, source, 0, 0, {}};
  apply_names(tree_, step);
  record(std::move(step));
  return {};
}

// Drops the name only; descriptors open on the node go on working.
FileResult<void> CrashFiles::remove_file(const Path& path) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(path);
  const auto it = tree_.names.find(key);
  if (it == tree_.names.end()) return error(std::errc::no_such_file_or_directory);
  if (it->second.folder) return error(std::errc::is_a_directory);
  Step step{StepKind::RemoveFile, key, {}, 0, 0, {}};
  apply_names(tree_, step);
  record(std::move(step));
  return {};
}

FileResult<void> CrashFiles::remove_folder(const Path& path) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(path);
  const auto it = tree_.names.find(key);
  if (it == tree_.names.end()) return error(std::errc::no_such_file_or_directory);
  if (!it->second.folder) return error(std::errc::not_a_directory);
  if (key == "/") return error(std::errc::device_or_resource_busy);
  // Keys are full paths in one flat table, so finding a child means going through the names.
  for (const auto& [name, entry] : tree_.names) {
    if (is_child(key, name)) return error(std::errc::directory_not_empty);
  }
  Step step{StepKind::RemoveFolder, key, {}, 0, 0, {}};
  apply_names(tree_, step);
  record(std::move(step));
  return {};
}

// A missing path is an answer here, not an error.
FileResult<EntryKind> CrashFiles::entry_kind(const Path& path) {
  std::lock_guard lock(mutex_);
  const auto it = tree_.names.find(key_of(path));
  if (it == tree_.names.end()) return EntryKind::None;
  return it->second.folder ? EntryKind::Folder : EntryKind::File;
}

FileResult<std::vector<std::string>> CrashFiles::list_folder(const Path& path) {
  std::lock_guard lock(mutex_);
  const std::string key = key_of(path);
  const auto it = tree_.names.find(key);
  if (it == tree_.names.end()) return error(std::errc::no_such_file_or_directory);
  if (!it->second.folder) return error(std::errc::not_a_directory);
  std::vector<std::string> names;
  for (const auto& [name, entry] : tree_.names) {
    // Only the last part is returned: "/a/b" listed under "/a" gives "b".
    if (is_child(key, name)) names.push_back(name.substr(name.rfind('/') + 1));
  }
  return names;
}

}  // namespace quorel::store
