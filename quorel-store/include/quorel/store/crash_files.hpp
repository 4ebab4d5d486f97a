#pragma once
// Files in memory, for tests: a folder tree that records every call that changes it (each one a
// step) and can give the tree as a crash after any number of steps would leave it.
//
// What a crash keeps, the way a journalling file system without ordered data behaves at worst:
//  - a file's contents as of its last flush; what was written after it is kept, dropped, torn
//    (only the first half arrives) or garbled (the same length of junk), as the test chooses;
//  - names (created, renamed, removed files and folders) in the order they changed: every change
//    before the last folder flush, and any number of the changes after it, in order.
// Reads and closes are not steps. The tree holds one root folder, "/"; relative paths are taken
// from it. Safe to use from several threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/store/files.hpp"

namespace quorel::store {

enum class UnflushedData : std::uint8_t { Kept, Dropped, Torn, Garbled };

// One way to crash: after `step` steps, keeping the name changes of the first `names` of them
// (names <= step), with what was written but not flushed treated as `data` says.
struct CrashPoint {
  std::size_t step = 0;
  std::size_t names = 0;
  UnflushedData data = UnflushedData::Kept;
};

std::string describe(const CrashPoint& point);

class CrashFiles final : public Files {
 public:
  CrashFiles();
  CrashFiles(const CrashFiles& other);
  CrashFiles& operator=(const CrashFiles&) = delete;

  // Set-up outside the record: the file and its missing folders, all on the disk already.
  void put_file(const Path& path, std::string_view bytes);
  void put_folder(const Path& path);
  // The bytes the file holds now, or none when it is not a file.
  std::optional<std::string> contents(const Path& path) const;
  // Every file in the tree, by its full generic path, with its bytes.
  std::map<std::string, std::string> files() const;
  // Every folder in the tree, by its full generic path, the root included.
  std::vector<std::string> folders() const;

  // From now on every change is a step; the tree as it is now, all of it on the disk, is where
  // every crash starts from. Clears any earlier record.
  void start_recording();
  std::size_t steps() const;
  // One line per step ("rename /a/x.tmp -> /a/x"), for failure messages.
  std::vector<std::string> step_log() const;

  // Every distinct crash of the record: each step count, each number of kept name changes that a
  // crash there allows, each treatment of unflushed data.
  std::vector<CrashPoint> crash_points() const;
  // The tree after that crash, as the next start of the program finds it: all on the disk,
  // nothing open, nothing recorded.
  CrashFiles after_crash(const CrashPoint& point) const;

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
  struct Node {
    std::string data;     // what the program sees
    std::string durable;  // what is on the disk
  };
  // A name: a folder, or a file with its node.
  struct Entry {
    bool folder = false;
    std::size_t node = 0;
  };
  struct Tree {
    std::map<std::string, Entry> names;  // by full generic path; "/" is the root
    std::vector<Node> nodes;
  };
  enum class StepKind : std::uint8_t {
    MakeFolder,
    Create,
    Write,
    Flush,
    FlushFolder,
    Rename,
    RemoveFile,
    RemoveFolder,
  };
  struct Step {
    StepKind kind;
    std::string path;  // the renamed file's new name for Rename
    std::string from;  // Rename only
    std::size_t node = 0;
    std::size_t offset = 0;
    std::string bytes;  // Write only
  };
  struct Open {
    std::size_t node;
    std::size_t position;
    bool writable;
  };

  static bool is_name_change(StepKind kind);
  static void apply_names(Tree& tree, const Step& step);
  static void apply_data(Tree& tree, const Step& step);

  FileResult<void> rename(const Path& from, const Path& to, bool replace);
  FileResult<const Entry*> parent_folder(const std::string& key) const;  // mutex_ held
  void record(Step step);                                               // mutex_ held

  mutable std::mutex mutex_;
  Tree tree_;
  Tree start_;  // the tree when recording started
  std::vector<Step> steps_;
  std::map<int, Open> open_;
  int next_fd_ = 3;
};

}  // namespace quorel::store
