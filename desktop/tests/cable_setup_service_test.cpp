// The cable set-up service: presence, the install flow and its busy flag, the status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <thread>

#include "quorel/desktop/cable_setup/package.hpp"
#include "quorel/desktop/cable_setup/presence.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::desktop::cable_setup {
namespace {

namespace fs = std::filesystem;
using base::log::Level;
using platform::registry::Hive;
using testing::CapturedLog;
using testing::LogLine;

// Checks the parts of the cable set-up one by one: how presence is found, the order of decisions
// in an install, the busy flag, the status, and the check of the shipped pack against its
// descriptor. Scripted doubles stand in for the device probe and the installer, and a simulated
// registry for the real one. An install asks for presence, calls run_setup if the cable is absent
// and then asks again, so the order of the scripted answers decides which way it goes.
class ScriptedProbe final : public core::VirtualMicProbe {
 public:
  core::AudioResult<std::optional<core::VirtualMicInfo>> answer = std::nullopt;
  core::AudioResult<std::optional<core::VirtualMicInfo>> probe() override { return answer; }
};

TEST(CablePresenceTest, DevicesFirstThenTheUninstallKey) {
  const core::VirtualMicInfo cable{"pulse:sink:cable", false};
  struct Case {
    const char* name;
    core::AudioResult<std::optional<core::VirtualMicInfo>> probe;
    bool key;
    // When set, opening the key fails with this code, which must turn up in the log line.
    std::optional<std::uint32_t> open_failure;
    CableResult<CablePresence> expected;
    std::vector<LogLine> log;
  };
  // A listed device settles the matter, so an unreadable key then brings neither an error nor a
  // warning. When the devices cannot be read, the key is not used in their place: the answer is
  // Failed although the key is there.
  const std::vector<Case> cases = {
      {"a listed cable", cable, false, std::nullopt, CablePresence::Ready, {}},
      {"a listed cable, the key unreadable", cable, false, 5, CablePresence::Ready, {}},
      {"the key alone", std::nullopt, true, std::nullopt, CablePresence::Hidden, {}},
      {"neither", std::nullopt, false, std::nullopt, CablePresence::Absent, {}},
      {"access denied",
       std::nullopt,
       true,
       5,
       std::unexpected(CableSetupError::Failed),
       {{Level::Warn, std::string(kPresenceTarget),
         "vb-cable: installed applications not read: 5"}}},
      {"devices not read",
       std::unexpected(core::ErrorCode::DeviceUnavailable),
       true,
       std::nullopt,
       std::unexpected(CableSetupError::Failed),
       {{Level::Warn, std::string(kPresenceTarget),
         "vb-cable: devices not read: DeviceUnavailable"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    ScriptedProbe probe;
    probe.answer = c.probe;
    platform::registry::SimRegistry registry;
    if (c.key) registry.add_key(Hive::LocalMachine, kUninstallKey);
    if (c.open_failure) registry.fail_open(Hive::LocalMachine, kUninstallKey, *c.open_failure);
    EXPECT_EQ(probe_presence(probe, registry), c.expected);
    EXPECT_EQ(log.lines(), c.log);
    // Every path must close the key it opened, failures included.
    EXPECT_EQ(registry.open_keys(), 0u);
  }
}

// An installer whose answers the test sets; run_setup can be held at a latch.
class ScriptedInstaller final : public CableInstaller {
 public:
  std::vector<CableResult<CablePresence>> presences;  // answered in turn, the last one repeated
  CableResult<void> setup_result;
  // Runs inside run_setup after the arguments are noted, so a test can hold the install at this
  // point.
  std::function<void()> during_setup;
  bool throw_in_setup = false;
  int presence_calls = 0;
  int setup_calls = 0;
  std::optional<fs::path> last_pack;
  OwnerWindow last_owner;

  CableResult<CablePresence> presence() override {
    // With {Absent, Ready} the calls give Absent, Ready, Ready and so on. The list must not be
    // empty. The counter is a plain int, so calls from two threads need an order set by the test,
    // as the latches below do.
    const auto i = std::min<std::size_t>(presence_calls++, presences.size() - 1);
    return presences[i];
  }
  CableResult<void> run_setup(const fs::path& pack, OwnerWindow owner) override {
    ++setup_calls;
    last_pack = pack;
    last_owner = owner;
    if (during_setup) during_setup();
    if (throw_in_setup) throw std::runtime_error("start thread not created");
    return setup_result;
  }
};

// Serves only to form paths; no pack is created beside it.
const fs::path kExecutable = "/opt/quorel/quorel";

TEST(CableSetupTest, PackLiesInTheFolderBesideTheExecutable) {
  EXPECT_EQ(CableSetup::pack_beside(kExecutable),
            fs::path("/opt/quorel/vb-cable/VBCABLE_Driver_Pack46.zip"));
  EXPECT_EQ(CableSetup::pack_beside(std::nullopt), std::nullopt);
  // A bare name has no parent folder, so there is nothing to look beside.
  EXPECT_EQ(CableSetup::pack_beside(fs::path("quorel")), std::nullopt);
}

TEST(CableSetupTest, InstallFlowTable) {
  using P = CablePresence;
  const auto fail = [](CableSetupError e) { return std::unexpected(e); };
  struct Case {
    const char* name;
    std::vector<CableResult<P>> presences;
    CableResult<void> setup;
    bool closing;
    // When false, the service is built without a pack path.
    bool executable_known;
    CableResult<P> expected;
    int setups;
    std::vector<std::string> info;
  };
  // The rows fix the order of the decisions. Hidden without a pack path still succeeds, so
  // presence comes before the pack. After a setup run that went well, the second look has the last
  // word: Absent becomes NotInstalled and a failed look becomes Failed, neither with an
  // "installed" line.
  const std::vector<Case> cases = {
      {"already ready", {P::Ready}, {}, false, true, P::Ready, 0, {}},
      {"already hidden, no pack path", {P::Hidden}, {}, false, false, P::Hidden, 0, {}},
      {"an update is installing",
       {P::Absent},
       {},
       true,
       true,
       fail(CableSetupError::Closing),
       0,
       {}},
      {"presence fails",
       {fail(CableSetupError::Failed)},
       {},
       false,
       true,
       fail(CableSetupError::Failed),
       0,
       {}},
      {"absent, no pack path",
       {P::Absent},
       {},
       false,
       false,
       fail(CableSetupError::NotShipped),
       0,
       {}},
      {"declined",
       {P::Absent},
       fail(CableSetupError::Declined),
       false,
       true,
       fail(CableSetupError::Declined),
       1,
       {"vb-cable: setup program asked for"}},
      {"installed and listed",
       {P::Absent, P::Ready},
       {},
       false,
       true,
       P::Ready,
       1,
       {"vb-cable: setup program asked for", "vb-cable: installed (Ready)"}},
      {"installed, not listed yet",
       {P::Absent, P::Hidden},
       {},
       false,
       true,
       P::Hidden,
       1,
       {"vb-cable: setup program asked for", "vb-cable: installed (Hidden)"}},
      {"ran well, still absent",
       {P::Absent, P::Absent},
       {},
       false,
       true,
       fail(CableSetupError::NotInstalled),
       1,
       {"vb-cable: setup program asked for"}},
      {"ran well, presence fails after",
       {P::Absent, fail(CableSetupError::Failed)},
       {},
       false,
       true,
       fail(CableSetupError::Failed),
       1,
       {"vb-cable: setup program asked for"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    auto installer = std::make_unique<ScriptedInstaller>();
    installer->presences = c.presences;
    installer->setup_result = c.setup;
    // Taken before the installer is moved into the service, which then owns it; valid as long as
    // setup lives.
    auto* raw = installer.get();
    CableSetup setup(CableSetup::pack_beside(c.executable_known ? std::optional(kExecutable)
                                                                : std::nullopt),
                     std::move(installer));
    int closing_asked = 0;
    const auto result = setup.install(std::intptr_t{42}, [&] {
      ++closing_asked;
      return c.closing;
    });
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(raw->setup_calls, c.setups);
    // The question is put exactly once per install, even when the cable is already there.
    EXPECT_EQ(closing_asked, 1);
    EXPECT_FALSE(setup.busy());
    if (c.setups > 0) {
      EXPECT_EQ(raw->last_owner, std::intptr_t{42});
      // The service hands the pack path on as it is; whether a file lies there is left to the
      // installer.
      EXPECT_EQ(raw->last_pack, setup.pack());
    }
    std::vector<std::string> info;
    for (const auto& l : log.lines()) {
      // Failures add no line of their own here, so the lines of the service are the whole log of
      // an install.
      EXPECT_EQ(l.target, kServiceTarget);
      info.push_back(l.message);
    }
    EXPECT_EQ(info, c.info);
  }
}

TEST(CableSetupTest, ASecondInstallIsBusyAndNeverTouchesTheFlag) {
  // The first latch tells that the install is inside run_setup, the second lets it go on.
  std::latch entered(1), release(1);
  auto installer = std::make_unique<ScriptedInstaller>();
  installer->presences = {CablePresence::Absent, CablePresence::Ready};
  installer->during_setup = [&] {
    entered.count_down();
    release.wait();
  };
  CableSetup setup(CableSetup::pack_beside(kExecutable), std::move(installer));
  // The checks while this thread is held must not return early: release would stay closed and the
  // thread's destructor would wait for ever.
  std::jthread first([&] { EXPECT_EQ(setup.install(std::nullopt), CablePresence::Ready); });
  // Only from here on is the flag sure to be up. The wait also orders the installer's plain
  // counters between the two threads.
  entered.wait();
  EXPECT_TRUE(setup.busy());
  // Busy wins over closing: the running install keeps its flag.
  EXPECT_EQ(setup.install(std::nullopt, [] { return true; }),
            std::unexpected(CableSetupError::Busy));
  // The refused install must not lower a flag it did not raise.
  EXPECT_TRUE(setup.busy());
  // The status flow ignores the flag.
  EXPECT_EQ(cable_status(setup).presence, CablePresence::Ready);
  // Has to come before the join, which would otherwise wait for a thread that cannot finish.
  release.count_down();
  first.join();
  EXPECT_FALSE(setup.busy());
}

TEST(CableSetupTest, AFaultInTheRunStillLowersTheFlag) {
  auto installer = std::make_unique<ScriptedInstaller>();
  installer->presences = {CablePresence::Absent};
  installer->throw_in_setup = true;
  auto* raw = installer.get();
  CableSetup setup(CableSetup::pack_beside(kExecutable), std::move(installer));
  EXPECT_THROW(setup.install(std::nullopt), std::runtime_error);
  EXPECT_FALSE(setup.busy());
  raw->throw_in_setup = false;
  raw->presences = {CablePresence::Absent, CablePresence::Ready};
  // One answer was used before the fault. Starting again at Absent sends the second install
  // through run_setup, which the count of 2 confirms.
  raw->presence_calls = 0;
  EXPECT_EQ(setup.install(std::nullopt), CablePresence::Ready);
  EXPECT_EQ(raw->setup_calls, 2);
}

class CableStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorel-cable-status-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "vb-cable");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Builds a new service for each call, so each status reflects the files as they are now. Its
  // presence look fails each time, and the status has to turn that into Unknown instead of failing
  // itself.
  CableStatus status() {
    auto installer = std::make_unique<ScriptedInstaller>();
    installer->presences = {std::unexpected(CableSetupError::Failed)};
    CableSetup setup(CableSetup::pack_beside(dir_ / "quorel"), std::move(installer));
    return cable_status(setup);
  }
  fs::path pack() const { return dir_ / "vb-cable" / PackageDescriptor::get().file; }
  fs::path dir_;
};

TEST_F(CableStatusTest, ShippedOnlyForAPlainFileLinksFollowed) {
  EXPECT_FALSE(status().shipped);
  EXPECT_EQ(status().presence, CablePresence::Unknown);
  // Something of the right name is there, but a folder does not count as a pack.
  fs::create_directory(pack());
  EXPECT_FALSE(status().shipped);
  fs::remove(pack());
  std::ofstream(dir_ / "real.zip") << "zip";
  // The link leads to a plain file, so the pack counts as shipped.
  fs::create_symlink(dir_ / "real.zip", pack());
  EXPECT_TRUE(status().shipped);
  fs::remove(dir_ / "real.zip");
  EXPECT_FALSE(status().shipped);  // a dangling link
}

TEST(PackageDescriptorTest, TheShippedOneParsesAndRefusesEveryPack) {
  const auto& d = PackageDescriptor::get();
  EXPECT_EQ(d.file, "VBCABLE_Driver_Pack46.zip");
  EXPECT_EQ(d.sha256, std::string(64, '0'));
  // Refused are empty text, a top level that is not an object, a missing digest, a digest that is
  // not text, a key given twice and text after the object.
  for (const char* bad :
       {"", "[]", R"({"file": "a"})", R"({"file": "a", "sha256": 5})",
        R"({"file": "a", "file": "b", "sha256": "c"})", R"({"file": "a", "sha256": "c"} x)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_package_descriptor(bad));
  }
  // Unknown fields and blanks after the object are allowed.
  EXPECT_TRUE(parse_package_descriptor(R"({"file": "a", "sha256": "c", "url": 1} )"));
}

TEST(PackageDescriptorTest, PackMustCarryTheExactDigest) {
  const fs::path dir = fs::temp_directory_path() / ("quorel-pack-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bytes = "a pack";
  std::ofstream(dir / "pack.zip", std::ios::binary) << bytes;
  const auto digest =
      sha256_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  CapturedLog log;
  std::string upper = digest;
  // The digest is compared letter for letter, so the same value in capitals is refused. The cast
  // is needed because toupper is undefined for negative char values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(read_checked_pack(dir / "pack.zip", {"pack.zip", digest}).value().size(), bytes.size());
  EXPECT_EQ(log.lines().size(), 0u);
  EXPECT_EQ(read_checked_pack(dir / "pack.zip", {"pack.zip", upper}),
            std::unexpected(CableSetupError::Untrusted));
  EXPECT_EQ(read_checked_pack(dir / "pack.zip", PackageDescriptor::get()),
            std::unexpected(CableSetupError::Untrusted));
  EXPECT_EQ(log.count("vb-cable: package refused, not the expected one"), 2u);
  EXPECT_EQ(read_checked_pack(dir / "missing.zip", {"pack.zip", digest}),
            std::unexpected(CableSetupError::NotShipped));
  // A folder in place of the pack exists but cannot be read as a file, so the answer is Failed and
  // not NotShipped.
  EXPECT_EQ(read_checked_pack(dir, {"pack.zip", digest}), std::unexpected(CableSetupError::Failed));
  // Still the two lines of the refusals: a missing or unreadable pack adds none.
  EXPECT_EQ(log.lines().size(), 2u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorel::desktop::cable_setup
