// The tray over the fake desktop: its texts in both languages, a rebuild only when the language or
// the on/off state changed, the clicks and the menu's items.

#include "quorel/desktop/shell/tray.hpp"

#include <gtest/gtest.h>

#include "quorel/desktop/shell/bubble_window.hpp"
#include "quorel/desktop/shell/tray_menu.hpp"
#include "quorel/desktop/shell/window.hpp"
#include "quorel/testing/captured_log.hpp"
#include "windows_world.hpp"

namespace quorel::desktop {
namespace {

using testing::WindowsWorld;
namespace pd = platform::desktop;

// Flattens the menu to "id=text" lines, with "---" for a separator, so that order, ids and words
// are compared at once.
std::vector<std::string> texts(const pd::FakeTray& tray) {
  std::vector<std::string> out;
  for (const auto& item : tray.options.menu) {
    out.push_back(item.separator ? "---" : item.id + "=" + item.text);
  }
  return out;
}

// Four pixels of four bytes each, in the order red, green, blue, alpha.
pd::Image red_square() {
  pd::Image image{2, 2, {}};
  for (int i = 0; i < 4; ++i) image.rgba.insert(image.rgba.end(), {255, 0, 0, 255});
  return image;
}

struct TrayFixture : ::testing::Test {
  world::TempFolder folder;
  quorel::testing::CapturedLog log;
  WindowsWorld w{folder.path};
  std::optional<pd::Image> icon = red_square();  // the application's own

  void start(std::optional<std::string> ui_language, bool on) {
    // The icon and the snapshot must be in place before the start, since install_tray reads them
    // on the loop. A test that changes the icon or the system's languages does so before calling
    // this.
    w.default_window_icon = icon;
    auto s = testing::ready_snapshot();
    s.settings.ui_language = std::move(ui_language);
    s.translation_enabled = on;
    w.snapshot->replace(std::move(s));
    w.start([](shell::AppHandle& app) { ASSERT_TRUE(install_tray(app)); });
  }
  // Replaces the whole snapshot by an edited copy, asks for a refresh and waits until the loop has
  // nothing left to do, so the caller can check the result at once. The edit is a plain function
  // pointer, so the lambdas given here cannot capture.
  void change(void (*edit)(core::EngineSnapshot&)) {
    auto s = w.snapshot->clone();
    edit(s);
    w.snapshot->replace(std::move(s));
    refresh_tray_menu(w.app());
    w.idle();
  }
};

TEST_F(TrayFixture, FrenchWithTranslationOn) {
  start("fr-CA", true);
  const auto tray = w.desktop().tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->options.id, "main");
  EXPECT_EQ(tray->options.tooltip, "Quorel");
  EXPECT_FALSE(tray->options.menu_on_left_click);
  EXPECT_EQ(tray->options.icon, red_square());
  // The toggle keeps one id in both states and changes its words only; with translation on it
  // offers to stop.
  EXPECT_EQ(texts(*tray),
            (std::vector<std::string>{"open=Ouvrir Quorel", "toggle=Arrêter la traduction",
                                      "settings=Réglages", "---", "quit=Quitter"}));
  // The refresh at the end of the installation found nothing to change.
  EXPECT_EQ(w.desktop().count_calls("set_menu_item_text"), 0u);
}

TEST_F(TrayFixture, TheSystemLanguageServesWhenNoneIsSet) {
  w.desktop().set_ui_languages({"fr-FR", "en-US"});
  icon.reset();
  start(std::nullopt, false);
  EXPECT_EQ(texts(*w.desktop().tray())[1], "toggle=Démarrer la traduction");
  // An application without an icon of its own makes a tray icon without one.
  EXPECT_FALSE(w.desktop().tray()->options.icon);
}

TEST_F(TrayFixture, TurningOnRewordsTheToggleAndAnUnrelatedSettingSetsNothing) {
  start("en", false);
  EXPECT_EQ(texts(*w.desktop().tray())[1], "toggle=Start translating");
  change([](core::EngineSnapshot& s) { s.settings.theme = core::Theme::Dark; });
  // The theme is not part of what the tray remembers, so the refresh ends before any call to the
  // desktop.
  EXPECT_EQ(w.desktop().count_calls("set_menu_item_text"), 0u);
  EXPECT_EQ(w.desktop().count_calls("set_tray_tooltip"), 0u);

  change([](core::EngineSnapshot& s) { s.translation_enabled = true; });
  EXPECT_EQ(texts(*w.desktop().tray())[1], "toggle=Stop translating");
  std::vector<std::string> order;
  for (const auto& c : w.desktop().calls()) {
    if (c.starts_with("set_menu_item_text") || c.starts_with("set_tray_tooltip")) {
      order.push_back(c);
    }
  }
  // A rebuild sets all four items and then the tooltip, though the words of the toggle alone have
  // changed.
  EXPECT_EQ(order,
            (std::vector<std::string>{"set_menu_item_text open", "set_menu_item_text toggle",
                                      "set_menu_item_text settings", "set_menu_item_text quit",
                                      "set_tray_tooltip Quorel"}));

  // The language switch rewords everything; the same bytes again change nothing.
  change([](core::EngineSnapshot& s) { s.settings.ui_language = "fr"; });
  EXPECT_EQ(texts(*w.desktop().tray())[0], "open=Ouvrir Quorel");
  // The calls add up over the test, so the earlier rebuilds have to be forgotten before counting.
  w.desktop().clear_calls();
  change([](core::EngineSnapshot& s) { s.settings.ui_language = "fr"; });
  EXPECT_EQ(w.desktop().count_calls("set_menu_item_text"), 0u);
}

TEST_F(TrayFixture, AFailedRebuildStopsAtTheFailureAndIsTriedAgain) {
  start("en", false);
  // The second item set is the toggle, so "open" goes through and the rebuild stops there, before
  // the tooltip.
  w.desktop().fault("set_menu_item_text", pd::Fault::at(2));
  change([](core::EngineSnapshot& s) { s.translation_enabled = true; });
  EXPECT_EQ(log.count("tray menu not updated"), 1u);
  EXPECT_EQ(w.desktop().count_calls("set_menu_item_text"), 2u);
  EXPECT_EQ(w.desktop().count_calls("set_tray_tooltip"), 0u);
  // Nothing changed since, but the remembered state is still the old one.
  change([](core::EngineSnapshot&) {});
  // The language and the on/off state are remembered after a complete rebuild only. An edit that
  // changes nothing therefore still finds a difference and does the work again.
  EXPECT_EQ(texts(*w.desktop().tray())[1], "toggle=Stop translating");
  EXPECT_EQ(log.count("tray menu not updated"), 1u);
}

TEST_F(TrayFixture, ALeftReleaseShowsTheMainWindowInPlaceOfTheBubble) {
  start("en", false);
  w.on_loop([&] { (void)open_bubble_window(w.app()); });
  // A press, a right release and a double click must all do nothing; the left release further down
  // is the one that counts.
  w.desktop().click_tray({pd::MouseButton::Left, pd::ButtonState::Down, {}});
  w.desktop().click_tray({pd::MouseButton::Right, pd::ButtonState::Up, {}});
  w.desktop().double_click_tray({pd::MouseButton::Left, {}});
  // Waits until the loop has handled the three events; without it the check could pass merely
  // because nothing had run yet.
  w.idle();
  EXPECT_FALSE(w.window("main"));
  w.desktop().click_tray({pd::MouseButton::Left, pd::ButtonState::Up, {}});
  w.idle();
  EXPECT_TRUE(w.window("main"));
  EXPECT_FALSE(w.window("bubble"));
}

TEST_F(TrayFixture, TheMenuItems) {
  start("en", false);
  w.on_loop([&] { (void)open_bubble_window(w.app()); });
  w.desktop().pick_tray_item("settings");
  w.idle();
  ASSERT_TRUE(w.window("main"));
  EXPECT_FALSE(w.window("bubble"));
  // The wish stays here until the page takes it, since a window that has just opened has no
  // listener yet.
  EXPECT_EQ(w.settings_requests->section.get(), "menu");
  // A main page already listening is told at once.
  (void)w.settings_requests->section.take();
  w.listen("main", "settings:section");
  w.desktop().pick_tray_item("settings");
  w.idle();
  EXPECT_EQ(w.settings_requests->section.get(), "menu");
  // The event carries no section: it tells the page to come and read the pending one.
  EXPECT_EQ(w.desktop().page_events("main"),
            (std::vector<pd::PageEvent>{{"settings:section", "null"}}));

  // An id that the menu does not know is ignored.
  w.desktop().pick_tray_item("nothing");
  w.on_loop([&] { (void)open_bubble_window(w.app()); });
  w.desktop().pick_tray_item("open");
  w.idle();
  EXPECT_FALSE(w.window("bubble"));

  // A start asked from the tray goes to the engine.
  (void)w.sent();
  w.desktop().pick_tray_item("toggle");
  w.idle();
  EXPECT_EQ(w.sent(),
            std::vector<std::uint8_t>{testing::tag_of<core::EngineCommand::ToggleTranslation>()});

  // Quitting ends the loop, so this must be the last item picked; join then returns the exit code.
  w.desktop().pick_tray_item("quit");
  EXPECT_EQ(w.world.join(), 0);
  EXPECT_EQ(log.count("quit requested from the tray"), 1u);
}

TEST_F(TrayFixture, AnIconThatCannotBeMadeFailsTheInstallation) {
  w.desktop().fault("create_tray", pd::Fault::once("no tray here"));
  // The outer optional shows that the start callback ran at all, the inner value what the
  // installation answered. The fixture's start() cannot serve here, as it asserts success.
  std::optional<std::expected<void, std::string>> installed;
  w.start([&](shell::AppHandle& app) { installed = install_tray(app); });
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, std::unexpected(std::string("no tray here")));
  // No menu state may remain after a failure, as there is no tray for it to refresh.
  EXPECT_FALSE(w.app().state<TrayMenu>());
}

}  // namespace
}  // namespace quorel::desktop
