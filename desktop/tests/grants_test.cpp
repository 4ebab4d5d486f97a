// The compiled-in grants as the pages meet them: both windows, local and remote pages, through
// the shell's check before any handler runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorel/desktop/app/context.hpp"
#include "shell_fixture.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;

// Pins the compiled-in table itself, without a shell: the number of keys, the order of the entries
// under one key, and local pages as the sole origin. Adding or removing a granted command changes
// the first count.
TEST(Grants, TheTableHasItsKeysAndOrder) {
  const auto authority = command_authority();
  EXPECT_EQ(authority.allowed().size(), 70u);
  const auto& both = authority.allowed().at("get_snapshot");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].window, "bubble");
  EXPECT_EQ(both[1].window, "main");
  for (const auto& [key, entries] : authority.allowed()) {
    for (const auto& e : entries) EXPECT_EQ(e.origin, pd::Origin::Local) << key;
  }
}

TEST(Grants, PagesOfBothWindowsLocalAndRemote) {
  fixture::ShellOnFake w;
  std::vector<std::string> dispatched;
  // Stands in for the application's commands. Whatever passes the check lands in `dispatched` and
  // is answered with success, so the vector shows what got through.
  w.builder.invoke_handler([&](shell::Invocation inv) {
    dispatched.push_back(inv.window_label + " " + inv.command);
    inv.responder.resolve("null");
  });
  ASSERT_TRUE(w.start(create_generated_context(), {}));
  ASSERT_TRUE(w.handle->create_window(pd::WindowOptions{.label = "main"}));
  ASSERT_TRUE(w.handle->create_window(pd::WindowOptions{.label = "bubble"}));

  struct Case {
    std::string window, command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "get_snapshot", true},
      {"bubble", "get_snapshot", true},
      {"main", "open_settings", true},  // never called by the pages, still granted
      {"bubble", "fit_bubble", true},
      {"main", "fit_bubble", false},
      {"main", "bubble_room", false},
      {"bubble", "fit_main", false},
      {"bubble", "app_icon", false},
      {"bubble", "plugin:window|close", false},
      {"bubble", "plugin:window|minimize", false},
      {"main", "plugin:window|minimize", true},
      {"bubble", "plugin:window|start_dragging", true},
      {"bubble", "plugin:event|listen", true},
      {"main", "set_currency", false},
      {"bubble", "set_currency", false},
      {"main", "set_hear_own_translation", false},
      {"main", "set_pill_visible", false},
      {"main", "toggle_translation", false},
      {"bubble", "toggle_translation", false},
      {"main", "get_snapshott", false},
      {"main", "plugin:dialog|open", false},
  };
  // With `remote` set, the expectation turns to refusal for all the cases, granted or not. The
  // refusal has the same words for an ungranted command and for an unknown one such as
  // `get_snapshott`.
  const auto check = [&](bool remote) {
    for (const auto& c : cases) {
      auto reply = w.desktop->invoke(
          c.window, c.command,
          c.command == "plugin:event|listen" ? R"({"event":"engine:event"})" : "{}");
      w.idle();
      const auto r = reply.get();
      const bool allowed = c.allowed && !remote;
      EXPECT_EQ(r.ok, allowed) << c.window << " " << c.command << " remote " << remote;
      if (!allowed) {
        EXPECT_EQ(r.json, "\"Command " + c.command + " not allowed by ACL\"");
      }
    }
  };
  check(false);
  // A copy is needed because the handler goes on appending to `dispatched` through its reference.
  // The second pass is compared with this state.
  const auto from_pages = dispatched;
  // Seven cases are allowed, but the three `plugin:` ones are answered without reaching this
  // handler. That leaves get_snapshot from both windows, open_settings and fit_bubble.
  EXPECT_EQ(from_pages.size(), 4u);  // the four application commands allowed
  w.desktop->set_page_origin("main", pd::Origin::Remote);
  w.desktop->set_page_origin("bubble", pd::Origin::Remote);
  check(true);
  EXPECT_EQ(dispatched, from_pages);  // a remote page reached nothing
}

}  // namespace
}  // namespace quorel::desktop
