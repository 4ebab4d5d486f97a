// The window, page and shortcut commands as the pages call them, and the sink's follow-ups as
// the program wires them.

#include <gtest/gtest.h>

#include "command_world.hpp"
#include "quorel/desktop/commands/ui_sink.hpp"
#include "quorel/desktop/shell/outside_toggle.hpp"
#include "quorel/desktop/shell/start_refusals.hpp"
#include "quorel/desktop/shell/toggle_shortcut/service.hpp"
#include "quorel/desktop/shell/toggle_shortcut/windows_keys.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;
using testing::code;
using testing::ok;

// Runs the page commands against a fake desktop and compares each reply, as JSON text or as an
// error code, with what the desktop then holds. The fixture shares its requests, refusals and
// clock with the shell under test, so a test can plant state directly and read it back through a
// command. Those three are declared before `w` because the lambda given to it reads them. A call
// names the window it comes from, since the fits and the bubble's replacement depend on the
// caller. Work that an event raises runs on the loop, so a test that sends events waits for idle
// before it looks.
class WindowCommands : public ::testing::Test {
 protected:
  std::shared_ptr<SettingsRequests> requests = std::make_shared<SettingsRequests>();
  std::shared_ptr<StartRefusals> refusals = std::make_shared<StartRefusals>();
  std::shared_ptr<quorel::testing::FakeClock> clock =
      std::make_shared<quorel::testing::FakeClock>();
  testing::CommandWorld w{[this](shell::Builder& b) {
    b.manage(requests).manage(refusals).manage(std::make_shared<RefusalClock>(RefusalClock{clock}));
  }};
};

TEST_F(WindowCommands, SettingsSectionsAreCheckedRecordedAndTakenOnce) {
  // A refused section records nothing, so the take that follows still answers null.
  EXPECT_EQ(w.call("main", "open_settings", R"({"section":"Audio"})"), code("invalid_argument"));
  EXPECT_EQ(w.call("main", "take_settings_section"), ok("null"));
  struct Row {
    const char* args;
    const char* taken;
  };
  // A null section and a missing key both come back as "menu", while a named section comes back as
  // it was sent.
  for (const Row& r : std::vector<Row>{{R"({"section":null})", R"("menu")"},
                                       {"{}", R"("menu")"},
                                       {R"({"section":"tryVoice"})", R"("tryVoice")"}}) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(w.call("main", "open_settings", r.args), ok("null"));
    EXPECT_EQ(w.call("main", "take_settings_section"), ok(r.taken));
    // The first take empties the record, so a page that asks twice is not sent to the same section
    // again.
    EXPECT_EQ(w.call("main", "take_settings_section"), ok("null"));
  }
  EXPECT_TRUE(w.world.desktop->window("main").has_value());
  EXPECT_FALSE(w.world.desktop->window("bubble").has_value());  // the main window replaced it
}

TEST_F(WindowCommands, StartRefusalIsTakenOnce) {
  EXPECT_EQ(w.call("main", "take_start_refusal"), ok("null"));
  // The code goes straight into the shared state, without an engine or a sink, so only the taking
  // is tested here: null before, the code once, then null.
  store_refusal_code(*refusals, kBudgetReached);
  EXPECT_EQ(w.call("main", "take_start_refusal"), ok(R"("budget_reached")"));
  EXPECT_EQ(w.call("main", "take_start_refusal"), ok("null"));
}

TEST_F(WindowCommands, ShowMainWindowFromTheBubbleReplacesIt) {
  // The calling window is gone once the command has run, yet its caller still gets an ordinary
  // reply.
  EXPECT_EQ(w.call("bubble", "show_main_window"), ok("null"));
  EXPECT_TRUE(w.world.desktop->window("main").has_value());
  EXPECT_FALSE(w.world.desktop->window("bubble").has_value());
}

TEST_F(WindowCommands, OutsidePagesOpenInTheBrowser) {
  EXPECT_EQ(w.call("main", "open_api_key_page"), ok("null"));
  EXPECT_EQ(w.call("main", "open_cable_page"), ok("null"));
  // The whole list is compared, so a page opened twice, or in the other order, fails too.
  EXPECT_EQ(w.world.desktop->opened(),
            (std::vector<std::string>{"url https://aistudio.google.com/apikey",
                                      "url https://vb-audio.com/Cable/"}));
  quorel::testing::CapturedLog log;
  // The fault hits one call only. The page gets a fixed code, while the system's own words go to
  // the log.
  w.world.desktop->fault("open_url", pd::Fault::once("no browser"));
  EXPECT_EQ(w.call("main", "open_cable_page"), code("browser_unavailable"));
  EXPECT_EQ(log.count("browser not opened: no browser"), 1u);
}

TEST_F(WindowCommands, ToggleShortcutChangesSuspensionAndProblem) {
  // The service is built from the world's handle, which exists only once `w` does, so it is
  // managed here and not in the fixture's builder step.
  w.world.h().manage(make_toggle_shortcut_service(w.world.h(), core::EngineSnapshot{}));
  const pd::Shortcut ctrl_alt_t{pd::kControl | pd::kAlt, "KeyT"};
  const pd::Shortcut ctrl_alt_y{pd::kControl | pd::kAlt, "KeyY"};

  EXPECT_EQ(w.call("main", "set_toggle_shortcut", R"({"shortcut":"Ctrl+Alt+T"})"), ok("null"));
  EXPECT_EQ(w.call("main", "toggle_shortcut_problem"), ok("null"));
  EXPECT_EQ(w.world.desktop->registered_shortcuts(), std::vector<pd::Shortcut>{ctrl_alt_t});

  // The page records a new combination: released while it listens, back afterwards.
  EXPECT_EQ(w.call("main", "suspend_toggle_shortcut", R"({"suspended":true})"), ok("null"));
  EXPECT_TRUE(w.world.desktop->registered_shortcuts().empty());
  EXPECT_EQ(w.call("main", "suspend_toggle_shortcut", R"({"suspended":false})"), ok("null"));
  EXPECT_EQ(w.world.desktop->registered_shortcuts(), std::vector<pd::Shortcut>{ctrl_alt_t});

  // A combination held by another program must not cost the user the working one: after the
  // refusal Ctrl+Alt+T is still the single registration.
  w.world.desktop->hold_shortcut_elsewhere(ctrl_alt_y);
  EXPECT_EQ(w.call("main", "set_toggle_shortcut", R"({"shortcut":"Ctrl+Alt+Y"})"),
            code("shortcut_taken"));
  EXPECT_EQ(w.world.desktop->registered_shortcuts(), std::vector<pd::Shortcut>{ctrl_alt_t});
  // A modifier without a key is refused for its form, with a code of its own, apart from a
  // combination that is merely taken.
  EXPECT_EQ(w.call("main", "set_toggle_shortcut", R"({"shortcut":"Ctrl+"})"),
            code("shortcut_invalid"));
  // An argument of the wrong type is answered with a text, not a code. The search finds the key's
  // name, since the command's own name does not contain "suspended".
  EXPECT_TRUE(
      w.call("main", "suspend_toggle_shortcut", R"({"suspended":"yes"})").json.find("suspended") !=
      std::string::npos);
  // With the engine gone the change is refused as a whole: F9 does not appear among the
  // registrations and the old combination stays.
  w.stop_engine();
  EXPECT_EQ(w.call("main", "set_toggle_shortcut", R"({"shortcut":"F9"})"), code("engine_stopped"));
  EXPECT_EQ(w.world.desktop->registered_shortcuts(), std::vector<pd::Shortcut>{ctrl_alt_t});
}

TEST_F(WindowCommands, FitsReadTheirNumbersAndTheCallingWindow) {
  struct Row {
    const char* window;
    const char* command;
    const char* args;
    bool ok;
    const char* json;  // empty: a refusal text
  };
  // The rows sit beside the limits: a height of 4096 passes while 4096.5 and 0 do not, and under a
  // height of 80 a lift of 10 passes while a lift of 80 does not. A number out of range gives the
  // code; a wrong type or a missing key gives a refusal text.
  for (const Row& r : std::vector<Row>{
           {"main", "fit_main", R"({"height":4096})", true, "null"},
           {"main", "fit_main", R"({"height":4096.5})", false, R"("invalid_argument")"},
           {"main", "fit_main", R"({"height":0})", false, R"("invalid_argument")"},
           {"main", "fit_main", R"({"height":"tall"})", false, ""},
           {"main", "fit_main", "{}", false, ""},
           {"bubble", "fit_bubble", R"({"width":200,"height":80,"lift":10})", true, "null"},
           {"bubble", "fit_bubble", R"({"width":200,"height":80,"lift":80})", false,
            R"("invalid_argument")"},
           {"bubble", "fit_bubble", R"({"width":200,"height":80})", false, ""},
       }) {
    SCOPED_TRACE(std::string(r.command) + " " + r.args);
    const auto reply = w.call(r.window, r.command, r.args);
    EXPECT_EQ(reply.ok, r.ok) << reply;
    // An empty `json` has the terminator as its first character, so such a row only asks that the
    // refusal text names the command.
    if (*r.json) {
      EXPECT_EQ(reply.json, r.json);
    } else {
      EXPECT_NE(reply.json.find(r.command), std::string::npos) << reply;
    }
  }
  const auto room = w.call("bubble", "bubble_room");
  ASSERT_TRUE(room.ok) << room;
  // Either answer is accepted, null or an object; `rfind` from position 0 tests that the text
  // starts with the "above" key.
  EXPECT_TRUE(room.json == "null" || room.json.rfind(R"({"above":)", 0) == 0) << room;
}

TEST_F(WindowCommands, TheProgramsSinkShowsTheSpendingNoticeAndFollowsARefusedStart) {
  AppUiSink sink(w.world.h(), w.shell->levels, shell_follow_ups());
  sink.emit_event(
      *convert_engine_event(core::EngineEvent::SpendingAlert{2, 1, core::SpendingPeriod::Day}));
  w.world.idle();
  EXPECT_EQ(w.world.desktop->notifications().size(), 1u);

  // A start asked from outside, then refused for the budget: the code waits for the main page.
  record_start_refusal(*refusals, base::Duration::zero());
  // The main window is removed first, so the one found at the end can only have been opened by the
  // sink's follow-up.
  ASSERT_TRUE(w.world.h().window("main")->destroy());
  w.world.idle();
  sink.emit_event(*convert_engine_event(
      core::EngineEvent::Error{std::nullopt, core::ErrorCode::BudgetReached}));
  w.world.idle();
  EXPECT_TRUE(w.world.desktop->window("main").has_value());
  EXPECT_EQ(w.call("main", "take_start_refusal"), ok(R"("budget_reached")"));
}

}  // namespace
}  // namespace quorel::desktop
