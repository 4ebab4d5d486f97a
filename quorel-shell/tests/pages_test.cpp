// What pages reach: the grant check before every call, the shell's own commands, events to the
// listening windows, channels, and answers that come exactly once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorel/shell/testing/shell_world.hpp"

namespace quorel::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ShellWorld;
using testing::window_options;

// Waits for the world to go idle between the invoke and the get, so a test can look at recorded
// calls, page events and window state as soon as this returns. A refusal comes back as an ordinary
// reply with `ok` false and the reason in `json`.
pd::PageReply call(ShellWorld& w, const std::string& label, std::string command,
                   std::string args = "{}") {
  auto reply = w.desktop->invoke(label, std::move(command), std::move(args));
  w.idle();
  return reply.get();
}

TEST(GlobMatch, Patterns) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // The pattern has to cover the whole text and case counts: "main" refuses both "Main" and
  // "mainx". A star may stand for nothing, so "*" matches the empty text, while "?" takes the one
  // "u" in "bubble".
  const Case cases[] = {
      {"main", "main", true}, {"main", "Main", false},  {"main", "mainx", false},
      {"ma*", "main", true},  {"*", "", true},          {"b?bble", "bubble", true},
      {"*e", "bubble", true}, {"*x*", "bubble", false}, {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
  }
}

TEST(GrantCheck, AWindowPatternNamesTheCallingWindowNeverItsWebView) {
  CommandAuthority authority;
  authority.allow("fit_main", GrantEntry{"main"});
  struct Case {
    std::string_view window, webview;
    bool allowed;
  };
  // The grant names only "main", so the first two rows pass whatever the web view is called. The
  // third row fails although its web view is "main", because the window is "bubble".
  const Case cases[] = {
      {"main", "main", true},
      {"main", "bubble", true},
      {"bubble", "main", false},
      {"bubble", "bubble", false},
  };
  for (const auto& c : cases) {
    // `check` gives back a refusal, so an empty result means the call is allowed; hence the
    // negation.
    EXPECT_EQ(!authority.check("fit_main", c.window, c.webview, pd::Origin::Local), c.allowed)
        << c.window << " " << c.webview;
  }
}

// Starts a shell with two windows, "main" and "bubble", that hold different grants. One handler
// answers the commands that are not the shell's own.
class PageCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    Context c;
    c.identifier = "com.example.quorel-tests";
    c.authority.allow("get_snapshot", GrantEntry{"bubble"});
    c.authority.allow("get_snapshot", GrantEntry{"main"});
    c.authority.allow("fit_main", GrantEntry{"main"});
    c.authority.allow("drop_it", GrantEntry{"main"});
    c.authority.allow("stream", GrantEntry{"main"});
    // "plugin:nothing|here" is granted on purpose: it has to pass the grant check for a test to
    // see the separate answer for an unknown plugin.
    for (const char* k : {"plugin:event|listen", "plugin:event|unlisten",
                          "plugin:window|start_dragging", "plugin:nothing|here"}) {
      c.authority.allow(k, GrantEntry{"bubble"});
      c.authority.allow(k, GrantEntry{"main"});
    }
    // Granted to "main" alone, which is what makes a close asked for by "bubble" a refusal.
    c.authority.allow("plugin:window|close", GrantEntry{"main"});
    c.authority.allow("plugin:window|minimize", GrantEntry{"main"});
    w.builder.invoke_handler([this](Invocation inv) {
      // Recorded before any branch, so a command missing from `calls` never reached the handler.
      calls.push_back(inv.command + " from " + inv.window_label);
      if (inv.command == "drop_it") return;  // the responder goes unanswered
      if (inv.command == "stream") {
        auto ch = inv.channel(R"({"__quorelChannel":9})");
        // A failed assertion here leaves only the lambda, so the responder would go unanswered and
        // the caller would see a rejection as well.
        ASSERT_TRUE(ch);
        ch->send("null");
        ch->send("\"second\"");
      }
      // Answers are JSON text, passed on as written; a string therefore carries its own quotes, as
      // the next line shows.
      inv.responder.resolve(R"({"ok":true})");
      inv.responder.resolve("\"twice\"");  // a second answer goes nowhere
    });
    ASSERT_TRUE(w.start(std::move(c)));
    ASSERT_TRUE(w.h().create_window(window_options("main")));
    ASSERT_TRUE(w.h().create_window(window_options("bubble", "index.html?view=bubble")));
  }

  ShellWorld w;
  std::vector<std::string> calls;
};

TEST_F(PageCalls, TheGrantCheckComesFirstAndRefusesWithTheAclText) {
  struct Case {
    std::string window, command;
    bool ok;
    std::string json;
  };
  // "set_currency" and the misspelt "get_snapshto" have no grant and get the same kind of text, so
  // a page cannot tell an ungranted command from one that does not exist.
  const Case cases[] = {
      {"main", "get_snapshot", true, R"({"ok":true})"},
      {"bubble", "get_snapshot", true, R"({"ok":true})"},
      {"bubble", "fit_main", false, R"("Command fit_main not allowed by ACL")"},
      {"main", "set_currency", false, R"("Command set_currency not allowed by ACL")"},
      {"main", "get_snapshto", false, R"("Command get_snapshto not allowed by ACL")"},
      {"bubble", "plugin:window|close", false,
       R"("Command plugin:window|close not allowed by ACL")"},
      {"main", "plugin:nothing|here", false, R"("plugin nothing not found")"},
  };
  for (const auto& c : cases) {
    const auto r = call(w, c.window, c.command);
    EXPECT_EQ(r.ok, c.ok) << c.window << " " << c.command;
    EXPECT_EQ(r.json, c.json) << c.window << " " << c.command;
  }
  // Of the seven calls only the two granted snapshots show up: refused commands and plugin
  // commands never come to the handler.
  EXPECT_THAT(calls, ElementsAre("get_snapshot from main", "get_snapshot from bubble"));
}

TEST_F(PageCalls, ARemotePageMayCallNothing) {
  // The grants for "main" stay as they were; only the origin changes, and that alone turns both
  // calls into refusals.
  w.desktop->set_page_origin("main", pd::Origin::Remote);
  EXPECT_EQ(call(w, "main", "get_snapshot").json, R"("Command get_snapshot not allowed by ACL")");
  EXPECT_EQ(call(w, "main", "plugin:event|listen", R"({"event":"engine:event"})").json,
            R"("Command plugin:event|listen not allowed by ACL")");
  EXPECT_THAT(calls, IsEmpty());
}

TEST_F(PageCalls, ACallDroppedUnansweredIsRejectedOnce) {
  // The handler returns without touching the responder, so the rejection comes from the responder
  // being let go. Without it the page would wait for ever.
  const auto r = call(w, "main", "drop_it");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"("the command was dropped without an answer")");
}

TEST_F(PageCalls, EventsReachOnlyTheWindowsThatListen) {
  // The reply's JSON is the listener's id, which the unlisten call below needs.
  const auto id = call(w, "main", "plugin:event|listen", R"({"event":"engine:event"})");
  ASSERT_TRUE(id.ok);
  ASSERT_TRUE(call(w, "bubble", "plugin:event|listen", R"({"event":"engine:levels"})").ok);
  ASSERT_TRUE(w.h().emit("engine:event", R"({"kind":"x"})"));
  ASSERT_TRUE(w.h().emit("engine:levels", "[1,2,3,4]"));
  ASSERT_TRUE(w.h().emit_to("main", "engine:levels", "[0]"));  // main does not listen to it
  w.idle();
  EXPECT_THAT(w.desktop->page_events("main"),
              ElementsAre(pd::PageEvent{"engine:event", R"({"kind":"x"})"}));
  EXPECT_THAT(w.desktop->page_events("bubble"),
              ElementsAre(pd::PageEvent{"engine:levels", "[1,2,3,4]"}));

  // The id is spliced in as raw JSON: an id of 7 would give {"event":"engine:event","eventId":7}.
  ASSERT_TRUE(call(w, "main", "plugin:event|unlisten",
                   R"({"event":"engine:event","eventId":)" + id.json + "}")
                  .ok);
  ASSERT_TRUE(w.h().emit("engine:event", "null"));
  w.idle();
  // The page's event list still holds the first event, so a size of 1 means that the emit after
  // unlisten added nothing.
  EXPECT_EQ(w.desktop->page_events("main").size(), 1u);
  EXPECT_FALSE(w.h().emit("bad name!", "null"));
}

TEST_F(PageCalls, ThePagesCloseGoesThroughCloseRequestedAndDragAndMinimiseReachTheWindow) {
  auto main = w.h().window("main");
  ASSERT_TRUE(main);
  int close_requests = 0;
  main->on_event([&](Window&, WindowEvent& e) {
    if (std::holds_alternative<pd::window_event::CloseRequested>(e.event)) {
      ++close_requests;
      // Keeps the window open, which the checks on "main" further down depend on.
      e.prevent_close();
    }
  });
  // The call succeeds even though the close is prevented: the reply says that the request was
  // made, not that the window has gone.
  EXPECT_TRUE(call(w, "main", "plugin:window|close").ok);
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(w.desktop->window("main").has_value());
  EXPECT_TRUE(call(w, "bubble", "plugin:window|start_dragging").ok);
  EXPECT_TRUE(call(w, "main", "plugin:window|minimize").ok);
  EXPECT_EQ(w.desktop->window("bubble")->drags, 1u);
  EXPECT_TRUE(w.desktop->window("main")->minimized);
}

TEST_F(PageCalls, AChannelDeliversItsMessagesInOrder) {
  EXPECT_TRUE(call(w, "main", "stream").ok);
  // 9 is the channel id the handler takes from its "__quorelChannel" text; the two must stay the
  // same.
  EXPECT_THAT(w.desktop->channel_messages("main", 9), ElementsAre("null", "\"second\""));
}

}  // namespace
}  // namespace quorel::shell
