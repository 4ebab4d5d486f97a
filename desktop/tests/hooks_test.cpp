// The shell hooks over the fake desktop: a second start, the spending notice and the web view's
// process.

#include "quorel/desktop/shell/hooks.hpp"

#include <gtest/gtest.h>

#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/testing/captured_log.hpp"
#include "windows_world.hpp"

namespace quorel::desktop {
namespace {

using testing::WindowsWorld;
namespace pd = platform::desktop;

// `folder` is declared before `w` because the world is built from its path, and members are
// initialised in declaration order.
struct HooksFixture : ::testing::Test {
  world::TempFolder folder;
  quorel::testing::CapturedLog log;
  WindowsWorld w{folder.path};
  std::vector<std::uint32_t> declared;

  // The declaration is managed on the builder before the start, so a window opened by `setup`
  // already finds it. Its callback appends the process id to `declared` instead of telling the
  // system.
  void start(std::function<void(shell::AppHandle&)> setup = {}) {
    w.world.builder.manage(std::make_shared<OwnProcessDeclaration>(
        OwnProcessDeclaration{[this](std::uint32_t id) { declared.push_back(id); }}));
    w.start(std::move(setup));
  }
};

TEST_F(HooksFixture, ASecondStartShowsTheMainWindowInPlaceOfTheBubble) {
  start([](shell::AppHandle& app) { (void)open_bubble_window(app); });
  w.desktop().second_start({{"quorel", "--anything"}, "/elsewhere"});
  w.idle();
  // The shell's guard calls the hook; here it is called as the guard would.
  w.on_loop([&] { on_second_instance(w.app(), {{"quorel", "--anything"}, "/elsewhere"}); });
  EXPECT_TRUE(w.window("main"));
  EXPECT_FALSE(w.window("bubble"));
}

// The hook gets empty start data here, so restoring and focusing the window rest on the window's
// state and not on the arguments of the second start.
TEST_F(HooksFixture, ASecondStartRestoresAMinimisedMainWindow) {
  start([](shell::AppHandle& app) { open_main_window(app); });
  w.desktop().user_minimize("main");
  w.idle();
  w.on_loop([&] { on_second_instance(w.app(), {}); });
  EXPECT_FALSE(w.window("main")->minimized);
  EXPECT_TRUE(w.window("main")->focused);
}

// Destroying the window and opening it again gives a new web view with another process id, so a
// declaration made once per run would go stale. The first two windows leave two different ids and
// two log lines.
TEST_F(HooksFixture, EveryNewMainWindowDeclaresItsBrowserProcess) {
  start([](shell::AppHandle& app) { open_main_window(app); });
  w.on_loop([&] { (void)w.app().window("main")->destroy(); });
  w.on_loop([&] { open_main_window(w.app()); });
  ASSERT_EQ(declared.size(), 2u);
  EXPECT_NE(declared[0], declared[1]);
  EXPECT_EQ(log.count_prefix("web view browser process declared: "), 2u);
  // A web view the desktop cannot reach declares nothing and keeps the earlier one.
  w.on_loop([&] { (void)w.app().window("main")->destroy(); });
  // The fault hits one call, the one made for the third window. The list must stay at two ids, and
  // the failure shows as a log line.
  w.desktop().fault("with_webview", pd::Fault::once());
  w.on_loop([&] { open_main_window(w.app()); });
  EXPECT_EQ(declared.size(), 2u);
  EXPECT_EQ(log.count("web view browser process not asked"), 1u);
}

TEST_F(HooksFixture, TheSpendingNoticeFollowsTheSettings) {
  start();
  struct Case {
    const char* name;
    std::optional<std::string> ui_language;
    bool notify, stop_at_cap;
    SpendingPeriod period;
    std::optional<pd::Notification> shown;
  };
  // The texts depend on three things: the language, the period and, for the month, whether
  // translation stops at the cap. The day notice keeps the plain pointer to the settings although
  // `stop_at_cap` is true, while the stopping month notice says how to resume.
  const Case cases[] = {
      {"day, stopping", "en", true, true, SpendingPeriod::Day,
       pd::Notification{"Daily spending limit reached",
                        "See the Usage section of the Settings for details."}},
      {"month, stopping", "en", true, true, SpendingPeriod::Month,
       pd::Notification{"Monthly spending limit reached",
                        "Translation is stopped. To resume, raise the limit in the Usage "
                        "section of the Settings."}},
      {"month, in French", "fr", true, false, SpendingPeriod::Month,
       pd::Notification{"Limite de dépense du mois atteinte",
                        "Le détail est dans les Réglages, section Usage."}},
      {"not wanted", "en", false, true, SpendingPeriod::Day, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = testing::ready_snapshot();
    s.settings.ui_language = c.ui_language;
    s.settings.notify_spending = c.notify;
    s.settings.stop_at_cap = c.stop_at_cap;
    w.snapshot->replace(std::move(s));
    // Notifications pile up on the fake desktop across the cases, so each case is judged by the
    // difference from this count. An unwanted notice must leave it unchanged.
    const std::size_t before = w.desktop().notifications().size();
    show_spending_notice(w.app(), c.period);
    w.idle();
    const auto shown = w.desktop().notifications();
    if (!c.shown) {
      EXPECT_EQ(shown.size(), before);
      continue;
    }
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().title, c.shown->title);
    EXPECT_EQ(shown.back().body, c.shown->body);
  }
  // The last case of the table turned notices off. Without a fresh snapshot the call would end
  // before reaching the desktop, and the `notify` fault would not be met.
  w.snapshot->replace(testing::ready_snapshot());
  w.desktop().fault("notify", pd::Fault::once());
  show_spending_notice(w.app(), SpendingPeriod::Day);
  w.idle();
  EXPECT_EQ(log.count("spending notification not shown"), 1u);
}

}  // namespace
}  // namespace quorel::desktop
