/*
 * Checks that two saves through one SettingsFile do not mix their disk calls. A hook records each
 * call with its thread and holds the first save inside its write until a second one has been
 * started. The recorded order and the final file then show that the saves ran one after the other.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../store_test_support.hpp"
#include "quorel/store/failing_files.hpp"
#include "quorel/store/settings_file.hpp"

namespace quorel::store {
namespace {

class SettingsSaves : public testing::ScratchFolder {};

TEST_F(SettingsSaves, ASaveWaitsForTheOneInProgress) {
  FailingFiles files;
  SettingsFile settings(dir_, files);

  std::mutex m;
  std::condition_variable cv;
  bool first_writing = false;
  bool release = false;
  std::vector<std::pair<std::thread::id, FileOp>> events;
  const std::thread::id main_id = std::this_thread::get_id();
  std::thread::id first_id;
  files.set_hook([&](FileOp op, const Path*) {
    std::unique_lock lock(m);
    events.emplace_back(std::this_thread::get_id(), op);
    if (op == FileOp::Write && std::this_thread::get_id() == first_id && !release) {
      first_writing = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
  });

  core::Settings a;
  a.theme = core::Theme::Light;
  core::Settings b;
  b.theme = core::Theme::Dark;
  std::thread first;
  {
    // The mutex is held until `first_id` is set. The hook takes the same mutex, so it cannot
    // compare against an empty id and miss the write it has to hold.
    std::unique_lock lock(m);
    first = std::thread([&] { EXPECT_TRUE(settings.save(a)); });
    first_id = first.get_id();
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return first_writing; });
  }
  std::thread second([&] { EXPECT_TRUE(settings.save(b)); });
  {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
  first.join();
  second.join();

  // Every call of the first save came before the second save touched the disk.
  std::size_t first_rename = 0;
  std::size_t second_create = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_NE(events[i].first, main_id);
    if (events[i].first == first_id && events[i].second == FileOp::RenameReplace) first_rename = i;
    if (events[i].first != first_id && events[i].second == FileOp::CreateNew && !second_create) {
      second_create = i;
    }
  }
  // The first save's last step, its rename, must come before the second save's first new file.
  EXPECT_LT(first_rename, second_create);
  EXPECT_EQ(testing::read_bytes(settings.path()),
            base::json::to_file_text(settings_document(settings_to_stored(b))));
}

}  // namespace
}  // namespace quorel::store
