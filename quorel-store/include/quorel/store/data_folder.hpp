#pragma once
// The per-user data folder and the primitives every file in it is written and read with.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/base/json.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/store.hpp"
#include "quorel/store/environment.hpp"
#include "quorel/store/files.hpp"

namespace quorel::store {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kUsageFileName = "usage.json";
inline constexpr std::string_view kWindowsFileName = "windows.json";
inline constexpr std::string_view kVolumeRestoreFileName = "volume-restore.json";
inline constexpr std::string_view kModelFileName = "model.json";
inline constexpr std::string_view kLanguagesFileName = "languages.json";

// LOCALAPPDATA followed by Quorel, else USERPROFILE followed by AppData, Local and Quorel; each
// value is used as it stands. settings_unavailable when neither is set to a non-empty value.
// Creates nothing.
std::expected<Path, core::ErrorCode> data_folder(const Environment& env = system_environment());

// Replaces the target's contents with `bytes`: a new temporary file beside it
// ("<name>.<process id>.<counter>.tmp"), written, flushed, closed and moved over the target. The
// target's folder and its missing parents are created first. On failure the target keeps its
// previous contents and no temporary file stays behind.
[[nodiscard]] bool write_file_atomically(const Path& target, std::string_view bytes,
                                         Files& files = posix_files());

// The whole file when it holds at most `limit` bytes; none when it is missing, unreadable or
// larger. Never reads more than `limit` + 1 bytes.
std::optional<std::string> read_file_bounded(const Path& path, std::size_t limit,
                                             Files& files = posix_files());

struct StoreRead {
  enum class Outcome : std::uint8_t { Missing, Unreadable, NotJson, Parsed };
  Outcome outcome = Outcome::Missing;
  base::json::Value value;  // the document, when Parsed
};

// Reads a store file as one JSON document; never changes the file.
StoreRead read_store_value(const Path& path, Files& files = posix_files(),
                           const base::json::ReadOptions& options = {});

// Removes what earlier versions left in the data folder's "separation" folder. Silent.
void remove_obsolete_files(const Path& data_folder, Files& files = posix_files());

// The n-th name under which a damaged file is set aside: "<name>.bad" for 1, "<name>.bad.<n>"
// from 2 on, in the file's own folder.
Path set_aside_name(const Path& path, unsigned n);
inline constexpr unsigned kSetAsideNames = 5;
// The first of the five names under which nothing exists (a file and a folder both count), or
// the fifth when all are taken; an error when existence cannot be asked.
FileResult<Path> free_set_aside_name(const Path& path, Files& files = posix_files());

// Serialises the saves of one store file. A save that ends by an exception (a panic) while it
// holds the lock poisons it: every later save fails with the file's code without writing.
class SaveLock {
 public:
  class Held {
   public:
    explicit Held(SaveLock& owner);
    Held(Held&&) = delete;
    ~Held();

   private:
    SaveLock& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Runs `body` under the lock and gives its result; `failure` without running it when the lock
  // is poisoned.
  template <class Body>
  core::StoreOutcome run(core::ErrorCode failure, Body&& body) {
    const Held held(*this);
    if (poisoned_) return std::unexpected(failure);
    return body();
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

// The save every store file shares: under the file's lock, builds the record with `record()`,
// writes it in the file form, or fails with `failure` when the write failed.
template <class Record>
core::StoreOutcome save_store_document(SaveLock& lock, const Path& path, core::ErrorCode failure,
                                       Files& files, Record&& record) {
  return lock.run(failure, [&]() -> core::StoreOutcome {
    const std::string text = base::json::to_file_text(record());
    if (!write_file_atomically(path, text, files)) return std::unexpected(failure);
    return {};
  });
}

}  // namespace quorel::store
