// windows.json written only on change, retried after a failed save.

#include "quorel/desktop/shell/window_places.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop_world.hpp"
#include "quorel/store/failing_files.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::desktop {
namespace {

using store::BubblePlace;
using store::FileOp;
using store::MainPlace;

// Checks when the window places reach windows.json and when a call leaves the file alone. A test
// edits `current`, `persist` hands it over through a callback, and the failing file layer counts
// the operations and can refuse one.
struct PlacesFixture : ::testing::Test {
  world::TempFolder folder;
  store::FailingFiles files;
  store::Path path = store::windows_file_path(folder.path);
  store::WindowPlaces current;

  // One save makes one replacing rename, so the renames count the saves.
  std::size_t writes() const { return files.calls(FileOp::RenameReplace); }
  void persist(WindowPlaces& places) {
    places.persist([&] { return current; });
  }
};

TEST_F(PlacesFixture, WritesOnlyWhatChangedAndNothingWhenNothingIsKnown) {
  // The places start out empty and so does `current`, so nothing differs and no file appears.
  WindowPlaces places(path, {}, files);
  persist(places);
  EXPECT_EQ(writes(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));

  current.main = MainPlace{10, 20, 360, 520, 1.25};
  persist(places);
  persist(places);
  EXPECT_EQ(writes(), 1u);
  EXPECT_EQ(store::load_window_places(path), current);

  current.bubble = BubblePlace{-5, 7};
  persist(places);
  EXPECT_EQ(writes(), 2u);
  EXPECT_EQ(store::load_window_places(path), current);
  EXPECT_EQ(places.on_disk(), current);
}

TEST_F(PlacesFixture, AFailedSaveIsRetriedAtTheNextCallEvenWithoutAMove) {
  testing::CapturedLog log;
  WindowPlaces places(path, {}, files);
  current.main = MainPlace{10, 20, 360, 520, 1.0};
  // Only one creation fails, so the second call can succeed with `current` untouched.
  files.fail(FileOp::CreateNew, std::make_error_code(std::errc::no_space_on_device));
  persist(places);
  EXPECT_EQ(log.count("window places not saved: settings_unavailable"), 1u);
  // The failed save must not count as on disk, or the next call would see no difference and never
  // retry.
  EXPECT_EQ(places.on_disk(), store::WindowPlaces{});
  persist(places);
  EXPECT_EQ(store::load_window_places(path), current);
  persist(places);
  EXPECT_EQ(log.count_prefix("window places not saved"), 1u);
}

TEST_F(PlacesFixture, ANaNScaleIsWrittenAtEveryCall) {
  WindowPlaces places(path, {}, files);
  // NaN is not equal to itself, so these places differ from the saved ones at each call.
  current.main = MainPlace{10, 20, 360, 520, std::nan("")};
  persist(places);
  persist(places);
  EXPECT_EQ(writes(), 2u);
}

}  // namespace
}  // namespace quorel::desktop
