// The engine start over the audio simulator, an in-memory vault and a temporary data folder: what
// a successful start hands over, and that every failure of its table leaves nothing running.
#include "quorel/desktop/engine_start.hpp"

#include <gtest/gtest.h>

#include "desktop_world.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/store/settings_file.hpp"

namespace quorel::desktop {
namespace {

using namespace base::literals;
using core::ErrorCode;
namespace ca = platform::coreaudio;

// Each call makes a new slot, so no two starts in these tests share one.
std::shared_ptr<gemini::ModelSlot> model_slot() {
  return std::make_shared<gemini::ModelSlot>("models/test-live");
}

// Nothing of a start is left: no engine, watcher, writer or client thread.
void expect_nothing_running(const base::Clock& clock) {
  // The thread list is read only to name a culprit in the message. The failure is not fatal, so
  // the calling test goes on with its remaining checks.
  if (world::quorel_threads_ended(clock)) return;
  ADD_FAILURE() << "still running: " << *world::quorel_threads().begin();
}

// A vault that fails the way a broken platform service would: by a fault, on every read.
class FaultingVault final : public store::CredentialVault {
 public:
  // Panics instead of returning an error number, because an error number would be an ordinary
  // answer of the vault and would not exercise the path where the engine thread itself faults.
  std::expected<store::VaultCredential, std::uint32_t> read(const char16_t*, std::uint32_t,
                                                            std::uint32_t) override {
    base::panic("vault fault");
  }
  // Writing and removing succeed without doing anything, so a read is the only way this vault can
  // bring a start down.
  std::expected<void, std::uint32_t> write(const store::VaultCredential&, std::uint32_t) override {
    return {};
  }
  std::expected<void, std::uint32_t> remove(const char16_t*, std::uint32_t,
                                            std::uint32_t) override {
    return {};
  }
};

// GoogleTest builds a new fixture object for each test, so every test gets its own world with its
// own data folder, clock and simulator.
class EngineStartTest : public ::testing::Test {
 protected:
  // The thread checks go by name and not by world, so a thread left by an earlier test would spoil
  // the counts of this one. The assertion is fatal, which keeps the test body from running in that
  // case.
  void SetUp() override { ASSERT_TRUE(world::quorel_threads_ended(*w_.clock)); }

  world::DesktopWorld w_;
};

// Covers the whole life of a start: settings saved before it are visible as soon as it returns,
// the expected threads run, both ways of sending work, and the parts are then taken down one by
// one.
TEST_F(EngineStartTest, ReadyOnlyOnceTheEngineHasPublishedTheStoredSettings) {
  core::Settings stored;
  stored.theme = core::Theme::Dark;
  stored.call_scope = core::CallScope::Both;
  ASSERT_TRUE(store::SettingsFile(w_.data.path).save(stored).has_value());

  auto start = start_engine(w_.data.path, model_slot(), w_.services());
  ASSERT_TRUE(start.has_value()) << core::error_code_name(start.error());
  // The first snapshot a command reads is the engine's, not the defaults it was created with.
  const auto snapshot = start->snapshot->clone();
  EXPECT_EQ(snapshot.settings.theme, core::Theme::Dark);
  EXPECT_EQ(snapshot.settings.call_scope, core::CallScope::Both);
  EXPECT_TRUE(snapshot.api_key_present);
  EXPECT_EQ(start->engine->snapshot().settings.theme, core::Theme::Dark);
  ASSERT_NE(start->voices, nullptr);
  EXPECT_EQ(start->voices->generation(), 0u);

  // The client workers share one name, so their count is compared with kClientWorkers, while each
  // name in kStartThreads must belong to exactly one thread.
  EXPECT_EQ(world::threads_named("quorel-client"), kClientWorkers);
  for (const auto name : world::kStartThreads) EXPECT_EQ(world::threads_named(name), 1u) << name;

  // Both command senders reach the engine.
  EXPECT_TRUE(start->commands.try_send(core::EngineCommand::SetTheme{core::Theme::Light}) ==
              base::SendStatus::Ok);
  EXPECT_TRUE(start->engine->send_command(core::EngineCommand::SetPillVisible{false}));

  // The engine goes first, while the runtime still exists. Its own threads must end at this step
  // already; only after the runtime is released as well may no thread be left.
  start->engine.reset();
  for (const auto name : world::kStartThreads)
    EXPECT_TRUE(world::thread_ended(*w_.clock, name)) << name;
  start->runtime.reset();
  expect_nothing_running(*w_.clock);
  // The command sender outlives the engine it fed. Sending must then report something other than
  // Ok, so a caller can tell that the command was not accepted.
  EXPECT_FALSE(start->commands.try_send(core::EngineCommand::SetTheme{core::Theme::Dark}) ==
               base::SendStatus::Ok);
}

TEST_F(EngineStartTest, WithoutApplicationCaptureEverythingElseWorks) {
  // The device watcher registers the first endpoint notifier; the application watcher's fails.
  w_.sim->inject(ca::SimFault::fail(ca::SimCall::RegisterEndpointNotification).after(1));
  auto start = start_engine(w_.data.path, model_slot(), w_.services());
  ASSERT_TRUE(start.has_value()) << core::error_code_name(start.error());
  EXPECT_EQ(world::threads_named("quorel-app-watch"), 0u);
  EXPECT_EQ(world::threads_named("quorel-device-watch"), 1u);
  // The device lists come with the engine's first refresh.
  ASSERT_TRUE(world::eventually(*w_.clock, 10_s, [&] {
    // A successful start does not promise that the devices have been listed yet, so the test polls
    // fresh copies of the snapshot for up to ten seconds before it reads the lists.
    return start->snapshot->clone().devices.last_refresh_at.has_value();
  }));
  const auto snapshot = start->snapshot->clone();
  EXPECT_FALSE(snapshot.devices.app_capture_supported);
  EXPECT_TRUE(snapshot.devices.apps.empty());
  const auto has = [](const std::vector<core::DeviceInfo>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.id == id; });
  };
  EXPECT_TRUE(has(snapshot.devices.capture, world::kMic));
  EXPECT_TRUE(has(snapshot.devices.render, world::kHeadphones));
  ASSERT_TRUE(snapshot.devices.virtual_mic.has_value());
  EXPECT_EQ(snapshot.devices.virtual_mic->render_device_id, world::kCableIn);
}

// Each failure of the table, and what it answers.
struct FailureCase {
  const char* name;
  ErrorCode expected;
  // Runs after the services have been taken from the world and before the start, so a row can
  // either inject a fault into the simulator or replace one of the services.
  std::function<void(world::DesktopWorld&, EngineServices&)> arrange;
};

TEST_F(EngineStartTest, EveryFailureAnswersItsCodeAndLeavesNothingRunning) {
  const FailureCase cases[] = {
      {"the runtime cannot be built: an extra root does not read", ErrorCode::Internal,
       [](world::DesktopWorld&, EngineServices& s) {
         s.extra_roots = {{0x30, 0x03, 0x01}};
       }},
      {"the voice-trial sentences do not read", ErrorCode::Internal,
       [](world::DesktopWorld&, EngineServices& s) { s.voice_sentences_document = "{}"; }},
      {"the device watcher cannot start", ErrorCode::DeviceUnavailable,
       [](world::DesktopWorld& w, EngineServices&) {
         // The only row that expects a code other than Internal: a device fault is reported as
         // such.
         w.sim->inject(ca::SimFault::fail(ca::SimCall::CreateEnumerator, ca::kDeviceInUse));
       }},
      {"the price table does not read", ErrorCode::Internal,
       [](world::DesktopWorld&, EngineServices& s) { s.pricing_document = "[]"; }},
      {"the engine thread cannot be created", ErrorCode::Internal,
       [](world::DesktopWorld&, EngineServices& s) {
         // Answers with a spawn error without creating a thread, so the start has to take down by
         // itself whatever it had already brought up.
         s.spawn_engine = [](core::EngineThreadContext) {
           return std::expected<base::JoinHandle, base::SpawnError>(
               std::unexpected(base::SpawnError{}));
         };
       }},
      {"the engine thread faults while it builds the engine", ErrorCode::Internal,
       [](world::DesktopWorld&, EngineServices& s) {
         s.vault = std::make_shared<FaultingVault>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps an injected fault or a replaced service from reaching the
    // next one. It is declared before the start result and therefore outlives it.
    world::DesktopWorld w;
    EngineServices services = w.services();
    c.arrange(w, services);
    auto start = start_engine(w.data.path, model_slot(), std::move(services));
    // Fatal, because the next line reads the error, which exists only when the start failed.
    ASSERT_FALSE(start.has_value());
    EXPECT_EQ(start.error(), c.expected);
    expect_nothing_running(*w.clock);
  }
}

// Uses the form without a services argument; the fixture supplies only the data folder and the
// clock. Nothing is expected of the devices or settings, since they depend on the machine that
// runs the test.
TEST_F(EngineStartTest, TheMachineFormStartsOnThisMachinesOwnServices) {
  auto start = start_engine(w_.data.path, model_slot());
  ASSERT_TRUE(start.has_value()) << core::error_code_name(start.error());
  start->engine.reset();
  start->runtime.reset();
  expect_nothing_running(*w_.clock);
}

}  // namespace
}  // namespace quorel::desktop
