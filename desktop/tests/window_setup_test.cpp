// The set-up's window steps over the fake desktop: the tray, the toggle shortcut, the window
// places and the main window, in that order; and the shortcut through the shell's facility.

#include "quorel/desktop/shell/window_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quorel/desktop/shell/quit.hpp"
#include "quorel/desktop/shell/setup.hpp"
#include "quorel/desktop/shell/toggle_shortcut/windows_keys.hpp"
#include "quorel/desktop/shell/tray_menu.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/desktop/shell/window_places.hpp"
#include "quorel/testing/captured_log.hpp"
#include "shell_fixture.hpp"
#include "windows_world.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;
using testing::WindowsWorld;

const pd::Shortcut kCtrlAltT{pd::kControl | pd::kAlt, "KeyT"};

// Gives the position of the first call with this prefix, or `calls.size()` when there is none, so
// a missing call sorts after the ones found.
std::size_t index_of(const std::vector<std::string>& calls, std::string_view prefix) {
  const auto it = std::find_if(calls.begin(), calls.end(),
                               [&](const std::string& c) { return c.starts_with(prefix); });
  return static_cast<std::size_t>(it - calls.begin());
}

TEST(WindowSetup, AHeldShortcutDoesNotStopTheStartAndTheMainWindowOpensLastAtItsPlace) {
  world::TempFolder folder;
  quorel::testing::CapturedLog log;
  // The place is saved before the start, since the main window has to open at 100, 120 with an
  // inner size of 400 by 600.
  ASSERT_TRUE(store::save_window_places(store::windows_file_path(folder.path),
                                        {store::MainPlace{100, 120, 400, 600, 1.0}, {}}));
  // Declared before the shell, so it is destroyed after it: the start hook below holds the engine
  // by reference.
  fixture::StandInEngine engine;
  fixture::ShellOnFake shell;
  shell.desktop->hold_shortcut_elsewhere(kCtrlAltT);
  shell.builder.manage(std::make_shared<SettingsRequests>())
      .manage(std::make_shared<BubblePosition>())
      .manage(std::make_shared<BubbleLift>())
      .manage(std::make_shared<MainPlacement>())
      .manage(std::make_shared<MainFit>())
      .manage(std::make_shared<StartRefusals>());
  // The services are the machine's own apart from the engine's start, which is replaced below.
  SetupServices services = machine_setup_services();
  add_window_services(services, machine_audio_context());
  services.start_engine = [&](const store::Path&, std::shared_ptr<gemini::ModelSlot>) {
    return std::expected<EngineStart, core::ErrorCode>(engine.start());
  };
  // The hook moves the services out, so it is good for one run only.
  shell.builder.setup(
      [&](shell::AppHandle& app) { return setup_app(app, folder.path, std::move(services)); });
  // The program's own run events: its exit shuts the engine down in order.
  ASSERT_TRUE(shell.start({}, on_run_event));
  shell.idle();

  const auto calls = shell.desktop->calls();
  const std::size_t tray = index_of(calls, "create_tray");
  const std::size_t keys = index_of(calls, "register_shortcut");
  const std::size_t main = index_of(calls, "create_window main");
  EXPECT_LT(tray, keys);
  EXPECT_LT(keys, main);
  // Together with the two checks above, this proves that all three calls were made: tray before
  // keys, keys before main, and main before the end of the list.
  ASSERT_LT(main, calls.size());
  EXPECT_EQ(shell.desktop->window("main")->position, (pd::Position{100, 120}));
  EXPECT_EQ(shell.desktop->window("main")->inner, (pd::Size{400, 600}));
  EXPECT_TRUE(shell.handle->state<TrayMenu>());
  // This machine has no application icons to give.
  EXPECT_TRUE(std::dynamic_pointer_cast<platform::icons::UnavailableIcons>(
      shell.handle->state<platform::icons::Icons>()));
  const auto service = shell.handle->state<ToggleShortcutService>();
  ASSERT_TRUE(service);
  // The refused registration is kept as the service's problem and logged once, while the start
  // itself succeeded.
  EXPECT_EQ(service->problem(), kShortcutTaken);
  EXPECT_EQ(log.count("global shortcut not active: shortcut_taken"), 1u);
}

struct FacilityFixture : ::testing::Test {
  world::TempFolder folder;
  quorel::testing::CapturedLog log;
  WindowsWorld w{folder.path};
  // The service is looked up at each call, and it is there only after `start` has registered the
  // shortcut.
  std::shared_ptr<ToggleShortcutService> keys() { return w.app().state<ToggleShortcutService>(); }
  void start() {
    w.start([](shell::AppHandle& app) {
      register_toggle_shortcut(app);
      open_main_window(app);
    });
  }
};

TEST_F(FacilityFixture, APressTogglesOnceAndAReleaseNever) {
  start();
  EXPECT_EQ(w.desktop().registered_shortcuts(), std::vector<pd::Shortcut>{kCtrlAltT});
  (void)w.sent();
  // Reading `sent` just above emptied the channel, so the list compared below holds only what the
  // press caused.
  w.desktop().press_shortcut(kCtrlAltT);
  w.idle();
  EXPECT_EQ(w.sent(),
            std::vector<std::uint8_t>{testing::tag_of<core::EngineCommand::ToggleTranslation>()});
}

TEST_F(FacilityFixture, TheSystemsWordsTellATakenCombinationFromOtherFailures) {
  start();
  // Taken is told from other failures by the system's words: the full phrase counts, and the same
  // phrase one letter short, further down, falls to unavailable. Each fault is used up by one
  // call, so Alt+F5 can still succeed at the end.
  w.desktop().fault("register_shortcut", pd::Fault::once("HotKey already registered: 1409"));
  EXPECT_EQ(apply_toggle_shortcut(*keys(), *w.shell, "Alt+F5"), std::unexpected(kShortcutTaken));
  w.desktop().fault("register_shortcut", pd::Fault::once("HotKey already registere"));
  EXPECT_EQ(apply_toggle_shortcut(*keys(), *w.shell, "Alt+F5"),
            std::unexpected(kShortcutUnavailable));
  w.desktop().hold_shortcut_elsewhere({pd::kAlt, "F6"});
  EXPECT_EQ(apply_toggle_shortcut(*keys(), *w.shell, "Alt+F6"), std::unexpected(kShortcutTaken));
  // The old one still works and stays the only one.
  EXPECT_EQ(w.desktop().registered_shortcuts(), std::vector<pd::Shortcut>{kCtrlAltT});
  // A successful change releases the old combination, so the list holds F5 alone.
  ASSERT_TRUE(apply_toggle_shortcut(*keys(), *w.shell, "Alt+F5"));
  EXPECT_EQ(w.desktop().registered_shortcuts(), (std::vector<pd::Shortcut>{{pd::kAlt, "F5"}}));
}

TEST_F(FacilityFixture, LeavingTheMainWindowRegistersAgainWhatACaptureReleased) {
  start();
  keys()->release_registered();
  EXPECT_TRUE(w.desktop().registered_shortcuts().empty());
  // Two ways of leaving are tried after a release: losing the focus here, and the window's
  // destruction below, which runs on the loop thread.
  w.desktop().user_focus("main", false);
  w.idle();
  EXPECT_EQ(w.desktop().registered_shortcuts(), std::vector<pd::Shortcut>{kCtrlAltT});
  keys()->release_registered();
  w.on_loop([&] { (void)w.app().window("main")->destroy(); });
  EXPECT_EQ(w.desktop().registered_shortcuts(), std::vector<pd::Shortcut>{kCtrlAltT});
}

TEST_F(FacilityFixture, AReleaseTheSystemRefusesIsLogged) {
  start();
  w.desktop().fault("unregister_shortcut", pd::Fault::once());
  keys()->release_registered();
  EXPECT_EQ(log.count("global shortcut not released"), 1u);
}

}  // namespace
}  // namespace quorel::desktop
