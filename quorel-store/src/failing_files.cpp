/*
 * Wraps another Files object and makes chosen calls go wrong, so the error paths of its callers
 * can be exercised. Faults are planned as ranges of call numbers for one operation; enter counts a
 * call, looks for a matching fault and runs the hook. Counters, faults, hook and records share one
 * mutex, which enter lets go before the hook runs.
 */
#include "quorel/store/failing_files.hpp"

namespace quorel::store {

namespace {
constexpr std::size_t index(FileOp op) { return static_cast<std::size_t>(op); }
}  // namespace

// Counts from the calls already made: after 3 calls, nth = 2 and times = 2 hit calls 5 and 6. An
// nth of 1 is the next call.
void FailingFiles::fail(FileOp op, std::error_code error, std::size_t nth, std::size_t times) {
  std::lock_guard lock(mutex_);
  const std::size_t first = calls_[index(op)] + nth;
  faults_.push_back({op, first, first + times - 1, error});
}

void FailingFiles::fail_always(FileOp op, std::error_code error) {
  std::lock_guard lock(mutex_);
  // The range ends at the largest size_t, so the fault lasts until clear_faults.
  faults_.push_back({op, calls_[index(op)] + 1, static_cast<std::size_t>(-1), error});
}

void FailingFiles::accept_nothing(FileOp op, std::size_t nth) {
  std::lock_guard lock(mutex_);
  const std::size_t first = calls_[index(op)] + nth;
  // A fault without an error code covers this one call; close lets such a fault pass.
  faults_.push_back({op, first, first, std::nullopt});
}

void FailingFiles::set_hook(std::function<void(FileOp, const Path*)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void FailingFiles::clear_faults() {
  std::lock_guard lock(mutex_);
  // The call counters keep running, so a later fail still counts from the true totals.
  faults_.clear();
}

std::size_t FailingFiles::calls(FileOp op) const {
  std::lock_guard lock(mutex_);
  return calls_[index(op)];
}

std::vector<Path> FailingFiles::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<std::size_t> FailingFiles::write_sizes() const {
  std::lock_guard lock(mutex_);
  return write_sizes_;
}

std::optional<FailingFiles::Fault> FailingFiles::enter(FileOp op, const Path* path) {
  std::function<void(FileOp, const Path*)> hook;
  std::optional<Fault> found;
  {
    std::lock_guard lock(mutex_);
    // Counted and matched under one lock, so two threads cannot get the same number and both hit a
    // fault meant for one call.
    const std::size_t n = ++calls_[index(op)];
    // Recorded before the outcome is known, so names whose creation then fails are listed too.
    if (op == FileOp::CreateNew && path != nullptr) created_.push_back(*path);
    for (const Fault& f : faults_) {
      if (f.op == op && n >= f.first && n <= f.last) {
        found = f;
        // Where ranges overlap, the fault planned first wins.
        break;
      }
    }
    // Copied, so set_hook can put in another one while this call still runs the old.
    hook = hook_;
  }
  // Outside the lock: a hook may block while other threads go on using the files.
  if (hook) hook(op, path);
  return found;
}

FileResult<void> FailingFiles::make_folder(const Path& path) {
  return guarded(FileOp::MakeFolder, &path, [&] { return inner_.make_folder(path); });
}

FileResult<int> FailingFiles::create_new(const Path& path) {
  return guarded(FileOp::CreateNew, &path, [&] { return inner_.create_new(path); });
}

FileResult<int> FailingFiles::open_read(const Path& path) {
  return guarded(FileOp::OpenRead, &path, [&] { return inner_.open_read(path); });
}

FileResult<std::size_t> FailingFiles::write(int fd, std::span<const char> bytes) {
  {
    std::lock_guard lock(mutex_);
    // Holds the size asked for, whatever part of it the write then takes.
    write_sizes_.push_back(bytes.size());
  }
  return guarded(FileOp::Write, nullptr, [&] { return inner_.write(fd, bytes); });
}

FileResult<std::size_t> FailingFiles::read(int fd, std::span<char> buffer) {
  // Calls on a descriptor have no path to give, so the hook receives null for them.
  return guarded(FileOp::Read, nullptr, [&] { return inner_.read(fd, buffer); });
}

FileResult<void> FailingFiles::flush(int fd) {
  return guarded(FileOp::Flush, nullptr, [&] { return inner_.flush(fd); });
}

FileResult<void> FailingFiles::close(int fd) {
  const auto f = enter(FileOp::Close, nullptr);
  // A failed close still releases the descriptor, as the real call does.
  auto result = inner_.close(fd);
  // A planned error hides the inner result; without one, the inner result is passed on.
  if (f && f->error) return std::unexpected(*f->error);
  return result;
}

FileResult<void> FailingFiles::flush_folder(const Path& path) {
  return guarded(FileOp::FlushFolder, &path, [&] { return inner_.flush_folder(path); });
}

FileResult<void> FailingFiles::rename_replace(const Path& from, const Path& to) {
  // The hook is shown the target name, not the source.
  return guarded(FileOp::RenameReplace, &to, [&] { return inner_.rename_replace(from, to); });
}

FileResult<void> FailingFiles::rename_no_replace(const Path& from, const Path& to) {
  return guarded(FileOp::RenameNoReplace, &to, [&] { return inner_.rename_no_replace(from, to); });
}

FileResult<void> FailingFiles::remove_file(const Path& path) {
  return guarded(FileOp::RemoveFile, &path, [&] { return inner_.remove_file(path); });
}

FileResult<void> FailingFiles::remove_folder(const Path& path) {
  return guarded(FileOp::RemoveFolder, &path, [&] { return inner_.remove_folder(path); });
}

FileResult<EntryKind> FailingFiles::entry_kind(const Path& path) {
  return guarded(FileOp::EntryKind, &path, [&] { return inner_.entry_kind(path); });
}

FileResult<std::vector<std::string>> FailingFiles::list_folder(const Path& path) {
  return guarded(FileOp::ListFolder, &path, [&] { return inner_.list_folder(path); });
}

}  // namespace quorel::store
