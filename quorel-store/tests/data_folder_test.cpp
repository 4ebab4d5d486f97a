/*
 * Checks the file layer under the stores: finding the data folder, atomic writes, bounded and
 * parsed reads, the saved JSON form, removal of obsolete files, set-aside names and the save lock.
 * Tests that touch the disk work in a scratch folder, dir_, and prepare and inspect it with small
 * helpers apart from the functions under test. Where a step has to fail or be counted, a
 * FailingFiles is passed in; it does the real work except for the calls told to fail, and its
 * counts run on over the whole test.
 */
#include "quorel/store/data_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "quorel/store/failing_files.hpp"
#include "store_test_support.hpp"

namespace quorel::store {
namespace {

using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

// The error given to failing calls; the set-aside test also checks that this very code comes back
// to the caller.
const std::error_code kDenied = std::make_error_code(std::errc::permission_denied);

// ---- the data folder ----------------------------------------------------------------------------

TEST(DataFolder, FromTheEnvironment) {
  // The Windows values are used as they stand; parts are joined with the platform's separator.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> folder;
  };
  // LOCALAPPDATA wins when both are set. An empty value counts as unset, so the second case falls
  // back to USERPROFILE and adds AppData and Local. With neither usable there is no folder.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}, {"USERPROFILE", "C:\\Users\\b"}},
       "C:\\Users\\a\\AppData\\Local" + sep + "Quorel"},
      {{{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\Users\\a"}},
       "C:\\Users\\a" + sep + "AppData" + sep + "Local" + sep + "Quorel"},
      {{{"USERPROFILE", "C:\\Users\\a"}},
       "C:\\Users\\a" + sep + "AppData" + sep + "Local" + sep + "Quorel"},
      // No separator is doubled after a value that ends with one.
      {{{"LOCALAPPDATA", "/home/a/.local/share/"}}, "/home/a/.local/share/Quorel"},
      // Relative values are not questioned.
      {{{"LOCALAPPDATA", "data"}}, "data" + sep + "Quorel"},
      {{}, std::nullopt},
      {{{"LOCALAPPDATA", ""}, {"USERPROFILE", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The map stands in for the process environment, so the real variables of the machine cannot
    // change the result.
    const auto folder = data_folder(MapEnvironment(c.env));
    if (c.folder) {
      ASSERT_TRUE(folder.has_value()) << *c.folder;
      EXPECT_EQ(folder->string(), *c.folder);
    } else {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error(), core::ErrorCode::SettingsUnavailable);
    }
  }
}

TEST(DataFolder, SystemEnvironmentOnLinux) {
  // Each test runs in a process of its own, so changing the environment here stays here.
  ::unsetenv("LOCALAPPDATA");
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative XDG_DATA_HOME is passed over in favour of HOME, while a relative LOCALAPPDATA in
  // the test above is taken as it is.
  EXPECT_EQ(data_folder()->string(), "/home/u/.local/share/Quorel");
  ::setenv("XDG_DATA_HOME", "/data/u", 1);
  EXPECT_EQ(data_folder()->string(), "/data/u/Quorel");
  ::setenv("LOCALAPPDATA", "/srv/local", 1);
  // LOCALAPPDATA comes first on Linux too, although HOME and XDG_DATA_HOME are still set.
  EXPECT_EQ(data_folder()->string(), "/srv/local/Quorel");
}

// ---- atomic writes ------------------------------------------------------------------------------

class AtomicWrite : public testing::ScratchFolder {
 protected:
  fs::path target() const { return dir_ / "settings.json"; }
};

TEST_F(AtomicWrite, CreatesMissingFoldersThenTheFile) {
  // Three levels, a, b and Quorel, do not exist yet, so the write has to make the whole chain.
  const fs::path deep = dir_ / "a" / "b" / "Quorel" / "usage.json";
  ASSERT_TRUE(write_file_atomically(deep, "{}\n"));
  EXPECT_EQ(read_bytes(deep), "{}\n");
  EXPECT_EQ(names_in(deep.parent_path()), std::vector<std::string>{"usage.json"});
}

TEST_F(AtomicWrite, SecondWriteTakesTheNextCounter) {
  // No fault is set here; the object only records which files were created.
  FailingFiles files;
  ASSERT_TRUE(write_file_atomically(target(), "one", files));
  ASSERT_TRUE(write_file_atomically(target(), "two", files));
  EXPECT_EQ(read_bytes(target()), "two");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});

  const auto created = files.created();
  ASSERT_EQ(created.size(), 2u);
  // The process id keeps temporary names of different processes apart, and the counter those
  // within one process.
  const std::string prefix = "settings.json." + std::to_string(::getpid()) + ".";
  std::uint64_t counters[2];
  for (int i = 0; i < 2; ++i) {
    // The temporary file has to lie beside the target, because a rename can replace a file in one
    // step only within one file system.
    EXPECT_EQ(created[i].parent_path(), dir_);
    const std::string name = created[i].filename().string();
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << name;
    // Cuts out the digits between the prefix and the four characters of ".tmp". With process id
    // 812, "settings.json.812.7.tmp" has 23 characters and the prefix 18, which leaves 23 - 18 - 4
    // = 1 character, "7".
    counters[i] = std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  }
  // Only the difference is checked, so the test does not depend on where the counter starts.
  EXPECT_EQ(counters[1], counters[0] + 1);
}

TEST_F(AtomicWrite, FailuresKeepTheTargetAndLeaveNoTemporaryFile) {
  struct Case {
    const char* what;
    FileOp op;
    bool accept_nothing = false;
  };
  // The cases cover each step up to the rename. A write that takes no bytes and reports no error
  // has to end as a failure, as repeating it would never finish.
  const Case cases[] = {
      {"write", FileOp::Write},
      {"write that accepts nothing", FileOp::Write, true},
      {"flush", FileOp::Flush},
      {"close", FileOp::Close},
      {"move", FileOp::RenameReplace},
      {"create", FileOp::CreateNew},
      {"folder", FileOp::MakeFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the old content and a fresh FailingFiles, so no fault carries
    // over to the next.
    write_bytes(target(), "old");
    FailingFiles files;
    if (c.accept_nothing) {
      files.accept_nothing(c.op);
    } else {
      files.fail(c.op, kDenied);
    }
    EXPECT_FALSE(write_file_atomically(target(), "new", files));
    EXPECT_EQ(read_bytes(target()), "old");
    // The target being the only name left shows that a temporary file made before the failing step
    // was removed again.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(AtomicWrite, InterruptedWritesAreRepeated) {
  FailingFiles files;
  // Calls one to three are interrupted and the fourth goes through, which gives the four calls
  // counted below.
  files.fail(FileOp::Write, std::make_error_code(std::errc::interrupted), 1, 3);
  ASSERT_TRUE(write_file_atomically(target(), "whole", files));
  EXPECT_EQ(read_bytes(target()), "whole");
  EXPECT_EQ(files.calls(FileOp::Write), 4u);
}

TEST_F(AtomicWrite, RenameOntoAFolderFails) {
  // Makes the target path itself a folder with something in it, so the final rename cannot replace
  // it.
  fs::create_directories(target() / "inside");
  EXPECT_FALSE(write_file_atomically(target(), "new"));
  EXPECT_TRUE(fs::is_directory(target() / "inside"));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, AFailedFolderFlushDoesNotUndoTheWrite) {
  FailingFiles files;
  // The folder is flushed after the rename. By then the new file has its name, so the write still
  // reports success.
  files.fail(FileOp::FlushFolder, kDenied);
  EXPECT_TRUE(write_file_atomically(target(), "new", files));
  EXPECT_EQ(read_bytes(target()), "new");
}

// ---- reading ------------------------------------------------------------------------------------

class StoreReads : public testing::ScratchFolder {};

TEST_F(StoreReads, BoundedReadTakesUpToTheLimit) {
  const fs::path p = dir_ / "model.json";
  // The limit itself is allowed: 16,384 bytes are read, while one byte more makes the read fail
  // instead of cutting the text short.
  write_bytes(p, std::string(16'384, 'a'));
  ASSERT_TRUE(read_file_bounded(p, 16'384).has_value());
  EXPECT_EQ(read_file_bounded(p, 16'384)->size(), 16'384u);
  write_bytes(p, std::string(16'385, 'a'));
  EXPECT_FALSE(read_file_bounded(p, 16'384).has_value());
  // An empty file gives an empty text, which callers can tell from a failed read.
  write_bytes(p, "");
  ASSERT_TRUE(read_file_bounded(p, 16'384).has_value());
  EXPECT_EQ(*read_file_bounded(p, 16'384), "");
  EXPECT_FALSE(read_file_bounded(dir_ / "missing.json", 16'384).has_value());
  EXPECT_FALSE(read_file_bounded(dir_, 16'384).has_value());

  FailingFiles files;
  write_bytes(p, "{}");
  // An interrupted read is repeated and still gives the content, whereas the input/output error
  // set next ends the read.
  files.fail(FileOp::Read, std::make_error_code(std::errc::interrupted));
  EXPECT_EQ(read_file_bounded(p, 10, files), "{}");
  files.fail(FileOp::Read, std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(read_file_bounded(p, 10, files).has_value());
}

TEST_F(StoreReads, StoreValueOutcomes) {
  using O = StoreRead::Outcome;
  struct Case {
    const char* bytes;  // null: no file
    O outcome;
  };
  // White space may surround the one JSON value, but any other text after it, a second value or a
  // byte order mark makes the file NotJson. An empty file is NotJson too, not Missing.
  const Case cases[] = {
      {nullptr, O::Missing},
      {"{}x", O::NotJson},
      {"{}\n\n  \n", O::Parsed},
      {"\t[1]\r\n", O::Parsed},
      {"", O::NotJson},
      {"{", O::NotJson},
      {"\xEF\xBB\xBF{}", O::NotJson},
      {"{} {}", O::NotJson},
  };
  const fs::path p = dir_ / "settings.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes ? c.bytes : "(none)");
    // Clears the file of the previous case, so that the null case really finds none.
    fs::remove(p);
    if (c.bytes) write_bytes(p, c.bytes);
    EXPECT_EQ(read_store_value(p).outcome, c.outcome);
    if (c.bytes) {
      // Reading changes nothing on disk, even when the content is bad; moving a damaged file aside
      // is not part of this call.
      EXPECT_EQ(read_bytes(p), c.bytes);
    }
  }
  // A missing parent folder counts as a missing file, as on a first start.
  EXPECT_EQ(read_store_value(dir_ / "no" / "such" / "settings.json").outcome, O::Missing);
  // A tail of NUL bytes, as a crash can leave one, is not white space.
  write_bytes(p, std::string("{}\n\0\0", 5));
  EXPECT_EQ(read_store_value(p).outcome, O::NotJson);

  fs::remove(p);
  // A folder under the file's name exists but cannot be read as a file, so it is Unreadable and
  // not Missing.
  fs::create_directory(p);
  EXPECT_EQ(read_store_value(p).outcome, O::Unreadable);

  FailingFiles files;
  files.fail(FileOp::OpenRead, kDenied);
  EXPECT_EQ(read_store_value(p, files).outcome, O::Unreadable);
}

TEST_F(StoreReads, ParsedValueIsWalkable) {
  const fs::path p = dir_ / "settings.json";
  write_bytes(p, R"({"version": 1, "theme": "light", "theme": "dark"})");
  const auto read = read_store_value(p);
  ASSERT_EQ(read.outcome, StoreRead::Outcome::Parsed);
  EXPECT_EQ(read.value.find("version")->as_u64(), 1u);
  // When a name occurs twice the last value wins, here "dark" over "light".
  EXPECT_EQ(read.value.find("theme")->string(), "dark");
}

// ---- the file form ------------------------------------------------------------------------------

TEST(FileForm, SavedDocumentShape) {
  // Members are written in the order they are assigned here, not sorted by name.
  base::json::OrderedJson doc;
  doc["version"] = 1u;
  doc["text"] = std::string("q\"b\\\b\f\n\r\t\x01\x7f\xc3\xa9");
  doc["none"] = nullptr;
  doc["list"] = base::json::OrderedJson::array();
  doc["object"] = {{"kind", "prebuilt"}, {"name", "Kore"}};
  // The largest 64-bit unsigned value, 2^64 - 1; a detour through a double would lose its last
  // digits.
  doc["big"] = std::uint64_t{18'446'744'073'709'551'615u};
  EXPECT_EQ(base::json::to_file_text(doc),
            "{\n"
            "  \"version\": 1,\n"
            "  \"text\": \"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\x7f\xc3\xa9\",\n"
            "  \"none\": null,\n"
            "  \"list\": [],\n"
            "  \"object\": {\n"
            "    \"kind\": \"prebuilt\",\n"
            "    \"name\": \"Kore\"\n"
            "  },\n"
            "  \"big\": 18446744073709551615\n"
            "}\n");
  base::json::OrderedJson only;
  only["version"] = 1u;
  EXPECT_EQ(base::json::to_file_text(only), "{\n  \"version\": 1\n}\n");
}

// ---- obsolete files -----------------------------------------------------------------------------

class ObsoleteFiles : public testing::ScratchFolder {};

TEST_F(ObsoleteFiles, RemovesOnlyTheKnownLeftOvers) {
  const fs::path sep = dir_ / "separation";
  write_bytes(sep / "onnxruntime.dll", "x");
  // An unfinished download goes as well, because a file is matched by how its name begins.
  write_bytes(sep / "voice-prints.onnx.part", "x");
  write_bytes(sep / "notes.txt", "x");
  write_bytes(sep / "Two-voices.onnx", "x");  // the comparison is case-sensitive
  remove_obsolete_files(dir_);
  // The folder stays because two files in it are not known left-overs.
  EXPECT_EQ(names_in(sep), (std::vector<std::string>{"Two-voices.onnx", "notes.txt"}));

  fs::remove_all(sep);
  write_bytes(sep / "onnxruntime.dll", "x");
  write_bytes(sep / "two-voices.onnx", "x");
  write_bytes(sep / "voice-prints.onnx", "x");
  write_bytes(sep / "two-voices.onnx\xff", "x");  // not valid Unicode: still begins with the name
  remove_obsolete_files(dir_);
  // Once the last known file is gone, the emptied folder is removed too.
  EXPECT_FALSE(fs::exists(sep));

  write_bytes(dir_ / "settings.json", "{}");
  remove_obsolete_files(dir_);  // no such folder: nothing happens
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(ObsoleteFiles, FailuresAreSilent) {
  const fs::path sep = dir_ / "separation";
  write_bytes(sep / "onnxruntime.dll", "x");
  write_bytes(sep / "two-voices.onnx", "x");
  FailingFiles files;
  // Only the first removal fails; the second file is still deleted.
  files.fail(FileOp::RemoveFile, kDenied);
  remove_obsolete_files(dir_, files);
  EXPECT_EQ(names_in(sep).size(), 1u);  // the listing went on after the failure
  // Removing the folder is tried even after a failed deletion, and the file left inside keeps the
  // folder in place.
  EXPECT_EQ(files.calls(FileOp::RemoveFolder), 1u);

  files.fail(FileOp::ListFolder, kDenied);
  remove_obsolete_files(dir_, files);
  // The count is still the two from the first run: when the folder cannot be listed, no deletion
  // is tried.
  EXPECT_EQ(files.calls(FileOp::RemoveFile), 2u);
}

// ---- set-aside names ----------------------------------------------------------------------------

class SetAside : public testing::ScratchFolder {};

TEST_F(SetAside, FirstFreeOfFiveNames) {
  const fs::path p = dir_ / "usage.json";
  // Number 1 adds ".bad" alone; higher numbers are appended to it, as in ".bad.2".
  EXPECT_EQ(set_aside_name(p, 1), dir_ / "usage.json.bad");
  EXPECT_EQ(set_aside_name(p, 2), dir_ / "usage.json.bad.2");
  EXPECT_EQ(set_aside_name(p, 5), dir_ / "usage.json.bad.5");

  EXPECT_EQ(free_set_aside_name(p), dir_ / "usage.json.bad");
  write_bytes(dir_ / "usage.json.bad", "");
  EXPECT_EQ(free_set_aside_name(p), dir_ / "usage.json.bad.2");
  fs::create_directory(dir_ / "usage.json.bad.2");  // a folder takes the name too
  write_bytes(dir_ / "usage.json.bad.3", "");
  write_bytes(dir_ / "usage.json.bad.4", "");
  EXPECT_EQ(free_set_aside_name(p), dir_ / "usage.json.bad.5");
  write_bytes(dir_ / "usage.json.bad.5", "");
  // With all five names taken the fifth is given again, so the name returned need not be free.
  EXPECT_EQ(free_set_aside_name(p), dir_ / "usage.json.bad.5");

  FailingFiles files;
  // The 2 picks the second lookup, the one for ".bad.2". Its error goes to the caller instead of
  // the name being taken for free or used.
  files.fail(FileOp::EntryKind, kDenied, 2);
  const auto failed = free_set_aside_name(p, files);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kDenied);
}

// ---- the save lock ------------------------------------------------------------------------------

TEST(SaveLock, AnExceptionWhileHeldPoisonsIt) {
  SaveLock lock;
  EXPECT_TRUE(lock.run(core::ErrorCode::UsageUnavailable, [] { return core::StoreOutcome{}; }));
  // The lock does not swallow the exception: the caller sees it, and the lock remembers that it
  // happened.
  EXPECT_THROW(lock.run(core::ErrorCode::UsageUnavailable,
                        []() -> core::StoreOutcome { throw std::runtime_error("fault"); }),
               std::runtime_error);
  bool ran = false;
  const auto after = lock.run(core::ErrorCode::UsageUnavailable, [&] {
    ran = true;
    return core::StoreOutcome{};
  });
  // A poisoned lock answers with the error code passed to this call and does not run the function
  // at all.
  EXPECT_EQ(after, std::unexpected(core::ErrorCode::UsageUnavailable));
  EXPECT_FALSE(ran);
}

class StoreSave : public testing::ScratchFolder {};

TEST_F(StoreSave, WritesTheRecordInTheFileForm) {
  SaveLock lock;
  FailingFiles files;
  const fs::path p = dir_ / "volume-restore.json";
  // The document comes from a function that save_store_document calls itself, so the same record
  // can serve both saves below.
  const auto record = [] {
    base::json::OrderedJson doc;
    doc["version"] = 1u;
    doc["entries"] = base::json::OrderedJson::array();
    return doc;
  };
  const auto code = core::ErrorCode::VolumeJournalUnavailable;
  ASSERT_TRUE(save_store_document(lock, p, code, files, record));
  EXPECT_EQ(read_bytes(p), "{\n  \"version\": 1,\n  \"entries\": []\n}\n");
  files.fail(FileOp::RenameReplace, kDenied);
  // The caller gets the store's own error code, not the system error of the failed rename.
  EXPECT_EQ(save_store_document(lock, p, code, files, record), std::unexpected(code));
}

}  // namespace
}  // namespace quorel::store
