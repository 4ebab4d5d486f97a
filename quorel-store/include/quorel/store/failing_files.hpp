#pragma once
// Files that fail on request, for tests: wraps another Files object (the real one by default),
// counts every call per operation and makes chosen calls answer an error, or accept no bytes,
// instead of reaching the wrapped object. Safe to use from several threads.

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "quorel/store/files.hpp"

namespace quorel::store {

enum class FileOp : std::uint8_t {
  MakeFolder,
  CreateNew,
  OpenRead,
  Write,
  Read,
  Flush,
  Close,
  FlushFolder,
  RenameReplace,
  RenameNoReplace,
  RemoveFile,
  RemoveFolder,
  EntryKind,
  ListFolder,
};
inline constexpr std::size_t kFileOpCount = 14;

class FailingFiles final : public Files {
 public:
  explicit FailingFiles(Files& inner = posix_files()) : inner_(inner) {}

  // Calls `nth` to `nth + times - 1` of `op`, counted from now (1 = the next call), answer
  // `error` without reaching the wrapped files.
  void fail(FileOp op, std::error_code error, std::size_t nth = 1, std::size_t times = 1);
  // Every later call of `op` answers `error`.
  void fail_always(FileOp op, std::error_code error);
  // The next call of `op` (Write or Read) moves no bytes and answers 0.
  void accept_nothing(FileOp op, std::size_t nth = 1);
  // Runs before each call is passed on or failed; it may block, or throw to stand for a fault
  // inside the call. The path is null for calls that take a descriptor.
  void set_hook(std::function<void(FileOp, const Path*)> hook);
  void clear_faults();

  std::size_t calls(FileOp op) const;
  // The paths of every CreateNew call, in order, failed ones included.
  std::vector<Path> created() const;
  // How many bytes each Write call was given, in order, failed ones included.
  std::vector<std::size_t> write_sizes() const;

  FileResult<void> make_folder(const Path& path) override;
  FileResult<int> create_new(const Path& path) override;
  FileResult<int> open_read(const Path& path) override;
  FileResult<std::size_t> write(int fd, std::span<const char> bytes) override;
  FileResult<std::size_t> read(int fd, std::span<char> buffer) override;
  FileResult<void> flush(int fd) override;
  FileResult<void> close(int fd) override;
  FileResult<void> flush_folder(const Path& path) override;
  FileResult<void> rename_replace(const Path& from, const Path& to) override;
  FileResult<void> rename_no_replace(const Path& from, const Path& to) override;
  FileResult<void> remove_file(const Path& path) override;
  FileResult<void> remove_folder(const Path& path) override;
  FileResult<EntryKind> entry_kind(const Path& path) override;
  FileResult<std::vector<std::string>> list_folder(const Path& path) override;

 private:
  struct Fault {
    FileOp op;
    std::size_t first;  // call numbers, counted from 1 since this object was made
    std::size_t last;
    std::optional<std::error_code> error;  // none: the call moves no bytes
  };
  // Counts the call, runs the hook and gives the fault that takes the call's place, if any.
  std::optional<Fault> enter(FileOp op, const Path* path);

  // Passes the call on unless a fault takes its place.
  template <class Call>
  auto guarded(FileOp op, const Path* path, Call&& call) -> decltype(call()) {
    const auto fault = enter(op, path);
    if (!fault) return call();
    if (fault->error) return std::unexpected(*fault->error);
    if constexpr (std::is_same_v<decltype(call()), FileResult<std::size_t>>) {
      return std::size_t{0};
    } else {
      return call();
    }
  }

  Files& inner_;
  mutable std::mutex mutex_;
  std::array<std::size_t, kFileOpCount> calls_{};
  std::vector<Fault> faults_;
  std::vector<Path> created_;
  std::vector<std::size_t> write_sizes_;
  std::function<void(FileOp, const Path*)> hook_;
};

}  // namespace quorel::store
