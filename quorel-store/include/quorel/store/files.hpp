#pragma once
// The narrow file interface every store file goes through: one call per system operation, so
// tests can make any single call fail (FailingFiles) and the logic above stays the same.
//
// Paths are std::filesystem::path: parts are joined with its operator/, which puts the platform's
// own separator between them and none after a part that already ends with one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorel::store {

using Path = std::filesystem::path;

template <class T>
using FileResult = std::expected<T, std::error_code>;

// What a name in a folder is, looked up without following a final link.
enum class EntryKind : std::uint8_t { None, File, Folder, Other };

class Files {
 public:
  virtual ~Files() = default;

  // Creates one folder; its parent must exist. An existing entry of that name answers
  // errc::file_exists.
  virtual FileResult<void> make_folder(const Path& path) = 0;
  // Creates a file that must not exist yet, for writing only.
  virtual FileResult<int> create_new(const Path& path) = 0;
  virtual FileResult<int> open_read(const Path& path) = 0;
  // One write or read call: it may move fewer bytes than asked; an interrupted call answers
  // errc::interrupted and may be repeated.
  virtual FileResult<std::size_t> write(int fd, std::span<const char> bytes) = 0;
  virtual FileResult<std::size_t> read(int fd, std::span<char> buffer) = 0;
  // Forces the file's contents to the disk.
  virtual FileResult<void> flush(int fd) = 0;
  virtual FileResult<void> close(int fd) = 0;
  // Forces a folder's entries (a rename inside it) to the disk.
  virtual FileResult<void> flush_folder(const Path& path) = 0;
  // Moves `from` to `to`, replacing a file of that name.
  virtual FileResult<void> rename_replace(const Path& from, const Path& to) = 0;
  // Moves `from` to `to` only while nothing has that name (errc::file_exists otherwise).
  virtual FileResult<void> rename_no_replace(const Path& from, const Path& to) = 0;
  virtual FileResult<void> remove_file(const Path& path) = 0;
  // Removes an empty folder.
  virtual FileResult<void> remove_folder(const Path& path) = 0;
  // None when nothing has that name; an error when the question cannot be answered.
  virtual FileResult<EntryKind> entry_kind(const Path& path) = 0;
  // The names in a folder (without "." and ".."), as the system gives their bytes.
  virtual FileResult<std::vector<std::string>> list_folder(const Path& path) = 0;
};

// The real files, over POSIX calls. One object serves the whole process.
Files& posix_files();

// True for the error of a name (or a folder on its way) that does not exist.
bool is_not_found(const std::error_code& error);

// Owns one open descriptor of a Files object and closes it when released, ignoring the outcome;
// `close` closes it early and reports how that went.
class FileHandle {
 public:
  FileHandle(Files& files, int fd) : files_(&files), fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : files_(o.files_), fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&&) = delete;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  FileResult<void> close();

 private:
  Files* files_;
  int fd_;
};

// Writes all bytes, in as many calls as it takes; an interrupted call is repeated and a call that
// accepts nothing fails with errc::io_error.
FileResult<void> write_all(Files& files, int fd, std::string_view bytes);

// Reads the whole file, or at most `max_bytes` of it, repeating interrupted reads.
FileResult<std::string> read_file(Files& files, const Path& path,
                                  std::size_t max_bytes = static_cast<std::size_t>(-1));

}  // namespace quorel::store
