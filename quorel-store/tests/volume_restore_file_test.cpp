/*
 * Checks how the volume journal is kept in volume-restore.json through VolumeRestoreFile::load and
 * save. Loading is strict about the outer object and lenient about single entries: a wrong version
 * or shape moves the whole file to one fixed aside name, while an unusable entry is skipped and
 * the rest load. A missing file is an empty journal, and a failed read or save leaves the existing
 * file alone. FailingFiles makes a chosen operation fail to trigger those cases.
 */
#include "quorel/store/volume_restore_file.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quorel/store/failing_files.hpp"
#include "store_test_support.hpp"

namespace quorel::store {
namespace {

using core::AppLevels;
using core::ErrorCode;
using core::SessionLevel;
using core::VolumeJournal;
using core::VolumeJournalEntry;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

class JournalOnDisk : public testing::ScratchFolder {
 protected:
  fs::path file() const { return dir_ / "volume-restore.json"; }
  fs::path aside() const { return dir_ / "volume-restore.unreadable.json"; }
};

TEST_F(JournalOnDisk, MissingFileIsAnEmptyJournal) {
  VolumeRestoreFile journal(dir_);
  const auto loaded = journal.load();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(JournalOnDisk, EntriesAreReadLeniently) {
  // Levels are limited to 0 through 1, so 2.5 and 7 become 1 and -0.5 becomes 0, while 1e39 is
  // beyond the float range and drops the entry instead of being clamped. In a session, a null or
  // out-of-range level costs that session alone, but a missing level or null sessions drops the
  // whole entry. The list form allows two or three items, not four.
  write_bytes(file(), R"({
    "version": 1, "other": [1, 2],
    "entries": [
      {"app": "a.exe", "level": 0.5, "sessions": [{"id": "s1", "level": 0.25}, ["s2", 2.5]]},
      {"app": "", "level": 0.5},
      {"app": "inf.exe", "level": 1e39},
      {"app": "beyond.exe", "level": -1e400},
      {"app": "low.exe", "level": -0.5},
      {"app": "high.exe", "level": 7, "extra": true},
      ["list.exe", 0.75],
      ["list2.exe", 0.5, [["s", 0.1]]],
      ["too-long.exe", 0.5, [], 1],
      {"app": "no-level.exe"},
      {"app": "bad-session.exe", "level": 0.5, "sessions": [{"id": "s"}]},
      {"app": "null-sessions.exe", "level": 0.5, "sessions": null},
      {"app": "null-level.exe", "level": null},
      {"app": "null-session.exe", "level": 0.5, "sessions": [["n", null]]},
      {"app": "nan-session.exe", "level": 0.5, "sessions": [{"id": "x", "level": 1e39}, {"id": "y", "level": 0.5}, ["z", 1e400]]},
      {"app": 5, "level": 0.5},
      "text",
      {"app": "int.exe", "level": 1}
    ]
  })");
  VolumeRestoreFile journal(dir_);
  const auto loaded = journal.load();
  ASSERT_TRUE(loaded);
  const VolumeJournal expected = {
      {"a.exe", {{{"s1", 0.25f}, {"s2", 1.0f}}, 0.5f}},
      {"low.exe", {{}, 0.0f}},
      {"high.exe", {{}, 1.0f}},
      {"list.exe", {{}, 0.75f}},
      {"list2.exe", {{{"s", 0.1f}}, 0.5f}},
      {"null-session.exe", {{}, 0.5f}},
      {"nan-session.exe", {{{"y", 0.5f}}, 0.5f}},
      {"int.exe", {{}, 1.0f}},
  };
  EXPECT_EQ(*loaded, expected);
  // Skipped entries do not make the file bad.
  EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(JournalOnDisk, BadContentIsSetAsideAndReplacesAnEarlierOne) {
  // The version must be the integer 1, not 1.0 or "1", and the top level must be an object,
  // although single entries may be lists.
  const std::string_view cases[] = {
      R"({"version": 2, "entries": []})",    R"({"version": "1", "entries": []})",
      R"({"version": 1.0, "entries": []})",  R"({"version": 1})",
      R"({"version": 1, "entries": {}})",    R"([1, []])",
      "{\"version\": 1, \"entries\": []} x", "",
  };
  // The folder is not emptied between rounds, so from the second case on the aside name is already
  // taken and has to be replaced.
  for (std::string_view bytes : cases) {
    write_bytes(file(), bytes);
    VolumeRestoreFile journal(dir_);
    const auto loaded = journal.load();
    ASSERT_FALSE(loaded) << bytes;
    EXPECT_EQ(loaded.error(), ErrorCode::VolumeJournalUnavailable);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"volume-restore.unreadable.json"}) << bytes;
    EXPECT_EQ(read_bytes(aside()), bytes);
  }
  // The next load finds no journal.
  VolumeRestoreFile journal(dir_);
  EXPECT_TRUE(journal.load().value().empty());
}

TEST_F(JournalOnDisk, AnUnreadableFileStaysInPlace) {
  // Content that cannot be read says nothing about whether it is bad: a later load may read it.
  write_bytes(file(), R"({"version": 1, "entries": []})");
  FailingFiles files;
  files.fail(FileOp::Read, std::make_error_code(std::errc::io_error));
  VolumeRestoreFile journal(dir_, files);
  EXPECT_EQ(journal.load().error(), ErrorCode::VolumeJournalUnavailable);
  // The rename count shows that setting aside was not even tried.
  EXPECT_EQ(files.calls(FileOp::RenameReplace), 0u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"volume-restore.json"});

  fs::remove(file());
  fs::create_directory(file());
  VolumeRestoreFile on_folder(dir_);
  EXPECT_EQ(on_folder.load().error(), ErrorCode::VolumeJournalUnavailable);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(aside()));

  // A good file read after the failure loads.
  fs::remove(file());
  // The journal object still works through files, so this load also shows that the failure set for
  // Read was used up by the first one.
  write_bytes(file(), R"({"version": 1, "entries": [["a.exe", 0.5]]})");
  EXPECT_EQ(journal.load().value().size(), 1u);
}

TEST_F(JournalOnDisk, SavedForm) {
  VolumeRestoreFile journal(dir_);
  // An empty journal is written out as a file with no entries.
  ASSERT_TRUE(journal.save({}));
  EXPECT_EQ(read_bytes(file()), "{\n  \"version\": 1,\n  \"entries\": []\n}\n");

  // 0.1f is written in its short form, 0.1, not as the longer decimal of its exact value. JSON has
  // no not-a-number, so that level is written as null.
  const VolumeJournal entries = {
      {"C:\\Apps\\a.exe", {{{"s1", 0.1f}, {"s2", std::numeric_limits<float>::quiet_NaN()}}, 1.0f}},
      {"b.exe", {{}, 0.25f}},
  };
  ASSERT_TRUE(journal.save(entries));
  EXPECT_EQ(read_bytes(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"app\": \"C:\\\\Apps\\\\a.exe\",\n"
            "      \"level\": 1.0,\n"
            "      \"sessions\": [\n"
            "        {\n"
            "          \"id\": \"s1\",\n"
            "          \"level\": 0.1\n"
            "        },\n"
            "        {\n"
            "          \"id\": \"s2\",\n"
            "          \"level\": null\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"app\": \"b.exe\",\n"
            "      \"level\": 0.25,\n"
            "      \"sessions\": []\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // A level written as null reads back as not a number: that session is dropped, its entry kept.
  EXPECT_EQ(journal.load().value(),
            (VolumeJournal{{"C:\\Apps\\a.exe", {{{"s1", 0.1f}}, 1.0f}}, {"b.exe", {{}, 0.25f}}}));
}

TEST_F(JournalOnDisk, AFailedSaveKeepsThePreviousFile) {
  VolumeRestoreFile good(dir_);
  ASSERT_TRUE(good.save({{"a.exe", {{}, 0.5f}}}));
  const std::string before = read_bytes(file());
  FailingFiles files;
  files.fail(FileOp::Flush, std::make_error_code(std::errc::no_space_on_device));
  VolumeRestoreFile failing(dir_, files);
  // The empty journal would have different bytes, so equality shows that the old file was not
  // touched; the list of names shows that nothing else was left beside it.
  EXPECT_EQ(failing.save({}).error(), ErrorCode::VolumeJournalUnavailable);
  EXPECT_EQ(read_bytes(file()), before);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"volume-restore.json"});
}

}  // namespace
}  // namespace quorel::store
