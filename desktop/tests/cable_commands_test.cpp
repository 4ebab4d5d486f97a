// The cable and update commands as the main page calls them: answers of every installation
// outcome, one install at a time, a faulting setup program leaving nothing blocked, the status
// shape, and the update commands over a scripted feed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "command_world.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/desktop/updates/service.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/gate.hpp"

namespace quorel::desktop {
namespace {

namespace fs = std::filesystem;
using cable_setup::CableResult;
using cable_setup::OwnerWindow;
using testing::code;
using testing::ok;

// Drives the cable and update commands through a test desktop and compares their JSON answers,
// with the cable's installer and the update feed replaced by scripted doubles. The installer
// answers presence from a list, can be held at a gate or made to throw in its setup run, and
// counts how often it was reached. CableWorld hands it to a CableSetup and registers that service
// with the shell, so a call goes from the window through the command and the service to the
// double. The update test does the same with a scripted source and a thread starter that stores
// the work it is given.
class Installer final : public CableInstaller {
 public:
  std::vector<CableResult<CablePresence>> presences{CablePresence::Absent, CablePresence::Ready};
  CableResult<void> setup_result;
  bool throws = false;
  quorel::testing::Gate gate;
  std::atomic<int> setups{0};
  std::atomic<int> asked{0};
  OwnerWindow owner;

  CableResult<CablePresence> presence() override {
    // The index stops at the last entry, so that answer repeats. The list must hold at least one
    // entry, because size() - 1 would wrap on an empty one.
    const auto i = std::min<std::size_t>(asked++, presences.size() - 1);
    return presences[i];
  }
  CableResult<void> run_setup(const fs::path&, OwnerWindow owner_window) override {
    owner = owner_window;
    // Counted before the gate and before the throw, so a run that is held or that faults is
    // counted too.
    ++setups;
    gate.pass();
    if (throws) throw std::runtime_error("no start thread");
    return setup_result;
  }
};

struct PackFile {
  PackFile() {
    fs::create_directories(folder);
    std::ofstream(folder / "pack.zip") << "zip";
  }
  ~PackFile() { fs::remove_all(folder); }
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("quorel-cable-cmd-" + std::to_string(::getpid()));
  fs::path pack() const { return folder / "pack.zip"; }
};

struct CableWorld {
  // The unique_ptr gives the service ownership, and the raw pointer stays behind for scripting.
  // The order of the members matters: setup takes installer, and the lambda given to w reads
  // setup.
  explicit CableWorld(std::optional<fs::path> pack)
      : installer(new Installer),
        setup(
            std::make_shared<CableSetup>(std::move(pack), std::unique_ptr<Installer>(installer))) {}
  Installer* installer;
  std::shared_ptr<CableSetup> setup;
  testing::CommandWorld w{[this](shell::Builder& b) { b.manage(setup); }};
};

TEST(CableCommands, InstallAnswers) {
  PackFile pack;
  using P = CablePresence;
  using E = CableSetupError;
  struct Row {
    const char* name;
    std::vector<CableResult<P>> presences;
    CableResult<void> setup;
    bool shipped;
    testing::Reply reply;
    int setups;
  };
  // In "still absent" the setup run succeeds but the second presence answer is Absent again, which
  // gives cable_not_installed after one run. A cable that is already there, a missing pack or a
  // failed first look must end the command with no run at all.
  const std::vector<Row> rows = {
      {"installed", {P::Absent, P::Ready}, {}, true, ok(R"("ready")"), 1},
      {"installed hidden", {P::Absent, P::Hidden}, {}, true, ok(R"("hidden")"), 1},
      {"already there", {P::Hidden}, {}, true, ok(R"("hidden")"), 0},
      {"still absent", {P::Absent, P::Absent}, {}, true, code("cable_not_installed"), 1},
      {"declined", {P::Absent}, std::unexpected(E::Declined), true, code("cable_declined"), 1},
      {"untrusted", {P::Absent}, std::unexpected(E::Untrusted), true, code("cable_untrusted"), 1},
      {"no pack", {P::Absent}, {}, false, code("cable_not_shipped"), 0},
      {"presence fails", {std::unexpected(E::Failed)}, {}, true, code("cable_failed"), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    quorel::testing::CapturedLog log;
    CableWorld c(row.shipped ? std::optional(pack.pack()) : std::nullopt);
    c.installer->presences = row.presences;
    c.installer->setup_result = row.setup;
    EXPECT_EQ(c.w.call("main", "install_cable"), row.reply);
    EXPECT_EQ(c.installer->setups.load(), row.setups);
    EXPECT_EQ(log.count("vb-cable: setup program asked for"), static_cast<std::size_t>(row.setups));
    EXPECT_FALSE(c.setup->busy());
  }
}

TEST(CableCommands, OneInstallAtATimeAndNoneWhileAnUpdateInstalls) {
  PackFile pack;
  CableWorld c(pack.pack());
  c.installer->gate.close();
  auto first = c.w.world.desktop->invoke("main", "install_cable", "{}");
  // Waits until the first install stands at the gate inside run_setup. Without this the second
  // call could arrive first and the busy answer would depend on timing.
  ASSERT_TRUE(c.installer->gate.wait_held());
  EXPECT_EQ(c.w.world.desktop->invoke("main", "install_cable", "{}").get().json, R"("cable_busy")");
  c.installer->gate.open();
  EXPECT_EQ(first.get().json, R"("ready")");
  c.w.world.idle();

  c.w.shell->update_installing->store(true);
  EXPECT_EQ(c.w.call("main", "install_cable"), code("cable_closing"));
  c.w.shell->update_installing->store(false);
  // A list of one entry answers Ready whatever the call count has reached, so this install ends at
  // its first look and needs no setup run.
  c.installer->presences = {CablePresence::Ready};
  EXPECT_EQ(c.w.call("main", "install_cable"), ok(R"("ready")"));
}

TEST(CableCommands, AFaultingSetupAnswersInternalAndLeavesNothingBlocked) {
  PackFile pack;
  CableWorld c(pack.pack());
  c.installer->throws = true;
  EXPECT_EQ(c.w.call("main", "install_cable"), code("internal"));
  EXPECT_FALSE(c.setup->busy());
  // A busy cable service would hold updates back, so the flag must be down for them as well.
  EXPECT_FALSE(updates::update_is_busy(c.w.snapshot->clone(), c.setup.get()));

  c.installer->throws = false;
  c.installer->presences = {CablePresence::Absent, CablePresence::Ready};
  // The faulted run used up the first answer. Without this reset the next install would begin at
  // Ready and finish without a setup run, and the count of 2 below would not be reached.
  c.installer->asked = 0;
  EXPECT_EQ(c.w.call("main", "install_cable"), ok(R"("ready")"));
  EXPECT_EQ(c.installer->setups.load(), 2);
  EXPECT_TRUE(c.w.world.desktop->dialogs().empty());
}

TEST(CableCommands, TheCallingWindowOwnsThePromptWhenItsHandleCanBeHad) {
  PackFile pack;
  CableWorld c(pack.pack());
  EXPECT_EQ(c.w.call("main", "install_cable"), ok(R"("ready")"));
  const auto main = c.w.world.desktop->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(c.installer->owner,
            static_cast<std::intptr_t>(platform::desktop::kFakeNativeWindowBase + main->id));

  c.installer->asked = 0;
  // With the window handle out of reach for one call, the install must still run, just without an
  // owner. The count of 2 shows that the empty owner comes from this second run.
  c.w.world.desktop->fault("with_webview", platform::desktop::Fault::once());
  EXPECT_EQ(c.w.call("main", "install_cable"), ok(R"("ready")"));
  EXPECT_EQ(c.installer->setups.load(), 2);
  EXPECT_EQ(c.installer->owner, std::nullopt);
}

TEST(CableCommands, StatusReportsThePackAndThePresence) {
  PackFile pack;
  {
    CableWorld c(pack.pack());
    c.installer->presences = {CablePresence::Hidden};
    EXPECT_EQ(c.w.call("main", "cable_setup_status"),
              ok(R"({"shipped":true,"presence":"hidden"})"));
  }
  // The file has to go first, since a directory cannot be created over it. The failed presence
  // look set below must show as "unknown" in the status and not as an error of the command.
  fs::remove(pack.pack());
  fs::create_directory(pack.pack());  // a folder where the pack should be
  CableWorld c(pack.pack());
  c.installer->presences = {std::unexpected(CableSetupError::Failed)};
  EXPECT_EQ(c.w.call("main", "cable_setup_status"),
            ok(R"({"shipped":false,"presence":"unknown"})"));
  EXPECT_TRUE(c.w.call("bubble", "cable_setup_status").json.find("not allowed") !=
              std::string::npos);
}

// ---- updates ----

class Offer final : public updates::OfferedUpdate {
 public:
  std::string version() const override { return "0.3.0"; }
  std::expected<std::vector<std::uint8_t>, updates::UpdateError> download(
      const updates::Progress&) override {
    // Not reached in this test, because the thread body that would download is stored and not run.
    return std::unexpected(updates::UpdateError::Unreachable);
  }
  std::expected<void, updates::UpdateError> install(std::vector<std::uint8_t>) override {
    return {};
  }
};

class Feed final : public updates::UpdateSource {
 public:
  std::expected<std::shared_ptr<updates::OfferedUpdate>, updates::UpdateError> check() override {
    return std::make_shared<Offer>();
  }
};

TEST(UpdateCommands, StatusInstallAndPostpone) {
  std::vector<std::string> published;
  updates::UpdateServiceParts parts;
  parts.source = std::make_unique<Feed>();
  parts.busy = [] { return false; };
  // Holds references to locals of the test, which are declared before the service and so outlive
  // it.
  parts.publisher = [&](const updates::UpdateStatus& s) {
    published.push_back(updates::update_status_json(s));
  };
  std::vector<std::function<void()>> threads;
  parts.start_thread = [&](std::string, std::function<void()> body) {
    threads.push_back(std::move(body));  // never run: the download stays under way
    // Reports a started thread, so the service takes the install as under way and the second
    // install_update finds it busy.
    return true;
  };
  parts.supported = true;
  auto service = std::make_shared<updates::UpdateService>(std::move(parts));
  testing::CommandWorld w([&](shell::Builder& b) { b.manage(service); });

  EXPECT_EQ(w.call("main", "install_update"), code("update_no_offer"));
  EXPECT_EQ(w.call("main", "postpone_update"), ok("null"));
  EXPECT_TRUE(published.empty());  // nothing offered: nothing changes
  EXPECT_EQ(
      w.call("main", "update_status"),
      ok(R"({"supported":true,"stage":"none","version":null,"progress":null,"postponed":false,"error":null})"));

  // Takes the feed's offer in on this thread, so the stage is "available" before the next command
  // is called.
  ASSERT_TRUE(service->check_step());
  EXPECT_EQ(w.call("main", "postpone_update"), ok("null"));
  EXPECT_EQ(
      w.call("main", "update_status"),
      ok(R"({"supported":true,"stage":"available","version":"0.3.0","progress":null,"postponed":true,"error":null})"));
  // A postponed offer can still be installed.
  EXPECT_EQ(w.call("main", "install_update"), ok("null"));
  EXPECT_EQ(w.call("main", "install_update"), code("update_busy"));
  // The install refused as busy must not have asked for a second thread.
  EXPECT_EQ(threads.size(), 1u);
}

}  // namespace
}  // namespace quorel::desktop
