/*
 * Checks the simulated table through its public calls: first how ending and removing a process
 * affect handles, new opens and snapshots, then how fault rules are matched, used up and counted.
 * Each test builds its own table, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "quorel/platform/process.hpp"

namespace quorel::platform::process {
namespace {

constexpr std::uint32_t kLook = kSynchronize | kProcessQueryLimitedInformation;

TEST(SimProcessesTest, AnEndedProcessCanStillBeOpenedButLeavesTheSnapshotAndAVanishedOneCannot) {
  SimProcesses table;
  table.add({10, 1, u"C:\\a.exe", 5});
  table.add({11, 10, u"C:\\b.exe", 6});
  auto handle = table.open_process(kLook, false, 10).value();
  EXPECT_EQ(handle->wait_zero(), WaitResult::TimedOut);
  EXPECT_EQ(handle->get_times()->creation, 5u);
  EXPECT_EQ(handle->query_full_image_name(kImageNameWin32, 32768).value(), u"C:\\a.exe");
  // The path has 8 units and needs a ninth for the end mark, so a capacity of 8 just fails.
  EXPECT_EQ(handle->query_full_image_name(kImageNameWin32, 8).error(), kErrorInsufficientBuffer);

  table.exit(10);
  EXPECT_EQ(handle->wait_zero(), WaitResult::Signaled);
  EXPECT_EQ(table.open_process(kLook, false, 10).value()->wait_zero(), WaitResult::Signaled);
  auto snapshot = table.create_snapshot(kSnapProcess, 0).value();
  EXPECT_EQ(snapshot->first()->process_id, 11u);
  EXPECT_EQ(snapshot->next().error(), kErrorNoMoreFiles);
  // Open snapshots are counted with the handles, so this one must go before the count of 1 below
  // can mean the handle alone.
  snapshot.reset();

  table.remove(10);
  EXPECT_EQ(table.open_process(kLook, false, 10).error(), kErrorInvalidParameter);
  EXPECT_EQ(handle->wait_zero(), WaitResult::Signaled);  // an open handle outlives the id
  EXPECT_EQ(table.open_handles(), 1u);
  handle.reset();
  EXPECT_EQ(table.open_handles(), 0u);
}

TEST(SimProcessesTest, FaultsHitOneProcessOrAllAndCountDown) {
  SimProcesses table;
  table.add({10, 1, u"C:\\a.exe", 5});
  table.add({11, 1, u"C:\\b.exe", 5});
  // The first rule is good for one open of process 10; the second fails every wait, whatever the
  // process.
  table.fail(ProcessCall::OpenProcess, 10, kErrorAccessDenied, 1);
  table.fail(ProcessCall::WaitZero);
  EXPECT_EQ(table.open_process(kLook, false, 10).error(), kErrorAccessDenied);
  EXPECT_EQ(table.open_process(kLook, false, 11).value()->wait_zero(), WaitResult::Failed);
  EXPECT_TRUE(table.open_process(kLook, false, 10).has_value());
  // The failed open is counted as well: two for process 10, and three with the one for process 11.
  EXPECT_EQ(table.count(ProcessCall::OpenProcess, 10), 2u);
  EXPECT_EQ(table.count(ProcessCall::OpenProcess), 3u);
}

}  // namespace
}  // namespace quorel::platform::process
