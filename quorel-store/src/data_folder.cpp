/*
 * Finds the application's data folder and does the store's whole-file work on top of a Files
 * object: atomic replacement, bounded reads, JSON reads with a sorted outcome, clearing of old
 * files and names for files set aside. Writing goes to a temporary file beside the target, which
 * is flushed, closed and then renamed over it. SaveLock::Held keeps its owner's mutex for a scope
 * and marks the owner poisoned when an exception leaves that scope.
 */
#include "quorel/store/data_folder.hpp"

#include <unistd.h>

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "quorel/base/text.hpp"

namespace quorel::store {

namespace {

// One counter for the temporary names of every atomic write in the process.
std::atomic<std::uint64_t> g_temporary_counter{0};

// Creates `folder` and its missing parents, one level at a time.
bool make_folders(Files& files, const Path& folder) {
  // The folder itself is tried first, so an existing one costs a single call; a not-found error
  // means a parent is missing.
  const auto made = files.make_folder(folder);
  if (made || made.error() == std::errc::file_exists) return true;
  if (!is_not_found(made.error())) return false;
  const Path parent = folder.parent_path();
  // A relative path runs out at an empty parent and a root is its own parent, so the recursion
  // ends at either.
  if (parent.empty() || parent == folder || !make_folders(files, parent)) return false;
  // Another thread or process may have made the folder since the first try, so file_exists counts
  // as success here too.
  const auto again = files.make_folder(folder);
  return again || again.error() == std::errc::file_exists;
}

// A variable set to the empty string counts as unset, which lets data_folder go on to its next
// choice.
std::optional<std::string> non_empty(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<Path, core::ErrorCode> data_folder(const Environment& env) {
  if (auto local = non_empty(env, "LOCALAPPDATA")) return Path(*local) / "Quorel";
  if (auto profile = non_empty(env, "USERPROFILE")) {
    return Path(*profile) / "AppData" / "Local" / "Quorel";
  }
  return std::unexpected(core::ErrorCode::SettingsUnavailable);
}

bool write_file_atomically(const Path& target, std::string_view bytes, Files& files) {
  const Path folder = target.parent_path();
  if (!folder.empty() && !make_folders(files, folder)) return false;

  // Relaxed order is enough: the number has to be unique, and no other data depends on it.
  const std::uint64_t counter = g_temporary_counter.fetch_add(1, std::memory_order_relaxed);
  Path temporary = target;
  // With counter 0 in process 41, "a.json" is written as "a.json.41.0.tmp", in the same folder so
  // that the rename stays on one file system.
  temporary.replace_filename(
      fmt::format("{}.{}.{}.tmp", target.filename().string(), ::getpid(), counter));

  const auto fd = files.create_new(temporary);
  if (!fd) return false;
  FileHandle handle(files, *fd);
  // The order matters: the bytes are flushed before the rename, so the target name does not come
  // to stand for contents still on their way to disk. The first failing step skips the rest.
  const bool moved = write_all(files, handle.fd(), bytes) && files.flush(handle.fd()) &&
                     handle.close() && files.rename_replace(temporary, target);
  if (!moved) {
    // Still open when writing or flushing failed; a failed close has already given the descriptor
    // up.
    if (handle.is_open()) (void)handle.close();
    (void)files.remove_file(temporary);
    return false;
  }
  // The new contents are in place once the rename returned; making the rename itself durable is
  // as far as this write can go, so a failure here changes nothing for the caller.
  (void)files.flush_folder(folder);
  return true;
}

std::optional<std::string> read_file_bounded(const Path& path, std::size_t limit, Files& files) {
  // One byte over the limit is asked for, so a longer file betrays itself: with limit 100, a
  // result of 101 bytes is refused. At the largest size_t the addition would wrap to 0.
  const std::size_t max_bytes = limit == static_cast<std::size_t>(-1) ? limit : limit + 1;
  auto bytes = read_file(files, path, max_bytes);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(*bytes);
}

StoreRead read_store_value(const Path& path, Files& files, const base::json::ReadOptions& options) {
  StoreRead result;
  auto bytes = read_file(files, path);
  if (!bytes) {
    result.outcome =
        is_not_found(bytes.error()) ? StoreRead::Outcome::Missing : StoreRead::Outcome::Unreadable;
    return result;
  }
  auto value = base::json::read(*bytes, options);
  if (!value) {
    result.outcome = StoreRead::Outcome::NotJson;
    return result;
  }
  result.outcome = StoreRead::Outcome::Parsed;
  result.value = std::move(*value);
  return result;
}

// Failures are ignored, and a folder that still holds other files stays, as rmdir takes empty
// ones.
void remove_obsolete_files(const Path& data_folder, Files& files) {
  static constexpr std::string_view kLeftOvers[] = {"onnxruntime.dll", "two-voices.onnx",
                                                     "voice-prints.onnx"};
  const Path folder = data_folder / "separation";
  const auto names = files.list_folder(folder);
  if (!names) return;
  for (const std::string& raw : *names) {
    // The readable form serves for comparing; removal uses the raw name, which may differ when it
    // is not valid UTF-8.
    const std::string name = base::utf8_lossy(raw);
    for (std::string_view prefix : kLeftOvers) {
      if (name.starts_with(prefix)) {
        (void)files.remove_file(folder / raw);
        break;
      }
    }
  }
  (void)files.remove_folder(folder);
}

// For "a.json", n = 1 gives "a.json.bad" and n = 2 gives "a.json.bad.2".
Path set_aside_name(const Path& path, unsigned n) {
  Path result = path;
  result.replace_filename(n >= 2 ? fmt::format("{}.bad.{}", path.filename().string(), n)
                                 : fmt::format("{}.bad", path.filename().string()));
  return result;
}

FileResult<Path> free_set_aside_name(const Path& path, Files& files) {
  for (unsigned n = 1; n < kSetAsideNames; ++n) {
    Path candidate = set_aside_name(path, n);
    const auto kind = files.entry_kind(candidate);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == EntryKind::None) return candidate;
  }
  // The last name is returned without a look, so once the others are taken, a write there replaces
  // the copy it held.
  return set_aside_name(path, kSetAsideNames);
}

SaveLock::Held::Held(SaveLock& owner)
    : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

SaveLock::Held::~Held() {
  // Comparing with the count at entry keeps an exception already in flight from counting. The lock
  // member is released after this body, so the flag is set under the mutex.
  if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
}

}  // namespace quorel::store
