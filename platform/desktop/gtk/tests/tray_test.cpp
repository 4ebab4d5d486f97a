// The tray on a desktop with no tray host (openbox alone: the indicator falls back to a status
// icon) and with one, its menu and icon replaced while the indicator works on the old ones.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <cstdlib>
#include <mutex>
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
  tray.menu = {{"show", "Show Quorel", true}, {.separator = true}, {"quit", "Quit", true}};
  return tray;
}

// The tray's events, as the loop thread got them.
struct TrayEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TrayEvent> seen;

  void listen(shell::AppHandle& app) {
    app.on_tray_event([this](shell::AppHandle&, const TrayEvent& e) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(e);
      }
      changed.notify_all();
    });
  }
  std::vector<TrayEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kDeadline, [&] { return seen.size() >= count; });
    return seen;
  }
};

// The status icon's signals as emitted: "activate" is the one the indicator pops its menu on,
// "popup-menu" the right button's.
std::map<std::string, std::atomic<int>> g_emitted;
int emitted(const std::string& signal) { return g_emitted[signal].load(); }

// Loop thread.
void count_emissions(const char* signal) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const guint id = g_signal_lookup(signal, GTK_TYPE_STATUS_ICON);
  G_GNUC_END_IGNORE_DEPRECATIONS
  (void)g_emitted[signal];
  g_signal_add_emission_hook(
      id, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        ++g_emitted[static_cast<const char*>(data)];
        return TRUE;
      },
      const_cast<char*>(signal), nullptr);
}

// Loop thread: a button event on the status icon's tray window, as the X server would send it.
void press_tray_icon(GdkEventType type, guint button) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon") != 0) continue;
    GtkWidget* icon = GTK_WIDGET(l->data);
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(icon)));
    event->button.button = button;
    event->button.x_root = 12;
    event->button.y_root = 34;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(
                                    gdk_display_get_default())));
    gtk_widget_event(icon, event);
    gdk_event_free(event);
  }
  g_list_free(tops);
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
    // A left click reaches us, press and release, and opens no menu; the right button still
    // opens it.
    TrayEvents events;
    events.listen(app);
    ASSERT_TRUE(app.post_and_wait([] {
      count_emissions("activate");
      count_emissions("popup-menu");
      press_tray_icon(GDK_BUTTON_PRESS, 1);
      press_tray_icon(GDK_BUTTON_RELEASE, 1);
    }));
    const auto seen = events.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<tray_event::Click>(seen[0]).state, ButtonState::Down);
    const auto up = std::get<tray_event::Click>(seen[1]);
    EXPECT_EQ(up.button, MouseButton::Left);
    EXPECT_EQ(up.state, ButtonState::Up);
    EXPECT_EQ(up.position, (Position{12, 34}));
    EXPECT_EQ(emitted("activate"), 0);
    ASSERT_TRUE(app.post_and_wait([] { press_tray_icon(GDK_BUTTON_PRESS, 3); }));
    EXPECT_EQ(emitted("popup-menu"), 1);
    churn(app);
    // Once the tray is gone, a new one falls back again.
    app.release_before_exit();
    ASSERT_TRUE(app.create_tray(tray_options()));
    churn(app);
  });
  EXPECT_EQ(code, 0);
}

// A tray host on the bus and the test's tray registered with it; `body` runs on the loop thread.
void with_tray_host(
    const std::function<void(shell::AppHandle&, BusStandIns&, TrayEvents&)>& body) {
  std::string why;
  if (!ensure_window_manager(why)) GTEST_SKIP() << why;
  BusStandIns bus;
  ASSERT_TRUE(bus.ready());
  GtkWorld world;
  if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
  world.builder().invoke_handler(&test_commands);
  world.run(test_context(), [&bus, &body](shell::AppHandle& app) {
    TrayEvents events;
    events.listen(app);
    ASSERT_TRUE(app.create_tray(tray_options()));
    ASSERT_TRUE(bus.wait_until([](const BusStandIns& b) { return !b.tray_items().empty(); }));
    body(app, bus, events);
  });
}

TEST(GtkTray, WithATrayHostTheLastMenuIsTheOneServed) {
  with_tray_host([](shell::AppHandle& app, BusStandIns& bus, TrayEvents& events) {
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
    const auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::get<tray_event::MenuPicked>(seen[0]).item_id, "toggle");
  });
}

TEST(GtkTray, WithATrayHostTheItemShowsItsIconAndSeparatorAndTakesActivate) {
  with_tray_host([](shell::AppHandle&, BusStandIns& bus, TrayEvents& events) {
    // The host finds the icon by its name in the theme path the item gives.
    auto read = bus.read_item_properties();
    ASSERT_EQ(read.wait_for(kDeadline), std::future_status::ready);
    auto properties = read.get();
    EXPECT_EQ(properties["Title"], "Quorel");
    ASSERT_FALSE(properties["IconName"].empty());
    const std::string file = properties["IconThemePath"] + "/" + properties["IconName"] + ".png";
    GdkPixbuf* shown = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    ASSERT_NE(shown, nullptr) << file;
    EXPECT_EQ(gdk_pixbuf_get_width(shown), 22);
    EXPECT_EQ(gdk_pixbuf_get_pixels(shown)[0], 255);
    g_object_unref(shown);

    auto menu = bus.read_menu();
    ASSERT_EQ(menu.wait_for(kDeadline), std::future_status::ready);
    std::vector<std::string> entries;
    for (const MenuEntry& e : menu.get()) entries.push_back(e.type.empty() ? e.label : e.type);
    EXPECT_EQ(entries, (std::vector<std::string>{"Show Quorel", "separator", "Quit"}));

    auto activated = bus.activate_item(40, 2);
    ASSERT_EQ(activated.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(activated.get(), "");
    const auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    const auto* click = std::get_if<tray_event::Click>(&seen[0]);
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->button, MouseButton::Left);
    EXPECT_EQ(click->state, ButtonState::Up);
    EXPECT_EQ(click->position, (Position{40, 2}));
  });
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
