#include "quorel/platform/secure_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quorel::platform::secure_files {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

// Creation and sealed: the owner lists and reads; writing and release: the owner may add and
// remove too.
mode_t stage_mode(Stage s) {
  switch (s) {
    case Stage::Creation:
    case Stage::Sealed:
      return 0500;
    case Stage::Writing:
    case Stage::Release:
      return 0700;
  }
  return 0500;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string_view stage_name(Stage s) {
  switch (s) {
    case Stage::Creation:
      return "creation";
    case Stage::Writing:
      return "writing";
    case Stage::Sealed:
      return "sealed";
    case Stage::Release:
      return "release";
  }
  return "unknown";
}

Result<fs::path> LinuxSecureFiles::resolve(const fs::path& path) {
  if (auto e = fault(Op::Resolve)) return std::unexpected(*e);
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return last_error();
  fs::path out(real);
  std::free(real);
  return out;
}

Result<Fd> LinuxSecureFiles::create_folder(const fs::path& path) {
  if (auto e = fault(Op::CreateFolder)) return std::unexpected(*e);
  if (::mkdir(path.c_str(), stage_mode(Stage::Creation)) != 0) return last_error();
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const auto err = last_error();
    ::rmdir(path.c_str());
    return err;
  }
  return fd;
}

Result<void> LinuxSecureFiles::set_stage(const Fd& folder, Stage stage) {
  if (auto e = fault(Op::SetStage)) return std::unexpected(*e);
  if (::fchmod(folder.get(), stage_mode(stage)) != 0) return last_error();
  return {};
}

Result<Fd> LinuxSecureFiles::create_file(const Fd& folder, std::string_view name) {
  if (auto e = fault(Op::CreateFile)) return std::unexpected(*e);
  if (!plain_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string n(name);
  Fd fd(::openat(folder.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0500));
  if (!fd.valid()) return last_error();
  return fd;
}

Result<void> LinuxSecureFiles::write_all(const Fd& file, std::span<const std::uint8_t> bytes) {
  if (auto e = fault(Op::Write)) return std::unexpected(*e);
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<Fd> LinuxSecureFiles::open_read(const Fd& folder, std::string_view name) {
  if (auto e = fault(Op::OpenRead)) return std::unexpected(*e);
  if (!plain_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string n(name);
  Fd fd(::openat(folder.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  return fd;
}

Result<std::vector<std::uint8_t>> LinuxSecureFiles::read_all(const Fd& file) {
  if (auto e = fault(Op::ReadAll)) return std::unexpected(*e);
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[64 * 1024];
  off_t at = 0;
  while (true) {
    const ssize_t n = ::pread(file.get(), chunk, sizeof chunk, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return out;
    out.insert(out.end(), chunk, chunk + n);
    at += n;
  }
}

Result<fs::path> LinuxSecureFiles::final_path(const Fd& fd) {
  if (auto e = fault(Op::FinalPath)) return std::unexpected(*e);
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return last_error();
  if (static_cast<std::size_t>(n) == target.size()) {
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  }
  target.resize(static_cast<std::size_t>(n));
  return fs::path(target);
}

Result<std::vector<std::string>> LinuxSecureFiles::list(const Fd& folder) {
  if (auto e = fault(Op::List)) return std::unexpected(*e);
  const int dup = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return last_error();
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    const auto err = last_error();
    ::close(dup);
    return err;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
  return names;
}

Result<void> LinuxSecureFiles::remove_all(const fs::path& path) {
  if (auto e = fault(Op::RemoveAll)) return std::unexpected(*e);
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// ---- faults ------------------------------------------------------------------------------------

std::optional<std::error_code> FaultySecureFiles::fault(Op op) {
  if (before) before(op);
  const std::size_t n = ++counts_[static_cast<std::size_t>(op)];
  for (const auto& f : faults) {
    if (f.op == op && (n == f.nth || (f.always && n >= f.nth))) {
      return std::error_code(f.error, std::generic_category());
    }
  }
  return std::nullopt;
}

}  // namespace quorel::platform::secure_files
