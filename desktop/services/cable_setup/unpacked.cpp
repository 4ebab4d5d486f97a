#include "quorel/desktop/cable_setup/unpacked.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "quorel/base/log.hpp"
#include "quorel/desktop/cable_setup/package.hpp"

namespace quorel::desktop::cable_setup {
namespace fs = std::filesystem;
namespace sf = platform::secure_files;
namespace {

class ZipCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zip"; }
  std::string message(int code) const override {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
  }
};

std::error_code zip_error(int code) { return {code, zip_category()}; }

// The failures of our own checks on the archive's entries.
std::error_code other_error() { return std::make_error_code(std::errc::protocol_error); }

struct Entry {
  std::string name;
  std::vector<std::uint8_t> content;
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

bool forbidden_name(std::string_view name) {
  return name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos ||
         (!name.empty() && name.front() == '.');
}

sf::Result<std::vector<Entry>> read_entries(std::span<const std::uint8_t> pack) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(pack.data(), pack.size(), 0, &err);
  if (src == nullptr) {
    const int code = zip_error_code_zip(&err);
    zip_error_fini(&err);
    return std::unexpected(zip_error(code));
  }
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!archive) {
    const int code = zip_error_code_zip(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return std::unexpected(zip_error(code));
  }
  zip_error_fini(&err);

  std::vector<Entry> entries;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // UTF-8 when the name is valid UTF-8, else code page 437.
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) {
      return std::unexpected(zip_error(zip_error_code_zip(zip_get_error(archive.get()))));
    }
    if (forbidden_name(name)) return std::unexpected(other_error());
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return std::unexpected(zip_error(zip_error_code_zip(zip_get_error(archive.get()))));
    }
    zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
    if (file == nullptr) {
      return std::unexpected(zip_error(zip_error_code_zip(zip_get_error(archive.get()))));
    }
    // Read as the bytes come, not sized by the header: a header may declare far more than the
    // entry holds. The reader checks the CRC-32 and the declared size at the entry's end.
    Entry entry{name, {}};
    std::array<std::uint8_t, 16 * 1024> chunk{};
    zip_int64_t got = 0;
    while ((got = zip_fread(file, chunk.data(), chunk.size())) > 0 &&
           entry.content.size() <= st.size) {
      entry.content.insert(entry.content.end(), chunk.begin(), chunk.begin() + got);
    }
    const int code = zip_error_code_zip(zip_file_get_error(file));
    zip_fclose(file);
    if (got != 0 || entry.content.size() != st.size) {
      return std::unexpected(zip_error(code != ZIP_ER_OK ? code : ZIP_ER_INCONS));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

enum class Check { Held, Changed };

// Everything written is what the pack holds, where it was written, and nothing else is there.
sf::Result<Check> check_written(sf::SecureFiles& files, const LockedFolder& folder,
                                const std::vector<sf::Fd>& kept,
                                const std::vector<Entry>& entries) {
  auto where = files.final_path(folder.handle());
  if (!where) return std::unexpected(where.error());
  if (*where != folder.path() || kept.size() != entries.size()) return Check::Changed;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto bytes = files.read_all(kept[i]);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes != entries[i].content) return Check::Changed;
    auto path = files.final_path(kept[i]);
    if (!path) return std::unexpected(path.error());
    if (*path != folder.path() / entries[i].name) return Check::Changed;
    names.push_back(entries[i].name);
  }
  auto listed = files.list(folder.handle());
  if (!listed) return std::unexpected(listed.error());
  return sorted(*listed) == sorted(names) ? Check::Held : Check::Changed;
}

}  // namespace

const std::error_category& zip_category() {
  static const ZipCategory category;
  return category;
}

std::string_view failure_kind_name(const std::error_code& e) {
  if (e.category() == zip_category()) {
    switch (e.value()) {
      case ZIP_ER_NOENT:
        return "NotFound";
      case ZIP_ER_EXISTS:
        return "AlreadyExists";
      case ZIP_ER_MEMORY:
        return "OutOfMemory";
      case ZIP_ER_EOF:
        return "UnexpectedEof";
      case ZIP_ER_INVAL:
        return "InvalidInput";
      case ZIP_ER_CRC:
      case ZIP_ER_NOZIP:
      case ZIP_ER_INCONS:
      case ZIP_ER_ZLIB:
      case ZIP_ER_COMPRESSED_DATA:
      case ZIP_ER_COMPNOTSUPP:
      case ZIP_ER_ENCRNOTSUPP:
      case ZIP_ER_NOPASSWD:
      case ZIP_ER_WRONGPASSWD:
      case ZIP_ER_MULTIDISK:
        return "InvalidData";
      default:
        return "Other";
    }
  }
  switch (static_cast<std::errc>(e.value())) {
    case std::errc::no_such_file_or_directory:
      return "NotFound";
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
    case std::errc::read_only_file_system:
      return "PermissionDenied";
    case std::errc::file_exists:
      return "AlreadyExists";
    case std::errc::filename_too_long:
      return "InvalidFilename";
    case std::errc::invalid_argument:
      return "InvalidInput";
    case std::errc::no_space_on_device:
      return "StorageFull";
    case std::errc::not_enough_memory:
      return "OutOfMemory";
    case std::errc::too_many_symbolic_link_levels:
      return "FilesystemLoop";
    case std::errc::not_a_directory:
      return "NotADirectory";
    case std::errc::is_a_directory:
      return "IsADirectory";
    case std::errc::interrupted:
      return "Interrupted";
    default:
      return "Other";
  }
}

// ---- the locked folder
// ---------------------------------------------------------------------------

sf::Result<LockedFolder> LockedFolder::create(sf::SecureFiles& files, const fs::path& path) {
  auto handle = files.create_folder(path);
  if (!handle) return std::unexpected(handle.error());
  LockedFolder folder(files, std::move(*handle), path);
  if (auto ok = files.set_stage(folder.handle(), sf::Stage::Writing); !ok) {
    folder.release();
    return std::unexpected(ok.error());
  }
  return folder;
}

LockedFolder::LockedFolder(sf::SecureFiles& files, sf::Fd handle, fs::path path)
    : files_(&files), handle_(std::move(handle)), path_(std::move(path)) {}

LockedFolder::LockedFolder(LockedFolder&& o) noexcept
    : files_(o.files_), handle_(std::move(o.handle_)), path_(std::move(o.path_)) {}

LockedFolder::~LockedFolder() { release(); }

void LockedFolder::release() {
  if (!handle_.valid()) return;
  if (auto ok = files_->set_stage(handle_, sf::Stage::Release); !ok) {
    base::log::warn(kLockedFolderTarget, "vb-cable: folder still locked: {}",
                    failure_kind_name(ok.error()));
  }
  handle_.reset();
  if (auto ok = files_->remove_all(path_); !ok) {
    base::log::warn(kLockedFolderTarget, "vb-cable: folder left behind: {}",
                    failure_kind_name(ok.error()));
  }
}

void LockedFolder::keep_until_exit() { handle_.release(); }

void UnpackedPackage::release() {
  files_.clear();  // the kept files' sharing would forbid removing them
  folder_.release();
}

void UnpackedPackage::keep_until_exit() {
  for (auto& f : files_) f.release();
  files_.clear();
  folder_.keep_until_exit();
}

fs::path locked_folder_path(const fs::path& resolved_temp, std::string_view prefix) {
  static std::atomic<std::uint32_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return resolved_temp / (std::string(prefix) + std::to_string(::getpid()) + "-" +
                          std::to_string(ns) + "-" + std::to_string(counter.fetch_add(1)));
}

// ---- unpacking ---------------------------------------------------------------------------------

CableResult<UnpackedPackage> unpack_into_locked_folder(std::span<const std::uint8_t> pack,
                                                       const UnpackOptions& options) {
  sf::SecureFiles& files = *options.files;
  const auto failed = [](const std::error_code& e) {
    base::log::warn(kUnpackedTarget, "vb-cable: package not unpacked: {}", failure_kind_name(e));
    return std::unexpected(CableSetupError::Failed);
  };

  auto entries = read_entries(pack);
  if (!entries) return failed(entries.error());
  if (std::none_of(entries->begin(), entries->end(),
                   [](const Entry& e) { return e.name == kSetupProgramName; })) {
    return failed(other_error());
  }

  auto temp = files.resolve(options.temp_folder);
  if (!temp) return failed(temp.error());
  auto folder = LockedFolder::create(files, locked_folder_path(*temp));
  if (!folder) return failed(folder.error());

  std::vector<sf::Fd> kept;
  for (const auto& entry : *entries) {
    auto file = files.create_file(folder->handle(), entry.name);
    if (!file) return failed(file.error());
    if (auto ok = files.write_all(*file, entry.content); !ok) return failed(ok.error());
    file->reset();
    auto reopened = files.open_read(folder->handle(), entry.name);
    if (!reopened) return failed(reopened.error());
    kept.push_back(std::move(*reopened));
  }
  if (auto ok = files.set_stage(folder->handle(), sf::Stage::Sealed); !ok) {
    return failed(ok.error());
  }

  const auto check = check_written(files, *folder, kept, *entries);
  if (!check) return failed(check.error());
  if (*check == Check::Changed) {
    base::log::warn(kUnpackedTarget, "vb-cable: unpacked package changed by another program");
    kept.clear();
    return std::unexpected(CableSetupError::Untrusted);
  }
  return UnpackedPackage(std::move(*folder), std::move(kept));
}

}  // namespace quorel::desktop::cable_setup
