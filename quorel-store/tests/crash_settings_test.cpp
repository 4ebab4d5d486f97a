// Every crash during a save of settings.json leaves the old file or the new one, whole, and the
// next start loads what that file says.

#include <gtest/gtest.h>

#include "crash_support.hpp"
#include "quorel/store/settings_file.hpp"

namespace quorel::store {
namespace {

using core::Settings;
using testing::bytes_of;
using testing::expect_old_or_new;
using testing::expect_nothing_else_changed;
using testing::for_every_crash;
using testing::kDataFolder;
using testing::put_neighbours;

// Path of the file under test; both tests save here and look here after each crash.
const Path kSettings = kDataFolder / "settings.json";

// The crash checks compare whole files byte for byte, so this text has to match what save writes
// down to the last newline.
std::string file_text(const Settings& s) {
  return base::json::to_file_text(settings_document(settings_to_stored(s)));
}

Settings old_settings() {
  Settings s;
  s.languages = core::LanguagePair{"en", "de"};
  s.theme = core::Theme::Dark;
  return s;
}

// Differs from old_settings in three fields, so the two file texts differ and the bytes alone tell
// which save a crash left behind.
Settings new_settings() {
  Settings s = old_settings();
  s.voice_outbound = "Kore";
  s.favorite_voices = {"Kore", "Puck"};
  s.monthly_cap_usd_micros = 20'000'000;
  return s;
}

TEST(CrashSettings, SaveOverAnEarlierFileAndIntoAMissingFolder) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "first save");
    CrashFiles files;
    const std::string old_text = file_text(old_settings());
    // The first save starts from an empty tree, without even the neighbours, so its crash points
    // also take in the making of the data folder.
    if (earlier) {
      files.put_file(kSettings, old_text);
      put_neighbours(files);
    }
    expect_old_or_new(
        files, kSettings, earlier ? std::optional(old_text) : std::nullopt,
        file_text(new_settings()),
        [](Files& f) { ASSERT_TRUE(SettingsFile(kDataFolder, f).save(new_settings())); },
        [&](CrashFiles& after, bool is_new) {
          const auto loaded = SettingsFile(kDataFolder, after).load();
          ASSERT_TRUE(loaded.has_value());
          if (is_new) {
            EXPECT_EQ(loaded->value(), new_settings());
          } else if (earlier) {
            EXPECT_EQ(loaded->value(), old_settings());
          } else {
            // With no earlier file the old state is an absent one; load reports that as a success
            // holding no value, not as an error.
            EXPECT_FALSE(loaded->has_value());
          }
        });
  }
}

// A refused file is copied aside before the first save replaces it: a crash never loses it
// without the copy being there, whole.
TEST(CrashSettings, SaveAfterARefusedLoad) {
  CrashFiles files;
  // This is well-formed JSON that load still refuses, as the recorded operation asserts before it
  // saves.
  const std::string refused = "{\n  \"version\": 1,\n  \"theme\": null\n}\n";
  const std::string new_text = file_text(new_settings());
  const Path copy = set_aside_name(kSettings, 1);
  files.put_file(kSettings, refused);
  put_neighbours(files);
  const auto before = files.files();
  for_every_crash(
      files,
      [](Files& f) {
        // One object does the load and the save, so the crash points span the refusal, the copy
        // and the replacement.
        SettingsFile settings(kDataFolder, f);
        ASSERT_FALSE(settings.load().has_value());
        ASSERT_TRUE(settings.save(new_settings()));
      },
      [&](CrashFiles& after) {
        // The tree is taken before the reload below, so nothing that load does can colour the byte
        // checks.
        const auto tree = after.files();
        expect_nothing_else_changed(before, tree, {kSettings, copy});
        const auto bytes = bytes_of(tree, kSettings);
        const auto kept = bytes_of(tree, copy);
        ASSERT_TRUE(bytes == refused || bytes == new_text);
        // The copy may not exist yet, but under its final name it is never partial; unfinished
        // bytes may only sit under a temporary name.
        EXPECT_TRUE(!kept || kept == refused);
        const auto loaded = SettingsFile(kDataFolder, after).load();
        if (bytes == refused) {
          EXPECT_FALSE(loaded.has_value());
        } else {
          EXPECT_EQ(kept, refused) << "the refused file is gone without its copy";
          ASSERT_TRUE(loaded.has_value() && loaded->has_value());
          EXPECT_EQ(loaded->value(), new_settings());
        }
      });
}

}  // namespace
}  // namespace quorel::store
