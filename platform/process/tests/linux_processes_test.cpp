#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "quorel/platform/process.hpp"

extern char** environ;

namespace quorel::platform::process {
namespace {

constexpr std::uint32_t kLook = kSynchronize | kProcessQueryLimitedInformation;

// A child that runs until it is killed.
struct Child {
  pid_t pid = -1;
  Child() {
    char arg0[] = "/bin/sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { end(); }
};

TEST(LinuxStatTest, ReadsTheFieldsAfterTheLastParenthesisOfTheCommand) {
  const std::string tail = " S 77 1 1 0 -1 4194560 100 0 0 0 12 34 0 0 20 0 1 0 5555 1000 10";
  EXPECT_EQ(parse_linux_stat("42 (sleep)" + tail)->parent, 77u);
  const auto odd = parse_linux_stat("42 (a) b (c)" + tail);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->parent, 77u);
  EXPECT_EQ(odd->user_ticks, 12u);
  EXPECT_EQ(odd->kernel_ticks, 34u);
  EXPECT_EQ(odd->start_ticks, 5555u);
  EXPECT_FALSE(parse_linux_stat("42 sleep S 77"));
  EXPECT_FALSE(parse_linux_stat("42 (x) S 77 1 1"));
}

TEST(LinuxStatTest, ALineIsReadWholeOrRefused) {
  const std::string tail = " S 77 1 1 0 -1 4194560 100 0 0 0 12 34 0 0 20 0 1 0 5555 1000 10";
  for (const std::string& line : {"42 (sleep)" + tail, "42 (sleep)" + tail + "\n",
                                  "42 (two\nlines) )" + tail, "42 ()" + tail}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(parse_linux_stat(line));
    EXPECT_EQ(parse_linux_stat(line)->start_ticks, 5555u);
  }
  // Each of these has the fields read in their places, and something else wrong.
  for (const std::string& line : std::vector<std::string>{
           "(sleep)" + tail,                  // no process id
           "x) S" + tail.substr(2),           // nor a command
           "4x2 (sleep)" + tail,              // a process id that is not a number
           "4294967296 (sleep)" + tail,       // nor a process's
           "42 (sleep)" + tail + " x",        // a field that is not a number
           "42 (sleep)  S" + tail.substr(2),  // two blanks
           "42 (sleep)" + tail + " ",         // a blank at the end
           "42 (sleep)" + tail + "\n\n",      // two line feeds
           "42 (sleep)\nS" + tail.substr(2),  // a line feed between fields
           "42 (sleep) Sx" + tail.substr(2),  // a state of two letters
           "42 (sleep) S 77 1 1 0 -1 4194560 100 0 0 0 12 34 0 0 20 0 1 0 5555 1000 1-0",
       }) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_linux_stat(line));
  }
}

TEST(LinuxProcessesTest, AChildIsListedWithItsParentPathAndStartAndStaysEndedForItsHandle) {
  LinuxProcesses table;
  Child child;
  ASSERT_GT(child.pid, 0);
  const auto pid = static_cast<ProcessId>(child.pid);

  auto handle = table.open_process(kLook, false, pid).value();
  EXPECT_EQ(handle->wait_zero(), WaitResult::TimedOut);
  // The path is the executable's own, not the program's (sleep may be a link to coreutils).
  const auto path = handle->query_full_image_name(kImageNameWin32, 32768);
  ASSERT_TRUE(path);
  EXPECT_NE(path->find(u"/"), std::u16string::npos);
  EXPECT_NE(*path, table.module_file_name(32768).value());
  EXPECT_EQ(handle->query_full_image_name(kImageNameWin32, 2).error(), kErrorInsufficientBuffer);

  // Created within the last minute, in file-time counts.
  const auto now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  const std::uint64_t created_unix =
      (handle->get_times()->creation - 116'444'736'000'000'000ull) / 10'000'000ull;
  EXPECT_LE(created_unix, now + 2);
  EXPECT_GE(created_unix + 60, now);

  bool listed = false;
  auto snapshot = table.create_snapshot(kSnapProcess, 0).value();
  for (auto e = snapshot->first(); e; e = snapshot->next()) {
    if (e->process_id == pid) listed = e->parent_process_id == table.current_process_id();
  }
  EXPECT_TRUE(listed);

  child.end();
  EXPECT_EQ(handle->wait_zero(), WaitResult::Signaled);
  EXPECT_FALSE(handle->query_full_image_name(kImageNameWin32, 32768));
  EXPECT_EQ(table.open_process(kLook, false, pid).error(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace quorel::platform::process
