// Every crash during a save of usage.json, volume-restore.json, windows.json or a catalog cache,
// and during the set-aside of a damaged file, leaves each file whole, and the next start reads it
// as that file's rules say.

#include <gtest/gtest.h>

#include "crash_support.hpp"
#include "quorel/store/catalog_files.hpp"
#include "quorel/store/usage_file.hpp"
#include "quorel/store/volume_restore_file.hpp"
#include "quorel/store/window_places.hpp"

namespace quorel::store {
namespace {

using core::ErrorCode;
using testing::bytes_of;
using testing::expect_old_or_new;
using testing::for_every_crash;
using testing::kDataFolder;
using testing::put_neighbours;

// ---- usage.json ---------------------------------------------------------------------------------

const Path kUsage = kDataFolder / kUsageFileName;

// The two numbers make saves easy to tell apart: usage_on(6, 100) has 100 tokens today and 300
// this month, usage_on(7, 250) has 250 and 750. The entry for 1 March is the same in both and
// precedes either day.
core::UsagePeriods usage_on(std::uint8_t day, std::uint64_t tokens) {
  core::UsagePeriods p;
  p.date = {2026, 3, day};
  p.today.input_tokens = tokens;
  p.month.input_tokens = tokens * 3;
  p.recent_days.push_back({{2026, 3, 1}, {}, 7, true});
  return p;
}

// Gives the exact bytes expected on disk, so a crash check can tell a whole file from a torn one.
std::string usage_text(const core::UsagePeriods& p) {
  return base::json::to_file_text(usage_document(usage_to_stored(p)));
}

TEST(CrashUsage, SaveOverAnEarlierFileAndIntoAMissingFolder) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "first save");
    CrashFiles files;
    if (earlier) files.put_file(kUsage, usage_text(usage_on(6, 100)));
    put_neighbours(files);
    expect_old_or_new(
        files, kUsage, earlier ? std::optional(usage_text(usage_on(6, 100))) : std::nullopt,
        usage_text(usage_on(7, 250)),
        [](Files& f) { ASSERT_TRUE(UsageFile(kDataFolder, f).save(usage_on(7, 250))); },
        [&](CrashFiles& after, bool is_new) {
          const auto loaded = UsageFile(kDataFolder, after).load();
          ASSERT_TRUE(loaded.has_value());
          if (is_new) {
            EXPECT_EQ(loaded->value(), usage_on(7, 250));
          } else if (earlier) {
            EXPECT_EQ(loaded->value(), usage_on(6, 100));
          } else {
            // A first save cut short leaves no usage file, which load reports as a success without
            // a value.
            EXPECT_FALSE(loaded->has_value());
          }
        });
  }
}

// The set-aside is one rename: the damaged file is under one of its two names, whole, and the
// next load either sets it aside again or finds no file.
TEST(CrashUsage, SettingADamagedFileAside) {
  CrashFiles files;
  // The JSON parses, but 2026 is not a leap year, so 29 February does not exist and load answers
  // UsageInvalid.
  const std::string damaged = "{\"version\": 1, \"date\": \"2026-02-29\"}";
  const Path aside = set_aside_name(kUsage, 1);
  files.put_file(kUsage, damaged);
  put_neighbours(files);
  for_every_crash(
      files,
      [](Files& f) { ASSERT_EQ(UsageFile(kDataFolder, f).load().error(), ErrorCode::UsageInvalid); },
      [&](CrashFiles& after) {
        // The snapshot must come before the next load, because that load may itself rename the
        // damaged file.
        const auto tree = after.files();
        const auto here = bytes_of(tree, kUsage);
        const auto there = bytes_of(tree, aside);
        // Exactly one name may hold the bytes. A copy followed by a delete would fail here with
        // both present, and a delete followed by a write with neither.
        ASSERT_TRUE((here == damaged && !there) || (!here && there == damaged));
        const auto loaded = UsageFile(kDataFolder, after).load();
        if (here) {
          EXPECT_EQ(loaded.error(), ErrorCode::UsageInvalid);
        } else {
          ASSERT_TRUE(loaded.has_value());
          EXPECT_FALSE(loaded->has_value());
        }
      });
}

// ---- volume-restore.json ------------------------------------------------------------------------

const Path kJournal = kDataFolder / kVolumeRestoreFileName;

// Builds a journal with one app that has one entry, "s1", and uses the same level in both places.
// The levels used, 0.5 and 0.25, are exact in binary, so comparing after a trip through text needs
// no tolerance.
core::VolumeJournal journal_of(std::string app, float level) {
  return {{std::move(app), core::AppLevels{{{"s1", level}}, level}}};
}

std::string journal_text(const core::VolumeJournal& j) {
  return base::json::to_file_text(volume_journal_document(j));
}

TEST(CrashVolumeRestore, SaveOverAnEarlierJournal) {
  CrashFiles files;
  files.put_file(kJournal, journal_text(journal_of("a.exe", 0.5f)));
  put_neighbours(files);
  expect_old_or_new(
      files, kJournal, journal_text(journal_of("a.exe", 0.5f)), journal_text(journal_of("b.exe", 0.25f)),
      [](Files& f) { ASSERT_TRUE(VolumeRestoreFile(kDataFolder, f).save(journal_of("b.exe", 0.25f))); },
      [](CrashFiles& after, bool is_new) {
        const auto loaded = VolumeRestoreFile(kDataFolder, after).load();
        ASSERT_TRUE(loaded.has_value());
        // An earlier journal is there from the start, so every crash leaves one to load and no
        // branch for a missing file is needed.
        EXPECT_EQ(*loaded, is_new ? journal_of("b.exe", 0.25f) : journal_of("a.exe", 0.5f));
      });
}

TEST(CrashVolumeRestore, SettingADamagedJournalAside) {
  CrashFiles files;
  // The syntax is sound and load still refuses the file, so the set-aside is not kept for broken
  // JSON.
  const std::string damaged = "{\"version\": 2, \"entries\": []}";
  // The journal has a single fixed set-aside name, unlike usage.json, whose names are numbered.
  const Path aside = kDataFolder / kVolumeRestoreAsideName;
  files.put_file(kJournal, damaged);
  for_every_crash(
      files, [](Files& f) { ASSERT_FALSE(VolumeRestoreFile(kDataFolder, f).load().has_value()); },
      [&](CrashFiles& after) {
        const auto tree = after.files();
        const auto here = bytes_of(tree, kJournal);
        const auto there = bytes_of(tree, aside);
        ASSERT_TRUE((here == damaged && !there) || (!here && there == damaged));
        const auto loaded = VolumeRestoreFile(kDataFolder, after).load();
        // Load succeeds exactly when the damaged journal has left its own name: a missing journal
        // is no error, a damaged one still in place is.
        EXPECT_EQ(loaded.has_value(), !here);
      });
}

// ---- windows.json -------------------------------------------------------------------------------

TEST(CrashWindowPlaces, SaveOverAnEarlierOrABadFile) {
  const Path path = windows_file_path(kDataFolder);
  const WindowPlaces before{MainPlace{10, 20, 800, 600, 1.25}, std::nullopt};
  // The saved places differ from the earlier ones in each field and add a bubble, and the negative
  // coordinate has to survive the round trip.
  const WindowPlaces after_save{MainPlace{-5, 0, 1024, 768, 2.0}, BubblePlace{3, 4}};
  const std::string new_text = base::json::to_file_text(window_places_document(after_save));
  // The second old text is JSON cut off after a colon, so the save also has to replace a file that
  // cannot be parsed.
  for (const std::string& old_text :
       {base::json::to_file_text(window_places_document(before)), std::string("{\"version\":")}) {
    CrashFiles files;
    files.put_file(path, old_text);
    // Only settings.json is planted as a neighbour, since put_neighbours would write a
    // windows.json of its own over the old text.
    files.put_file(kDataFolder / kSettingsFileName, "{\"version\": 1}\n");
    // What the old bytes mean is worked out by the reader itself, so the same comparison serves
    // the good text and the cut-off one.
    const WindowPlaces old_places = read_window_places(old_text);
    expect_old_or_new(
        files, path, old_text, new_text,
        [&](Files& f) { ASSERT_TRUE(save_window_places(path, after_save, f)); },
        [&](CrashFiles& after, bool is_new) {
          EXPECT_EQ(load_window_places(path, after), is_new ? after_save : old_places);
        });
  }
}

// ---- catalog caches -----------------------------------------------------------------------------

std::string model_doc(std::string_view name) {
  // Only the model name varies, so it alone shows which cache file a reload has read.
  return "{\"schema\": 1, \"retrieved\": \"2026-12-15\", \"model\": \"models/" + std::string(name) +
         "\"}";
}

TEST(CrashCatalogCaches, ModelCacheReplacedByADownload) {
  const Path path = model_file_path(kDataFolder);
  CrashFiles files;
  files.put_file(path, model_doc("old"));
  put_neighbours(files);
  // The new bytes expected are the downloaded text itself, so the cache has to store it unchanged
  // and not write it out again in another form.
  expect_old_or_new(
      files, path, model_doc("old"), model_doc("new"),
      [&](Files& f) { ASSERT_TRUE(store_model_file(path, model_doc("new"), f)); },
      [&](CrashFiles& after, bool is_new) {
        const auto cached = load_cached_model_file(path, after);
        ASSERT_TRUE(cached.has_value());
        EXPECT_EQ(cached->model, is_new ? "models/new" : "models/old");
      });
}

std::string languages_doc(std::string_view first) {
  // The given language comes first and "fr" second, so the two documents differ only at the front
  // of the list.
  return "{\"schema\": 1, \"retrieved\": \"2026-12-12\", \"languages\": [\"" + std::string(first) +
         "\", \"fr\"], \"aliases\": {}, \"regions\": {}}";
}

TEST(CrashCatalogCaches, LanguageCacheReplacedByADownload) {
  const Path path = languages_file_path(kDataFolder);
  CrashFiles files;
  // put_neighbours is left out because it plants a languages.json in this folder.
  files.put_file(kDataFolder / kSettingsFileName, "{\"version\": 1}\n");
  files.put_file(path, languages_doc("de"));
  expect_old_or_new(
      files, path, languages_doc("de"), languages_doc("en"),
      [&](Files& f) { ASSERT_TRUE(store_languages_file(path, languages_doc("en"), f)); },
      [&](CrashFiles& after, bool is_new) {
        const auto cached = load_cached_languages(path, after);
        ASSERT_TRUE(cached.has_value());
        // The front entry identifies the file: "de" is the cache from before, "en" the download.
        EXPECT_EQ(cached->languages.front(), is_new ? "en" : "de");
      });
}

}  // namespace
}  // namespace quorel::store
