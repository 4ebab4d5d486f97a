// The desktop's companions for real: the tray registered with a StatusNotifierWatcher and its menu
// clicked over dbusmenu, a global shortcut pressed through XTest and one held by another client,
// notifications, the opener and the file manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "bus_stand_ins.hpp"
#include "desktop_fixture.hpp"

// After gtest: Xlib defines None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorel::platform::desktop::testing {
namespace {

namespace fs = std::filesystem;

class GtkCompanions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!ensure_window_manager(why)) GTEST_SKIP() << why;
    if (!world.desktop()) GTEST_SKIP() << "GTK could not open the display";
    ASSERT_TRUE(bus.ready()) << "the stand-ins did not get their names on the session bus";
    world.builder().invoke_handler(&test_commands);
  }
  BusStandIns bus;
  GtkWorld world;
};

// Opaque RGBA, four bytes a pixel, row after row: square(22, 255) holds 484 pixels, so 1936 bytes.
Image square(std::uint32_t size, std::uint8_t red) {
  Image image{size, size, {}};
  for (std::uint32_t i = 0; i < size * size; ++i)
    image.rgba.insert(image.rgba.end(), {red, 40, 200, 255});
  return image;
}

TEST_F(GtkCompanions, TheTrayRegistersAndAMenuClickArrives) {
  world.run(test_context(), [this](shell::AppHandle& app) {
    // A promise can only be moved; the shared_ptr keeps the handler copyable and the promise alive
    // as long as the handler.
    auto picked = std::make_shared<std::promise<std::string>>();
    auto item = picked->get_future();
    app.on_tray_event([picked](shell::AppHandle&, const TrayEvent& e) {
      // Other tray events are passed over. set_value throws when called twice, so this test may
      // click one entry only.
      if (auto* p = std::get_if<tray_event::MenuPicked>(&e)) picked->set_value(p->item_id);
    });
    TrayOptions tray;
    tray.id = "quorel-test";
    tray.tooltip = "Quorel";
    tray.icon = square(22, 255);
    // Pause is disabled, so that the menu read back shows the enabled flag as well as the labels.
    tray.menu = {{"show", "Show Quorel", true}, {"pause", "Pause", false}, {"quit", "Quit", true}};
    ASSERT_TRUE(app.create_tray(tray));
    ASSERT_TRUE(bus.wait_until([](const BusStandIns& b) { return !b.tray_items().empty(); }));

    // The icon reaches the host as a file in our runtime folder.
    const fs::path runtime = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "quorel";
    // Each comparison adds 0 or 1. The count must be exact: a PNG left by another tray in this
    // folder would fail the test.
    std::size_t pngs = 0;
    for (const auto& f : fs::directory_iterator(runtime)) pngs += f.path().extension() == ".png";
    EXPECT_EQ(pngs, 1u);

    // Every future is waited for up to the deadline before get(), which would otherwise block for
    // ever when no answer comes.
    auto menu = bus.read_menu();
    ASSERT_EQ(menu.wait_for(kDeadline), std::future_status::ready);
    std::vector<std::pair<std::string, bool>> entries;
    for (const MenuEntry& e : menu.get()) entries.emplace_back(e.label, e.enabled);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                           {"Show Quorel", true}, {"Pause", false}, {"Quit", true}}));

    // Renamed before the click and read back after it: the item keeps its id and its first place,
    // only the label changes.
    ASSERT_TRUE(app.set_tray_item_text("show", "Hide Quorel"));
    auto clicked = bus.click_menu_entry("Quit");
    ASSERT_EQ(clicked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(clicked.get());
    // The answer to the click and the event in the app are two separate results. The event carries
    // the item's id, "quit", not the label "Quit" that was clicked.
    ASSERT_EQ(item.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(item.get(), "quit");
    auto renamed = bus.read_menu();
    ASSERT_EQ(renamed.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(renamed.get().at(0).label, "Hide Quorel");
  });
}

// Presses and releases the keys through XTest on a connection of the test's own.
void press(Display* display, std::initializer_list<KeySym> keys) {
  // Keys go down in the order given and come up in reverse: for Ctrl, Alt, T, the T is pressed and
  // released while both modifiers are held. XTest takes keycodes, so each keysym is looked up in
  // the current keyboard mapping.
  for (KeySym k : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
  }
  // Xlib buffers requests; without the flush the key events could stay in this client while the
  // caller waits for their effect.
  XFlush(display);
}

TEST_F(GtkCompanions, TheShortcutFiresOnAKeyPressAndAHeldOneIsRefused) {
  // A connection of its own, since the X server refuses a key grab only when a different client
  // already holds it.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // Another client holds Ctrl+Alt+Y.
  XGrabKey(other, XKeysymToKeycode(other, XK_y), ControlMask | Mod1Mask, DefaultRootWindow(other),
           False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  world.run(test_context(), [other](shell::AppHandle& app) {
    auto shortcut = app.parse_shortcut("Ctrl+Alt+T");
    ASSERT_TRUE(shortcut);
    auto pressed = std::make_shared<std::promise<void>>();
    auto fired = pressed->get_future();
    // Key repeat can report Pressed more than once, and a second set_value would throw; call_once
    // lets the first one through.
    auto once = std::make_shared<std::once_flag>();
    ASSERT_TRUE(app.register_shortcut(
        *shortcut, [pressed, once](shell::AppHandle&, const Shortcut&, KeyState s) {
          if (s == KeyState::Pressed) std::call_once(*once, [&] { pressed->set_value(); });
        }));
    press(other, {XK_Control_L, XK_Alt_L, XK_t});
    EXPECT_EQ(fired.wait_for(kDeadline), std::future_status::ready);

    auto held = app.register_shortcut(*app.parse_shortcut("Ctrl+Alt+Y"),
                                      [](shell::AppHandle&, const Shortcut&, KeyState) {});
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, ShortcutError::Kind::Taken);

    // Once unregistered, the key is free for another client.
    ASSERT_TRUE(app.unregister_shortcut(*shortcut));
  });
  // Closing the connection drops its grab, so it stays open until the app has finished and
  // Ctrl+Alt+Y is taken throughout.
  XCloseDisplay(other);
}

TEST_F(GtkCompanions, ANotificationReachesTheNotificationService) {
  world.run(test_context(), [this](shell::AppHandle& app) {
    // The percent sign, apostrophe and quotes would come out changed if the text were formatted or
    // escaped on its way.
    ASSERT_TRUE(app.notify({"Spending alert", "You have used 80 % of today's cap \"today\"."}));
    ASSERT_TRUE(bus.wait_until([](const BusStandIns& b) { return !b.notifications().empty(); }));
    const ShownNotification n = bus.notifications().at(0);
    EXPECT_EQ(n.summary, "Spending alert");
    EXPECT_EQ(n.body, "You have used 80 % of today's cap \"today\".");
    EXPECT_EQ(n.app_name, "Quorel");
  });
}

// Reads one line from a FIFO that a helper program writes, waiting up to the deadline.
std::string read_line(const fs::path& fifo) {
  // Without O_NONBLOCK, open would block until a writer opens the FIFO, and the deadline below
  // would never be looked at.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "cannot open";
  std::string line;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // One second at most per poll, so that the loop comes back to check the deadline even when
    // nobody writes.
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[512];
    // A line may arrive in several pieces. A read of 0 bytes only means that no writer is
    // connected now, so the loop goes on.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Without a newline, find gives npos and substr returns whatever came before the deadline, so
  // the caller's comparison shows the partial text.
  return line.substr(0, line.find('\n'));
}

TEST_F(GtkCompanions, TheOpenerUsesTheDefaultBrowserAndTheFileManager) {
  // A default browser of our own: a desktop file whose program writes the address it got.
  const fs::path home = std::getenv("HOME");
  const fs::path fifo = home / "opened";
  // mkfifo fails when the path exists, so the home folder must not hold one from an earlier run.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(home / ".local/share/applications");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // app looks for it. In Exec, the word sh after the script becomes $0 and the address put in for
  // %u becomes $1, which echo writes to the FIFO.
  std::ofstream(home / ".local/share/applications/test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\n"
      << "Exec=sh -c 'echo \"$1\" > " << fifo.string() << "' sh %u\n"
      << "MimeType=x-scheme-handler/https;\n";
  std::ofstream(home / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
  // The space in the name is deliberate: the file manager must get it as %20 in the file address.
  const fs::path recording = home / "Documents" / "call 1.wav";
  fs::create_directories(recording.parent_path());
  std::ofstream(recording) << "RIFF";

  world.run(test_context(), [&](shell::AppHandle& app) {
    // The reader runs on its own thread because the browser's shell blocks on opening the FIFO
    // until somebody reads it.
    auto opening = std::async(std::launch::async, [&] { return read_line(fifo); });
    ASSERT_TRUE(app.open_url("https://example.com/key?lang=fr"));
    EXPECT_EQ(opening.get(), "https://example.com/key?lang=fr");

    ASSERT_TRUE(app.reveal_path(recording));
    ASSERT_TRUE(bus.wait_until([](const BusStandIns& b) { return !b.revealed().empty(); }));
    EXPECT_EQ(
        bus.revealed().at(0),
        std::vector<std::string>{"file://" + recording.parent_path().string() + "/call%201.wav"});
  });
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
