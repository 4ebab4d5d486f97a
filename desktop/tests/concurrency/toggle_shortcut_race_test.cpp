// The toggle shortcut's lock across threads: changes from a worker while window events hand
// re-registrations to tasks, and a worker that registers while the loop goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../windows_world.hpp"
#include "quorel/desktop/shell/toggle_shortcut/windows_keys.hpp"
#include "quorel/desktop/shell/window.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;
using testing::WindowsWorld;

struct RaceFixture : ::testing::Test {
  world::TempFolder folder;
  WindowsWorld w{folder.path};
  void start() {
    w.start([](shell::AppHandle& app) {
      register_toggle_shortcut(app);
      open_main_window(app);
    });
  }
  std::shared_ptr<ToggleShortcutService> keys() { return w.app().state<ToggleShortcutService>(); }
};

TEST_F(RaceFixture, ChangesFromAWorkerAndReRegistrationsOnFocusLossNeverInterleave) {
  start();
  const auto service = keys();
  std::thread worker([&] {
    const char* texts[] = {"Alt+F5", "Ctrl+Alt+T", "Super+K", "F9"};
    for (int i = 0; i < 40; ++i) {
      if (i % 5 == 0) service->release_registered();  // a capture started
      EXPECT_TRUE(apply_toggle_shortcut(*service, *w.shell, texts[i % 4]));
    }
  });
  for (int i = 0; i < 40; ++i) w.desktop().user_focus("main", i % 2 == 0);
  worker.join();
  w.idle();
  // Whatever the order, the system holds exactly the wanted combination.
  const auto wanted = service->wanted();
  ASSERT_TRUE(wanted);
  EXPECT_EQ(service->registered(), wanted);
  EXPECT_EQ(w.desktop().registered_shortcuts(), std::vector<pd::Shortcut>{wanted->keys});
}

TEST_F(RaceFixture, AWorkerRegisteringWhileTheLoopEndsGetsUnavailableWithoutHanging) {
  start();
  const auto service = keys();
  std::atomic<bool> saw_unavailable{false};
  std::thread worker([&] {
    const char* texts[] = {"Alt+F5", "Alt+F6"};
    for (int i = 0; !saw_unavailable; ++i) {
      auto r = apply_toggle_shortcut(*service, *w.shell, texts[i % 2]);
      if (!r && r.error() == kShortcutUnavailable) saw_unavailable = true;
    }
  });
  w.stop();
  worker.join();
  EXPECT_TRUE(saw_unavailable);
  // After the loop: a re-registration fails the same way, at once.
  service->release_registered();
  service->register_wanted();
  EXPECT_EQ(service->problem(), kShortcutUnavailable);
}

}  // namespace
}  // namespace quorel::desktop
