// The tray on a desktop with no tray host (openbox alone: the indicator falls back to a status
// icon) and with one, its menu and icon replaced while the indicator works on the old ones.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "bus_stand_ins.hpp"
#include "desktop_fixture.hpp"

namespace quorel::platform::desktop::testing {
namespace {

Image square(std::uint32_t size, std::uint8_t red) {
  Image image{size, size, {}};
  for (std::uint32_t i = 0; i < size * size; ++i)
    image.rgba.insert(image.rgba.end(), {red, 40, 200, 255});
  return image;
}

TrayOptions tray_options() {
  TrayOptions tray;
  tray.id = "quorel-tray-test";
  tray.tooltip = "Quorel";
  tray.icon = square(22, 255);
  tray.menu = {{"show", "Show Quorel", true}, {"quit", "Quit", true}};
  return tray;
}

// Replaces the menu, icon and tooltip a few times, as the program does when translation starts
// and stops; then a round trip through the loop, so that every idle job of the indicator on the
// old menus has run.
void churn(shell::AppHandle& app) {
  for (int round = 0; round < 4; ++round) {
    const std::string n = std::to_string(round);
    ASSERT_TRUE(app.set_tray_menu({{"toggle", "Stop " + n, true},
                                   {"show", "Show Quorel", round % 2 == 0},
                                   {"quit", "Quit", true}}));
    ASSERT_TRUE(app.set_tray_icon(square(22, static_cast<std::uint8_t>(40 * round))));
    ASSERT_TRUE(app.set_tray_tooltip("Quorel " + n));
    ASSERT_TRUE(app.set_tray_item_text("toggle", "Start " + n));
  }
  ASSERT_TRUE(app.post_and_wait([] {}));
}

// Loop thread, from a job: ready once GTK has made the status icon's tray window.
std::future<void> status_icon_made(shell::AppHandle& app) {
  auto made = std::make_shared<std::promise<void>>();
  auto ready = made->get_future();
  (void)app.post_and_wait([made] {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 10,
        [](gpointer data) -> gboolean {
          GList* tops = gtk_window_list_toplevels();
          bool found = false;
          for (GList* l = tops; l != nullptr; l = l->next)
            found = found || g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon") == 0;
          g_list_free(tops);
          if (!found) return G_SOURCE_CONTINUE;
          (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<std::promise<void>>(made),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); });
  });
  return ready;
}

TEST(GtkTray, WithNoTrayHostTheFallbackIconTakesMenuAndIconChanges) {
  std::string why;
  if (!ensure_window_manager(why)) GTEST_SKIP() << why;
  GtkWorld world;
  if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
  world.builder().invoke_handler(&test_commands);
  const int code = world.run(test_context(), [](shell::AppHandle& app) {
    ASSERT_TRUE(app.create_tray(tray_options()));
    auto fallback = status_icon_made(app);
    ASSERT_EQ(fallback.wait_for(kDeadline), std::future_status::ready);
    // The status icon's update walks the theme's search path until it meets the icon folder and
    // reads past the list's end when it is missing (a crash when the memory after it is zero).
    const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/quorel";
    EXPECT_EQ(app.post_and_wait([&folder] {
      gchar** path = nullptr;
      gint count = 0;
      gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
      int found = 0;
      for (gint i = 0; i < count; ++i) found += folder == path[i];
      g_strfreev(path);
      return found;
    }),
              1);
    churn(app);
    // Once the tray is gone, a new one falls back again.
    app.release_before_exit();
    ASSERT_TRUE(app.create_tray(tray_options()));
    churn(app);
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkTray, WithATrayHostTheLastMenuIsTheOneServed) {
  std::string why;
  if (!ensure_window_manager(why)) GTEST_SKIP() << why;
  BusStandIns bus;
  ASSERT_TRUE(bus.ready());
  GtkWorld world;
  if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
  world.builder().invoke_handler(&test_commands);
  world.run(test_context(), [&bus](shell::AppHandle& app) {
    auto picked = std::make_shared<std::promise<std::string>>();
    auto item = picked->get_future();
    app.on_tray_event([picked](shell::AppHandle&, const TrayEvent& e) {
      if (auto* p = std::get_if<tray_event::MenuPicked>(&e)) picked->set_value(p->item_id);
    });
    ASSERT_TRUE(app.create_tray(tray_options()));
    ASSERT_TRUE(bus.wait_until([](const BusStandIns& b) { return !b.tray_items().empty(); }));
    churn(app);
    auto menu = bus.read_menu();
    ASSERT_EQ(menu.wait_for(kDeadline), std::future_status::ready);
    std::vector<std::pair<std::string, bool>> entries;
    for (const MenuEntry& e : menu.get()) entries.emplace_back(e.label, e.enabled);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                           {"Start 3", true}, {"Show Quorel", false}, {"Quit", true}}));
    auto clicked = bus.click_menu_entry("Start 3");
    ASSERT_EQ(clicked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(clicked.get());
    ASSERT_EQ(item.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(item.get(), "toggle");
  });
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
