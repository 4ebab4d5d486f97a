#pragma once
// Files checked and then used, kept from change in between as far as the platform allows. Where
// a file kept open without write sharing cannot be written by anyone (Windows), the check holds
// until the use. On Linux a folder is held by a directory descriptor and its mode stands for its
// access list: no one but its owner may enter it, and the owner may add files only while it is
// being written. Files are created new (never through a link) and kept open read-only. That keeps
// out other users and a file swapped in at a path, but not a program of the same user: it may
// change the modes back and write the file between the check and the use. The Linux program
// never takes these paths (its cable is the sound server's, it looks for no updates).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quorel::platform::secure_files {

template <class T>
using Result = std::expected<T, std::error_code>;

// An open descriptor, closed when released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it (it stays open until the process ends).
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// The folder's access at each step of an unpacking.
enum class Stage : std::uint8_t { Creation, Writing, Sealed, Release };
std::string_view stage_name(Stage s);

enum class Op : std::uint8_t {
  Resolve,
  CreateFolder,
  SetStage,
  CreateFile,
  Write,
  OpenRead,
  ReadAll,
  FinalPath,
  List,
  RemoveAll,
};

class SecureFiles {
 public:
  virtual ~SecureFiles() = default;
  // The path with every link followed.
  virtual Result<std::filesystem::path> resolve(const std::filesystem::path& path) = 0;
  // A new folder (anything already there fails), in the creation stage, held open.
  virtual Result<Fd> create_folder(const std::filesystem::path& path) = 0;
  virtual Result<void> set_stage(const Fd& folder, Stage stage) = 0;
  // A new file in the folder for writing; a link placed at the name is not followed.
  virtual Result<Fd> create_file(const Fd& folder, std::string_view name) = 0;
  virtual Result<void> write_all(const Fd& file, std::span<const std::uint8_t> bytes) = 0;
  virtual Result<Fd> open_read(const Fd& folder, std::string_view name) = 0;
  // The whole file, read from its start.
  virtual Result<std::vector<std::uint8_t>> read_all(const Fd& file) = 0;
  // Where the descriptor's file is now.
  virtual Result<std::filesystem::path> final_path(const Fd& fd) = 0;
  // The names in the folder, without "." and "..".
  virtual Result<std::vector<std::string>> list(const Fd& folder) = 0;
  virtual Result<void> remove_all(const std::filesystem::path& path) = 0;
};

class LinuxSecureFiles : public SecureFiles {
 public:
  Result<std::filesystem::path> resolve(const std::filesystem::path& path) override;
  Result<Fd> create_folder(const std::filesystem::path& path) override;
  Result<void> set_stage(const Fd& folder, Stage stage) override;
  Result<Fd> create_file(const Fd& folder, std::string_view name) override;
  Result<void> write_all(const Fd& file, std::span<const std::uint8_t> bytes) override;
  Result<Fd> open_read(const Fd& folder, std::string_view name) override;
  Result<std::vector<std::uint8_t>> read_all(const Fd& file) override;
  Result<std::filesystem::path> final_path(const Fd& fd) override;
  Result<std::vector<std::string>> list(const Fd& folder) override;
  Result<void> remove_all(const std::filesystem::path& path) override;

 protected:
  // Called as each operation begins; an error answers the call in its place.
  virtual std::optional<std::error_code> fault(Op) { return std::nullopt; }
};

// The Linux files with faults for tests: a chosen call fails with an error number (once, from its
// nth time on), and a hook runs before each call (to change a file behind the program's back).
class FaultySecureFiles final : public LinuxSecureFiles {
 public:
  struct Fault {
    Op op;
    int error;            // errno
    std::size_t nth = 1;  // fails from this call of `op` on (1 = the first)
    bool always = false;  // else only that one call
  };
  std::vector<Fault> faults;
  std::function<void(Op)> before;

  std::size_t calls(Op op) const { return counts_[static_cast<std::size_t>(op)]; }

 protected:
  std::optional<std::error_code> fault(Op op) override;

 private:
  std::size_t counts_[10] = {};
};

}  // namespace quorel::platform::secure_files
