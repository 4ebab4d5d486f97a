#pragma once
// volume-restore.json: the levels applications had before the engine turned them down, so a
// later run can hand them back. The reader is lenient inside a good file (a damaged entry is
// skipped, levels are clamped into 0..1); a file whose content is bad is set aside as
// volume-restore.unreadable.json, while one that cannot be read at all stays where it is.

#include "quorel/base/json.hpp"
#include "quorel/core/engine/volume_journal.hpp"
#include "quorel/core/services/store.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::store {

inline constexpr std::string_view kVolumeRestoreAsideName = "volume-restore.unreadable.json";

base::json::OrderedJson volume_journal_document(const core::VolumeJournal& entries);
// The entries of a parsed document; none when it is not a version-1 object with an "entries"
// list.
std::optional<core::VolumeJournal> read_volume_journal(const base::json::Value& document);

class VolumeRestoreFile final : public core::VolumeRestoreFile {
 public:
  explicit VolumeRestoreFile(const Path& data_folder, Files& files = posix_files());

  core::StoreResult<core::VolumeJournal> load() override;
  core::StoreOutcome save(const core::VolumeJournal& entries) override;

  const Path& path() const { return path_; }

 private:
  // Renames the file aside, replacing an earlier one; a failure is ignored.
  void quarantine();

  Path path_;
  Files& files_;
  SaveLock lock_;
};

}  // namespace quorel::store
