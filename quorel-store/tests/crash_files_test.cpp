/*
 * Checks CrashFiles, an in-memory folder tree that records each change as a step and can rebuild
 * what a crash would leave on disk. The tests first compare it with an ordinary file system, then
 * choose crash points by hand, and finally try every crash point of a whole save. A crash point
 * names the step reached, how many name changes survived and what became of unflushed data.
 */
#include "quorel/store/crash_files.hpp"

#include <gtest/gtest.h>

#include "crash_support.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::store {
namespace {

using testing::for_every_crash;

// The assertions end only this helper, not the test that calls it. With `flush` false the data
// stays unflushed, so a later crash may lose it.
void write_file(Files& files, const Path& path, std::string_view bytes, bool flush) {
  const auto fd = files.create_new(path);
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(write_all(files, *fd, bytes));
  if (flush) {
    ASSERT_TRUE(files.flush(*fd));
  }
  ASSERT_TRUE(files.close(*fd));
}

TEST(CrashFiles, BehavesLikeAFolderTree) {
  CrashFiles files;
  EXPECT_EQ(files.make_folder("/a/b").error(), std::errc::no_such_file_or_directory);
  ASSERT_TRUE(files.make_folder("/a"));
  EXPECT_EQ(files.make_folder("/a").error(), std::errc::file_exists);
  write_file(files, "/a/x", "hello", false);
  EXPECT_EQ(files.create_new("/a/x").error(), std::errc::file_exists);
  EXPECT_EQ(files.make_folder("/a/x/y").error(), std::errc::not_a_directory);
  EXPECT_EQ(read_file(files, "/a/x").value(), "hello");
  // The last argument limits how much is read: 3 gives the first three bytes, not an error.
  EXPECT_EQ(read_file(files, "/a/x", 3).value(), "hel");
  EXPECT_TRUE(is_not_found(read_file(files, "/a/y").error()));
  EXPECT_EQ(read_file(files, "/a").error(), std::errc::is_a_directory);
  EXPECT_EQ(files.entry_kind("/a").value(), EntryKind::Folder);
  EXPECT_EQ(files.entry_kind("/a/x").value(), EntryKind::File);
  // A missing entry is an answer here, None, and not an error as it is for read_file.
  EXPECT_EQ(files.entry_kind("/nothing").value(), EntryKind::None);

  write_file(files, "/a/z", "other", true);
  EXPECT_EQ(files.rename_no_replace("/a/z", "/a/x").error(), std::errc::file_exists);
  ASSERT_TRUE(files.rename_replace("/a/z", "/a/x"));
  EXPECT_EQ(files.contents("/a/x"), "other");
  EXPECT_EQ(files.list_folder("/a").value(), std::vector<std::string>{"x"});
  EXPECT_EQ(files.remove_folder("/a").error(), std::errc::directory_not_empty);
  EXPECT_EQ(files.remove_file("/a").error(), std::errc::is_a_directory);
  ASSERT_TRUE(files.remove_file("/a/x"));
  ASSERT_TRUE(files.remove_folder("/a"));
  EXPECT_EQ(files.folders(), std::vector<std::string>{"/"});
  EXPECT_TRUE(files.files().empty());
}

TEST(CrashFiles, ACrashKeepsFlushedDataAndNamesUpToTheLastFolderFlush) {
  CrashFiles files;
  files.put_file("/d/old", "old");
  files.start_recording();
  write_file(files, "/d/new", "flushed", true);            // steps 1-3: create, write, flush
  ASSERT_TRUE(files.flush_folder("/d"));                   // 4
  write_file(files, "/d/late", "not flushed", false);      // 5, 6
  ASSERT_TRUE(files.remove_file("/d/old"));                // 7
  ASSERT_EQ(files.steps(), 7u);

  const auto at_end = [&](std::size_t names, UnflushedData data) {
    // Each crash comes after all 7 steps; only the surviving names and the fate of unflushed data
    // differ.
    return files.after_crash({7, names, data}).files();
  };
  // Everything kept.
  EXPECT_EQ(at_end(7, UnflushedData::Kept),
            (std::map<std::string, std::string>{{"/d/new", "flushed"}, {"/d/late", "not flushed"}}));
  // Names only up to the folder flush: the late file has no name and the old one is still there.
  EXPECT_EQ(at_end(4, UnflushedData::Kept),
            (std::map<std::string, std::string>{{"/d/new", "flushed"}, {"/d/old", "old"}}));
  // The late file's name without its data.
  EXPECT_EQ(at_end(5, UnflushedData::Dropped),
            (std::map<std::string, std::string>{
                {"/d/new", "flushed"}, {"/d/late", ""}, {"/d/old", "old"}}));
  // Torn data keeps only the front part: 5 of the 11 bytes of "not flushed".
  EXPECT_EQ(at_end(7, UnflushedData::Torn).at("/d/late"), "not f");
  const std::string garbled = at_end(7, UnflushedData::Garbled).at("/d/late");
  // Garbled data keeps its length but not its bytes, so checking the size alone would not notice
  // it.
  EXPECT_EQ(garbled.size(), 11u);
  EXPECT_NE(garbled, "not flushed");

  // No crash after the folder flush forgets the names before it.
  for (const CrashPoint& p : files.crash_points()) {
    EXPECT_LE(p.names, p.step);
    if (p.step >= 4) {
      EXPECT_GE(p.names, 4u) << describe(p);
    }
  }
  // The tree after a crash is all on the disk: a second crash changes nothing.
  CrashFiles after = files.after_crash({6, 6, UnflushedData::Kept});
  after.start_recording();
  // Step 0 with no names and dropped data is the harshest crash there is, yet nothing is lost,
  // because recording began after this tree was already on disk.
  EXPECT_EQ(after.after_crash({0, 0, UnflushedData::Dropped}).files(), after.files());
}

// The checks below find a writer that renames before it flushes, and pass the real one: the
// harness can tell a safe save from an unsafe one.
TEST(CrashFiles, FindsAWriterThatRenamesBeforeItFlushes) {
  const Path target = "/d/file.json";
  // After a crash the target must hold the old or the new contents in full; a missing, empty or
  // mixed file counts as bad.
  const auto whole = [&](CrashFiles& after) {
    const auto bytes = after.contents(target);
    return bytes == "old" || bytes == "new contents";
  };
  const auto count_bad = [&](const std::function<void(Files&)>& save) {
    CrashFiles files;
    // Put in place before recording starts, so the old contents are on disk at every crash point.
    files.put_file(target, "old");
    std::size_t bad = 0;
    files.start_recording();
    save(files);
    for (const CrashPoint& p : files.crash_points()) {
      CrashFiles after = files.after_crash(p);
      if (!whole(after)) ++bad;
    }
    return bad;
  };
  // The rename replaces the old file while the new data is still unflushed. A crash that keeps the
  // name but drops the data leaves neither version whole.
  EXPECT_GT(count_bad([&](Files& f) {
              write_file(f, "/d/file.json.tmp", "new contents", false);
              ASSERT_TRUE(f.rename_replace("/d/file.json.tmp", target));
              ASSERT_TRUE(f.flush_folder("/d"));
            }),
            0u);
  EXPECT_EQ(count_bad([&](Files& f) { ASSERT_TRUE(write_file_atomically(target, "new contents", f)); }),
            0u);
}

}  // namespace
}  // namespace quorel::store
