// The desktop services in the set-up hook, over the fake desktop and a stand-in engine: the
// catalog service and the voices registered, "quorel-languages" and "quorel-model" started, the
// downloaded catalog emitted to the application, the service's model slot handed to the engine
// start, and the shutdown ending previews.
#include "quorel/desktop/services_setup.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "desktop_world.hpp"
#include "quorel/desktop/app/context.hpp"
#include "quorel/desktop/language_catalog.hpp"
#include "quorel/desktop/shell/quit.hpp"
#include "remote_documents.hpp"
#include "shell_fixture.hpp"
#include "voice_fakes.hpp"

namespace quorel::desktop {
namespace {

TEST(DesktopServicesSetup, HookRegistersTheServicesStartsTheirThreadsAndShutdownEndsPreviews) {
  world::TempFolder data;
  testing::TestCa ca;
  testing::RecordingHttpsPeer files(ca, [](const testing::HttpRequest& r, std::size_t) {
    // One peer serves both documents: a target ending in /languages.json gets the catalog, and
    // every other target gets the model document.
    return std::string_view(r.target()).ends_with("/languages.json")
               ? docs::ok(docs::catalog("2027-02-02"))
               : docs::ok(docs::model("2026-12-15", "models/gemini-4-live-translate"));
  });
  fixture::StandInEngine engine;
  fakes::VoicesRig rig;
  auto voices = std::make_shared<Voices>(rig.voices_);

  fixture::ShellOnFake shell;
  ASSERT_TRUE(shell.start(create_generated_context(), [](auto&, auto&) {}).has_value());
  shell::AppHandle& app = *shell.handle;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> catalogs;
  // The listener has to be in place before the hook starts the download thread, or the catalog
  // could be emitted with nobody listening.
  app.listen("languages:catalog", [&](std::string_view payload) {
    std::lock_guard lock(mutex);
    catalogs.emplace_back(payload);
    arrived.notify_all();
  });

  SetupServices services;
  std::vector<std::string> spawned;
  services.spawn = [&](std::string name, std::function<void()> body) {
    spawned.push_back(name);
    // The thread still starts under its name and ends at once, so the order of starts and the
    // check for ended threads at the bottom still cover it.
    if (name == "quorel-model") body = [] {};  // its loop never ends: not run here
    return base::spawn(std::move(name), 0, std::move(body));
  };
  std::shared_ptr<gemini::ModelSlot> handed_slot;
  services.start_engine = [&](const store::Path&, std::shared_ptr<gemini::ModelSlot> slot) {
    // Keeping the slot lets the test check below that the engine start receives a filled one.
    handed_slot = std::move(slot);
    EngineStart start = engine.start();
    // The same pointer must come back from the app's state, which is how the test sees that this
    // Voices object was registered and not another.
    start.voices = voices;
    return std::expected<EngineStart, core::ErrorCode>(std::move(start));
  };
  add_desktop_services(
      services, {docs::host_of(files), docs::trusting(ca), std::make_shared<testing::FakeClock>()});

  // The hook runs on the shell's loop thread while the test waits. The result is nested: the outer
  // value says whether the posted call ran, the inner one whether set-up succeeded, so both are
  // checked before anything else.
  const auto set_up =
      app.post_and_wait([&] { return setup_app(app, data.path, std::move(services)); });
  ASSERT_TRUE(set_up.has_value());
  ASSERT_TRUE(set_up->has_value()) << set_up->error();

  EXPECT_EQ(spawned,
            (std::vector<std::string>{"quorel-languages", "quorel-model", "quorel-bridge"}));
  EXPECT_EQ(app.state<Voices>(), voices);
  ASSERT_NE(handed_slot, nullptr);
  EXPECT_EQ(handed_slot->current(), "models/gemini-4-live-translate");  // the shipped document

  const auto service = app.state<LanguageCatalogService>();
  ASSERT_NE(service, nullptr);
  {
    std::unique_lock lock(mutex);
    // The predicate covers a catalog that arrived before the wait began. After ten seconds the
    // test fails instead of hanging.
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !catalogs.empty(); }));
  }
  const auto view = language_catalog_body(*service);
  ASSERT_TRUE(view.has_value());
  // This date exists only in the document the peer serves, so it shows that the download replaced
  // what the service held.
  EXPECT_EQ(view->retrieved, "2027-02-02");
  // Comparing whole vectors also requires that exactly one catalog was emitted.
  EXPECT_EQ(catalogs, std::vector{catalog_state_json(*view)});

  ASSERT_TRUE(app.post_and_wait([&] { shutdown(app); }).has_value());
  EXPECT_EQ(voices->generation(), 1u);
  EXPECT_EQ(engine.shutdowns(), 1);
  // The detached threads end before the test does, so none outlives what it uses.
  const base::SteadyClock clock;
  EXPECT_TRUE(world::thread_ended(clock, "quorel-languages"));
  EXPECT_TRUE(world::thread_ended(clock, "quorel-model"));
}

// Each error must give the same string by name() and as a command error, whether it was made from
// a Kind or from a core error code.
TEST(DesktopServicesSetup, VoiceFailuresKeepTheirCodeString) {
  const std::pair<VoiceError, std::string_view> cases[] = {
      {VoiceError{VoiceError::Kind::InvalidArgument}, "invalid_argument"},
      {VoiceError{VoiceError::Kind::EngineStopped}, "engine_stopped"},
      {VoiceError::of(core::ErrorCode::VoiceUnknown), "voice_unknown"},
      {VoiceError::of(core::ErrorCode::BudgetReached), "budget_reached"},
  };
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(error.name(), code);
    EXPECT_EQ(command_error(error).code(), code);
  }
}

TEST(DesktopServicesSetup, VoicesReadTheKeyInUseWithItsCountersThroughTheShell) {
  auto [commands, receiver] = base::channel<core::EngineCommand>();
  core::EngineSnapshot snapshot;
  snapshot.settings.active_key = core::KeySlot::Paid;
  auto shell = std::make_shared<Shell>(commands, std::make_shared<core::SharedSnapshot>(snapshot));
  // The two counters differ on purpose: swapped fields would give {Paid, 2, 3} and fail the
  // comparison with {Paid, 3, 2}.
  shell->key_versions->with(core::KeySlot::Paid, [](KeyVersion& v) {
    v.changes = 3;
    v.stores = 2;
  });
  const ShellVoiceHost host(shell);
  EXPECT_EQ(host.active_key_entry(), (KeyStamp{core::KeySlot::Paid, 3, 2}));
  EXPECT_TRUE(host.send_command(core::EngineCommand::SetVoice{"Kore"}));
  EXPECT_TRUE(receiver.try_recv().has_value());
  { auto gone = std::move(receiver); }
  // Leaving the block above destroyed the receiver, so the channel has no reader left and the send
  // has to report false.
  EXPECT_FALSE(host.send_command(core::EngineCommand::SetVoice{"Kore"}));
}

}  // namespace
}  // namespace quorel::desktop
