// The X connection closed under the program (the session's end): the shell hears of it on the
// loop and the loop ends in order, where GDK alone would end the process at once. A program of its
// own: its display connection does not come back. The desktop's own end follows on the dead
// connection.
#include <gtest/gtest.h>

#include <atomic>

#include "desktop_fixture.hpp"
#include "quorel/testing/captured_log.hpp"
// Last: Xlib's macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace quorel::platform::desktop::testing {
namespace {

TEST(DisplayEnd, AKilledConnectionEndsTheLoopThroughTheRunHandler) {
  quorel::testing::CapturedLog log;
  GtkWorld world;
  ASSERT_TRUE(world.desktop()) << "no display";
  world.builder().invoke_handler(test_commands);
  auto built = world.builder().build(test_context());
  ASSERT_TRUE(built) << built.error().message;
  shell::App app = std::move(*built);
  std::atomic<int> closed{0};
  std::thread driver;
  const int code = app.run([&](shell::AppHandle& a, shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Ready) {
      driver = std::thread([a]() mutable {
        const shell::Window w = open_page(a, "main", "index.html");
        // A key grab held when the connection goes: the desktop's end must not touch it.
        ASSERT_TRUE(a.register_shortcut(*a.parse_shortcut("Ctrl+Alt+T"),
                                        [](shell::AppHandle&, const Shortcut&, KeyState) {}));
        std::optional<std::uint64_t> xid;
        (void)a.post_and_wait([&] {
          (void)w.with_webview([&](WebViewInfo info) { xid = info.native_window; });
        });
        ASSERT_TRUE(xid);
        // What the end of a session does to a client: its connection is closed by the server.
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        XKillClient(other, static_cast<XID>(*xid));
        XSync(other, False);
        XCloseDisplay(other);
      });
    } else if (event.kind == shell::RunEvent::Kind::DisplayClosed) {
      ++closed;
      a.exit(0);
    } else if (event.kind == shell::RunEvent::Kind::ExitRequested && !event.code) {
      event.prevent_exit();
    }
  });
  driver.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(log.count("display: the connection to the X server is gone"), 1u);
}

}  // namespace
}  // namespace quorel::platform::desktop::testing
