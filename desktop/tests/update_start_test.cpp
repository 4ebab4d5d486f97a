// The update service as the set-up hook brings it up over the fake desktop: registered in every
// case, looking for updates only when the installer put the program there, and its status reaching
// the windows with the shell's update flag following the stage.

#include <gtest/gtest.h>

#include "quorel/desktop/updates/start.hpp"
#include "quorel/testing/captured_log.hpp"
#include "shell_fixture.hpp"

namespace quorel::desktop::updates {
namespace {

namespace pd = platform::desktop;
using fixture::ShellOnFake;

class UpdateStartTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running without a shell.
  void SetUp() override { ASSERT_TRUE(shell_.start(shell::Context{}, nullptr)); }

  // Runs the start on the shell's loop and waits for it, which is why the lambda may capture the
  // local options by reference. The outer result says whether the loop ran it, the inner one what
  // the start answered; both are folded into one.
  std::expected<void, std::string> start(UpdateStartOptions options) {
    auto r = shell_.handle->post_and_wait([&] {
      return start_update_service(
          *shell_.handle, shell, [this](shell::AppHandle&) { ++stops; }, std::move(options));
    });
    return r ? *r : std::unexpected(std::string("loop gone"));
  }

  ShellOnFake shell_;
  fixture::StandInEngine engine_;
  // Built by an initialiser that starts engine_, so it has to stay declared after engine_: members
  // are initialised in the order of their declaration.
  std::shared_ptr<Shell> shell = [this] {
    auto s = engine_.start();
    return std::make_shared<Shell>(s.commands, s.snapshot);
  }();
  int stops = 0;
};

TEST_F(UpdateStartTest, NotPutThereByTheInstallerNeverLooks) {
  testing::CapturedLog log;
  std::vector<std::string> threads;
  UpdateStartOptions o;
  // Would accept any thread, so the empty list proves that none was asked for.
  o.start_thread = [&](std::string name, std::function<void()>) {
    threads.push_back(name);
    return true;
  };
  ASSERT_TRUE(start(std::move(o)));
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(log.count("updates: not put there by the installer, never looked for"), 1u);
  auto service = shell_.handle->state<UpdateService>();
  ASSERT_TRUE(service);
  EXPECT_FALSE(service->status().supported);
  EXPECT_EQ(service->install(), std::unexpected(UpdateError::NoOffer));
}

TEST_F(UpdateStartTest, InstalledLooksOnItsThreadAndPublishesToTheWindows) {
  // Set before the start, which reads it to decide whether updates are supported.
  shell_.desktop->set_package_kind(pd::PackageKind::Nsis);
  std::vector<std::string> threads;
  UpdateStartOptions o;
  o.settings = UpdaterSettings{"http://not-https/latest.json", "", true};
  // Claims success but drops the body, so no loop runs beside the test and check_step() can be
  // called by hand.
  o.start_thread = [&](std::string name, std::function<void()>) {
    threads.push_back(name);
    return true;
  };
  std::vector<std::string> events;
  std::mutex m;
  shell_.handle->listen("updates:status", [&](std::string_view payload) {
    // The events are added from the listener and read by the test, so both sides take the lock.
    std::lock_guard lock(m);
    events.emplace_back(payload);
  });
  ASSERT_TRUE(start(o));
  EXPECT_EQ(threads, std::vector<std::string>{"quorel-updates"});
  auto service = shell_.handle->state<UpdateService>();
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->status().supported);
  EXPECT_EQ(service->check_step(), std::unexpected(UpdateError::Failed));  // not HTTPS

  // Publishing raises the shell's flag exactly while installing.
  service->record_failure(UpdateError::Blocked);
  // Lets the posted event reach the listener before it is counted.
  shell_.idle();
  EXPECT_FALSE(shell->update_installing->load());
  std::lock_guard lock(m);
  // The single event is that of the recorded failure; the failed check before it published
  // nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events.back(),
      R"({"supported":true,"stage":"available","version":null,"progress":null,"postponed":false,"error":"update_blocked"})");
}

TEST_F(UpdateStartTest, ANotStartedThreadFailsTheStart) {
  shell_.desktop->set_package_kind(pd::PackageKind::Nsis);
  UpdateStartOptions o;
  // The refused thread makes the whole start an error, yet the service can still be looked up
  // afterwards.
  o.start_thread = [](std::string, std::function<void()>) { return false; };
  EXPECT_FALSE(start(std::move(o)));
  EXPECT_TRUE(shell_.handle->state<UpdateService>());  // registered first all the same
}

}  // namespace
}  // namespace quorel::desktop::updates
