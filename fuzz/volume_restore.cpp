// The volume-restore.json load, through the file interface.
//  - Lenient inside a good file, but every level it gives is within 0..1.
//  - A file it refuses is set aside as volume-restore.unreadable.json, byte for byte.
//  - Round trip: what it loads, saved and loaded again, is the same journal, and saving that
//    gives the same bytes.

#include "fuzz_check.hpp"
#include "quorel/store/crash_files.hpp"
#include "quorel/store/volume_restore_file.hpp"

namespace {

using quorel::fuzz::require;
namespace store = quorel::store;

bool in_range(float level) { return level >= 0.0f && level <= 1.0f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quorel::fuzz::as_text(data, size);
  const store::Path folder = "/data";
  const store::Path path = folder / store::kVolumeRestoreFileName;

  store::CrashFiles files;
  files.put_file(path, bytes);
  store::VolumeRestoreFile journal(folder, files);
  const auto loaded = journal.load();
  if (!loaded) {
    require(loaded.error() == quorel::core::ErrorCode::VolumeJournalUnavailable,
            "refused as volume_journal_unavailable");
    require(!files.contents(path), "a refused file leaves its name");
    require(files.contents(folder / store::kVolumeRestoreAsideName) == bytes,
            "and is set aside whole");
    return 0;
  }
  require(files.contents(path) == bytes, "a file taken stays as it is");
  for (const auto& entry : *loaded) {
    require(in_range(entry.levels.default_level), "a default level within 0..1");
    for (const auto& session : entry.levels.levels) {
      require(in_range(session.level), "a session level within 0..1");
    }
  }

  require(journal.save(*loaded).has_value(), "the save succeeds");
  const auto saved = files.contents(path);
  const auto reloaded = journal.load();
  require(reloaded && *reloaded == *loaded, "the saved journal loads back");
  require(journal.save(*reloaded).has_value() && files.contents(path) == saved,
          "saving it again gives the same bytes");
  return 0;
}
