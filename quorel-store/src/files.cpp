/*
 * Puts the store's file operations on POSIX calls and adds the helpers built on them. PosixFiles
 * turns a failed call into an error code from errno and leaves retries to others; write_all and
 * read_file loop over interrupted calls and short counts. FileHandle owns one descriptor and
 * closes it at the end of its scope unless close was called before.
 */
#include "quorel/store/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorel::store {

namespace {

// Must run straight after the failed call, before another one can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

FileResult<void> status(int rc) {
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

FileResult<int> descriptor(int fd) {
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

class PosixFiles final : public Files {
 public:
  FileResult<void> make_folder(const Path& path) override {
    return status(::mkdir(path.c_str(), 0777));
  }

  FileResult<int> create_new(const Path& path) override {
    // O_EXCL makes an existing name an error instead of opening it, and O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    return descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  }

  FileResult<int> open_read(const Path& path) override {
    return descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  FileResult<std::size_t> write(int fd, std::span<const char> bytes) override {
    // May take fewer bytes than given; write_all goes on with the rest.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(last_error());
    return static_cast<std::size_t>(n);
  }

  FileResult<std::size_t> read(int fd, std::span<char> buffer) override {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(last_error());
    return static_cast<std::size_t>(n);
  }

  FileResult<void> flush(int fd) override { return status(::fsync(fd)); }

  FileResult<void> close(int fd) override {
    // The descriptor is gone whatever close answers (EINTR included), so it is never repeated.
    return status(::close(fd));
  }

  FileResult<void> flush_folder(const Path& path) override {
    // An empty path is the parent of a bare file name, meaning the current folder. Syncing a
    // folder makes changes to its entries, such as a rename, durable.
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    // The error is taken before the descriptor is closed, since closing may change errno.
    const auto result = status(::fsync(fd));
    ::close(fd);
    return result;
  }

  FileResult<void> rename_replace(const Path& from, const Path& to) override {
    // An existing target is replaced in one step, so a reader opening it finds the old file or the
    // new one.
    return status(::rename(from.c_str(), to.c_str()));
  }

  FileResult<void> rename_no_replace(const Path& from, const Path& to) override {
    // Fails with EEXIST where rename would replace the target.
    return status(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  }

  FileResult<void> remove_file(const Path& path) override { return status(::unlink(path.c_str())); }

  FileResult<void> remove_folder(const Path& path) override { return status(::rmdir(path.c_str())); }

  FileResult<EntryKind> entry_kind(const Path& path) override {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as Other, and a dangling one still
    // shows that its name is taken.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return EntryKind::None;
      return std::unexpected(last_error());
    }
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
  }

  FileResult<std::vector<std::string>> list_folder(const Path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::unexpected(last_error());
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        // Saved because closedir may overwrite it.
        const int err = errno;
        ::closedir(dir);
        if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
        return names;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names.emplace_back(entry->d_name);
    }
  }
};

}  // namespace

Files& posix_files() {
  static PosixFiles files;
  return files;
}

bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

FileHandle::~FileHandle() {
  // An error is lost here, so a writer that must know calls close itself.
  if (fd_ >= 0) (void)files_->close(fd_);
}

FileResult<void> FileHandle::close() {
  const int fd = fd_;
  // Given up before the call, so the destructor does not close the number again, which may by then
  // belong to another file.
  fd_ = -1;
  return files_->close(fd);
}

FileResult<void> write_all(Files& files, int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // If 4 of 10 bytes were taken, the next call starts at offset 4 and offers 6.
    const auto n = files.write(fd, std::span<const char>(bytes.data() + done, bytes.size() - done));
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return std::unexpected(n.error());
    }
    // Taking nothing without an error would otherwise keep this loop going forever.
    if (*n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += *n;
  }
  return {};
}

FileResult<std::string> read_file(Files& files, const Path& path, std::size_t max_bytes) {
  const auto fd = files.open_read(path);
  if (!fd) return std::unexpected(fd.error());
  FileHandle handle(files, *fd);
  constexpr std::size_t kChunk = 16 * 1024;
  std::string bytes;
  while (bytes.size() < max_bytes) {
    // With max_bytes 20000 the first read asks for 16384 bytes and, if filled, the next for 3616.
    const std::size_t want = std::min(kChunk, max_bytes - bytes.size());
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    const auto n = files.read(handle.fd(), std::span<char>(bytes.data() + at, want));
    if (!n) {
      // Drops the room just added, so a retry after an interruption starts at the same place.
      bytes.resize(at);
      if (n.error() == std::errc::interrupted) continue;
      return std::unexpected(n.error());
    }
    bytes.resize(at + *n);
    // Only a read of zero bytes means the end of the file; a short one is followed by another.
    if (*n == 0) break;
  }
  return bytes;
}

}  // namespace quorel::store
