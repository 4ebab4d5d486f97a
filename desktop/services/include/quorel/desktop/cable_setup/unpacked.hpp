#pragma once
// The driver pack unpacked into a locked folder of our own, with every file kept open read-only
// between our check and the setup program's start (what that keeps out on each platform: see
// secure_files.hpp).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorel/desktop/cable_setup/types.hpp"
#include "quorel/platform/secure_files.hpp"

namespace quorel::desktop::cable_setup {

inline constexpr std::string_view kUnpackedTarget = "quorel_desktop::cable_setup::unpacked";
inline constexpr std::string_view kLockedFolderTarget =
    "quorel_desktop::cable_setup::locked_folder";

// The kind of a failure as log lines name it ("NotFound", "PermissionDenied", "InvalidData", ...),
// from one table over error numbers and the ZIP reader's codes.
std::string_view failure_kind_name(const std::error_code& e);
// The ZIP reader's failures, as error codes of their own category.
const std::error_category& zip_category();

class LockedFolder {
 public:
  // Creates the folder (nothing may be there yet) and sets it to the writing stage.
  static platform::secure_files::Result<LockedFolder> create(
      platform::secure_files::SecureFiles& files, const std::filesystem::path& path);

  LockedFolder(LockedFolder&& o) noexcept;
  LockedFolder& operator=(LockedFolder&&) = delete;
  LockedFolder(const LockedFolder&) = delete;
  ~LockedFolder();

  const std::filesystem::path& path() const { return path_; }
  const platform::secure_files::Fd& handle() const { return handle_; }
  bool locked() const { return handle_.valid(); }
  // Gives the owner its rights back, closes the folder and removes it with its files. Once only;
  // the kept files must be closed first.
  void release();
  // Leaves the folder locked and in place until the process ends.
  void keep_until_exit();

 private:
  LockedFolder(platform::secure_files::SecureFiles& files, platform::secure_files::Fd handle,
               std::filesystem::path path);

  platform::secure_files::SecureFiles* files_;
  platform::secure_files::Fd handle_;
  std::filesystem::path path_;
};

class UnpackedPackage {
 public:
  UnpackedPackage(LockedFolder folder, std::vector<platform::secure_files::Fd> files)
      : folder_(std::move(folder)), files_(std::move(files)) {}
  UnpackedPackage(UnpackedPackage&&) = default;
  // Closes the kept files, then releases the folder.
  ~UnpackedPackage() { release(); }

  const LockedFolder& folder() const { return folder_; }
  const std::vector<platform::secure_files::Fd>& files() const { return files_; }
  void release();
  // The setup program could not be followed: the folder stays locked and the files open.
  void keep_until_exit();

 private:
  LockedFolder folder_;
  std::vector<platform::secure_files::Fd> files_;
};

// "<prefix><pid>-<nanoseconds since 1970>-<counter>" in the temporary folder, the counter counting
// from 0 in each process.
std::filesystem::path locked_folder_path(const std::filesystem::path& resolved_temp,
                                         std::string_view prefix = "quorel-vb-cable-");

struct UnpackOptions {
  platform::secure_files::SecureFiles* files = nullptr;
  std::filesystem::path temp_folder;  // the shell's temporary folder
};

CableResult<UnpackedPackage> unpack_into_locked_folder(std::span<const std::uint8_t> pack,
                                                       const UnpackOptions& options);

}  // namespace quorel::desktop::cable_setup
