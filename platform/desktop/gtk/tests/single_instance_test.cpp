// One instance per user: a second start hands its arguments to the first, which hears of it, and
// ends with code 0 before anything else starts. Without a session bus there is no guard.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "desktop_fixture.hpp"
#include "quorel/testing/captured_log.hpp"

// Both tests play two parts: run_child starts this same program again on one test, with
// QUOREL_CHILD naming the part, and child_role tells that test which branch to take. The child's
// own checks count through its exit code, which gtest makes nonzero when one fails. A skipped
// child also ends with 0. The child's environment is a copy of this one with the changes its part
// needs.
extern char** environ;

namespace quorel::platform::desktop::testing {
namespace {

// This program again, running only `test` with `variable` set; its exit code.
int run_child(const std::string& test, const std::string& variable) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Dropped here so that the dead address added below is the only one; with two entries, getenv
    // would usually find the real bus first.
    if (std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=") &&
        variable == "QUOREL_CHILD=no-bus") {
      continue;
    }
    env.emplace_back(*e);
  }
  env.push_back(variable);
  if (variable == "QUOREL_CHILD=no-bus")
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  // These pointers lead into the strings of env, so env must not change from here until the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code and counts as -1, like one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string child_role() {
  const char* role = std::getenv("QUOREL_CHILD");
  return role != nullptr ? role : "";
}

TEST(SingleInstance, ASecondStartActivatesTheFirstAndEndsWithZero) {
  std::string why;
  // Only the parent sees to the window manager; a child runs on the same display.
  if (child_role().empty() && !ensure_window_manager(why)) GTEST_SKIP() << why;
  GtkWorld world;
  if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";

  // The second start has to fail inside build, so this branch never runs the app. Its arguments
  // and folder are fixed values that the first instance compares.
  if (child_role() == "second") {
    world.builder().arguments({"quorel", "--from", "second start"}, "/tmp/second");
    world.builder().single_instance([](shell::AppHandle&, const SecondInstance&) {});
    auto built = world.builder().build(test_context());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, shell::BuildError::Kind::AlreadyRunning);
    return;
  }
  // A role meant for the other test ends here, so that a child never starts children of its own.
  if (!child_role().empty()) GTEST_SKIP() << "not this child's test";

  auto heard = std::make_shared<std::promise<SecondInstance>>();
  auto second = heard->get_future();
  world.builder().arguments({"quorel"});
  world.builder().single_instance(
      [heard](shell::AppHandle&, const SecondInstance& s) { heard->set_value(s); });
  // The child is started from inside the running app, so the first instance is already guarding
  // when the second one builds.
  world.run(test_context(), [&](shell::AppHandle&) {
    EXPECT_EQ(run_child("SingleInstance.ASecondStartActivatesTheFirstAndEndsWithZero",
                        "QUOREL_CHILD=second"),
              0);
    ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready);
    const SecondInstance s = second.get();
    EXPECT_EQ(s.args, (std::vector<std::string>{"quorel", "--from", "second start"}));
    EXPECT_EQ(s.working_directory, "/tmp/second");
  });
}

TEST(SingleInstance, WithoutASessionBusTheProgramStartsUnguarded) {
  if (child_role() == "no-bus") {
    GtkWorld world;
    if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
    // Set up before the guard is asked for, so that its log line is caught.
    quorel::testing::CapturedLog log;
    auto first = world.desktop()->acquire_single_instance("io.github.quorelhq.quorel.tests", {});
    ASSERT_TRUE(first);
    // Two layers: the call did not fail, and its value true lets this process go on as if it were
    // the first.
    EXPECT_TRUE(*first);
    EXPECT_EQ(log.count_prefix("single instance: no session bus"), 1u);
    return;
  }
  if (!child_role().empty()) GTEST_SKIP() << "not this child's test";
  EXPECT_EQ(run_child("SingleInstance.WithoutASessionBusTheProgramStartsUnguarded",
                      "QUOREL_CHILD=no-bus"),
            0);
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
