// The dispatcher as the pages reach it: the grants against the command table, unknown names,
// every settings and mode command with what it sends, the guarded starts, the trial's owner, the
// onboarding mark, the engine gone, and the two views it answers.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <string>

#include "command_world.hpp"
#include "quorel/base/json.hpp"
#include "quorel/desktop/app/context.hpp"
#include "quorel/desktop/commands/views.hpp"
#include "quorel/desktop/language_catalog.hpp"
#include "setting_cases.hpp"

namespace quorel::desktop {
namespace {

using testing::code;
using testing::CommandWorld;
using testing::ok;
using testing::Reply;

bool is_refusal_text(const Reply& r) {
  // The shell's own rejections are plain texts, never a code string.
  return !r.ok && r.json.find(' ') != std::string::npos;
}

bool is_acl_refusal(const Reply& r, std::string_view command) {
  return !r.ok && r.json == "\"Command " + std::string(command) + " not allowed by ACL\"";
}

// The grants the permission manifest gives, window by window.
const std::set<std::string> kBubbleOnly{"bubble_room", "fit_bubble"};
const std::set<std::string> kBoth{
    "get_snapshot",    "language_catalog",      "set_call_scope", "set_favorite_languages",
    "set_languages",   "set_levels_subscribed", "set_mode",       "set_translation_enabled",
    "show_main_window"};
const std::set<std::string> kNone{"set_currency", "set_hear_own_translation", "set_pill_visible",
                                  "toggle_translation"};

TEST(CommandGrants, TableAgreesWithTheManifestNameByName) {
  std::size_t main_only = 0;
  for (const CommandEntry& e : command_table()) {
    const std::string name(e.name);
    const auto expected = kBubbleOnly.contains(name) ? CommandWindows::Bubble
                          : kBoth.contains(name)     ? CommandWindows::Both
                          : kNone.contains(name)     ? CommandWindows::None
                                                     : CommandWindows::Main;
    EXPECT_EQ(e.windows, expected) << name;
    if (expected == CommandWindows::Main) ++main_only;
  }
  EXPECT_EQ(main_only, 54u);  // and the two shell commands of the main window make its 56

  // The program's grants hold exactly these windows for each of the 69 names.
  const auto authority = command_authority();
  for (const CommandEntry& e : command_table()) {
    const auto it = authority.allowed().find(e.name);
    std::vector<std::string> windows;
    if (it != authority.allowed().end()) {
      for (const auto& g : it->second) windows.push_back(g.window);
    }
    const std::vector<std::string> expected =
        e.windows == CommandWindows::Both     ? std::vector<std::string>{"bubble", "main"}
        : e.windows == CommandWindows::Main   ? std::vector<std::string>{"main"}
        : e.windows == CommandWindows::Bubble ? std::vector<std::string>{"bubble"}
                                              : std::vector<std::string>{};
    EXPECT_EQ(windows, expected) << e.name;
  }
  // Beside them only the five shell commands a page may call.
  std::size_t others = 0;
  for (const auto& [key, grants] : authority.allowed()) {
    if (!find_command(key)) {
      EXPECT_TRUE(key.starts_with("plugin:")) << key;
      ++others;
    }
  }
  EXPECT_EQ(others, 5u);
}

class Dispatcher : public ::testing::Test {
 protected:
  CommandWorld w;
};

TEST_F(Dispatcher, WindowsReachOnlyWhatTheyAreGranted) {
  for (const char* name :
       {"set_currency", "set_hear_own_translation", "set_pill_visible", "toggle_translation"}) {
    for (const char* label : {"main", "bubble"}) {
      EXPECT_TRUE(is_acl_refusal(w.call(label, name, R"({"currency":null,"enabled":true})"), name))
          << name << " from " << label;
    }
  }
  for (const char* name : {"bubble_room", "fit_bubble"}) {
    EXPECT_TRUE(is_acl_refusal(w.call("main", name), name)) << name;
  }
  EXPECT_TRUE(is_acl_refusal(w.call("bubble", "set_theme", R"({"theme":"dark"})"), "set_theme"));
  EXPECT_EQ(w.call("bubble", "get_snapshot").ok, true);
  EXPECT_TRUE(w.sent().empty());
}

TEST_F(Dispatcher, UnknownNamesAnswerNothingOfTheirOwn) {
  // From a page the grant check refuses them first: no grant names them.
  for (const char* name :
       {"Get_snapshot", "get_snapshot ", "get_snap", "set_mod", "verify_and_store_api_keys"}) {
    EXPECT_TRUE(is_acl_refusal(w.call("main", name), name)) << name;
  }
  // Behind the check, the dispatcher leaves the call alone and the shim words it as not found.
  for (const char* name : {"GET_SNAPSHOT", "get_snapshot.", "app_ico", "plugin:x|y"}) {
    std::optional<std::pair<bool, std::string>> answered;
    shell::Invocation call{name, "{}", "main", w.world.h(),
                           shell::Responder([&](bool ok, std::string json) {
                             answered.emplace(ok, std::move(json));
                           })};
    EXPECT_FALSE(invoke_handler(std::move(call))) << name;
    EXPECT_FALSE(answered) << name;
    EXPECT_EQ(call.command, name);  // left as it was
    invoke_handler_shim(std::move(call));
    ASSERT_TRUE(answered) << name;
    EXPECT_EQ(answered->second, "\"Command " + std::string(name) + " not found\"");
  }
}

// Every case of the settings table through the page of a window granted it.
TEST_F(Dispatcher, SettingsAndModeCommandsSendExactlyTheirEngineCommand) {
  for (const auto& c : testing::setting_cases()) {
    const auto entry = find_command(c.command);
    ASSERT_TRUE(entry) << c.command;
    // The ungranted ones are reached behind the check, as the shell would hand them over.
    const Reply reply = entry->windows == CommandWindows::None
                            ? w.call_behind_check("main", c.command, c.args)
                            : w.call(entry->windows == CommandWindows::Bubble ? "bubble" : "main",
                                     c.command, c.args);
    const auto sent = w.sent();
    const std::string expected = c.expected;
    if (expected.starts_with("sent:")) {
      EXPECT_EQ(reply, ok("null")) << c.command << " " << c.args;
      EXPECT_EQ(sent, std::vector<std::string>{expected.substr(5)}) << c.command << " " << c.args;
    } else {
      if (expected == "invalid_argument") {
        EXPECT_EQ(reply, code("invalid_argument")) << c.command << " " << c.args;
      } else {
        EXPECT_TRUE(is_refusal_text(reply)) << c.command << " " << c.args << ": " << reply;
        EXPECT_NE(reply.json.find(c.command), std::string::npos) << reply;
      }
      EXPECT_TRUE(sent.empty()) << c.command << " " << c.args;
    }
  }
}

TEST_F(Dispatcher, ReaderRefusalsNameTheCommandAndTheKey) {
  const auto missing = w.call("main", "set_check_updates", "{}");
  EXPECT_TRUE(is_refusal_text(missing));
  EXPECT_NE(missing.json.find("set_check_updates"), std::string::npos);
  EXPECT_NE(missing.json.find("enabled"), std::string::npos);
  const auto typed = w.call("main", "set_check_updates", R"({"enabled":"yes"})");
  EXPECT_TRUE(is_refusal_text(typed));
  EXPECT_NE(typed.json.find("expected a boolean"), std::string::npos);
  EXPECT_NE(missing, typed);
  EXPECT_TRUE(w.sent().empty());
}

// A text the reader cannot read at all, also where the command would not look, is refused for
// the first argument read, in the reader's words and before anything happens.
TEST_F(Dispatcher, ArgumentsThatCannotBeReadAreRefusedWithTheReadersReason) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"enabled":true,"ignored":1e400})", "a number of the arguments is out of range"},
      {"{\"enabled\":true,\"ignored\":\"\xFF\"}", "the arguments are not valid JSON"},
      {R"({"enabled":true,"ignored":"\ud800"})", "the arguments are not valid JSON"},
      {"\xEF\xBB\xBF{\"enabled\":true}", "the arguments begin with a byte-order mark"},
      {"\x01\x02", "the arguments are not valid JSON"},
  };
  for (const auto& [args, reason] : cases) {
    const auto r = w.call("main", "set_check_updates", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_EQ(r.json, base::json::to_compact_text(base::json::OrderedJson(
                          "invalid args `enabled` for command `set_check_updates`: " + reason)))
        << args;
  }
  EXPECT_TRUE(w.sent().empty());
}

TEST_F(Dispatcher, StartsAreRefusedWhileAnUpdateInstalls) {
  w.shell->update_installing->store(true);
  EXPECT_EQ(w.call("main", "set_translation_enabled", R"({"enabled":true})"), code("update_busy"));
  EXPECT_EQ(w.call("bubble", "set_mode", R"({"mode":"tryVoice"})"), code("update_busy"));
  EXPECT_EQ(w.shell->mode_owner->get(), std::nullopt);
  EXPECT_TRUE(w.sent().empty());
  EXPECT_EQ(w.call_behind_check("main", "toggle_translation"), code("update_busy"));
  EXPECT_TRUE(w.sent().empty());

  // Switching off, other modes, leaving and finishing the trial and setters all go through.
  EXPECT_EQ(w.call("main", "set_translation_enabled", R"({"enabled":false})"), ok("null"));
  EXPECT_EQ(w.call("main", "set_mode", R"({"mode":"listen"})"), ok("null"));
  EXPECT_EQ(w.call("main", "finish_try_voice"), ok("null"));
  EXPECT_EQ(w.call("main", "set_theme", R"({"theme":"light"})"), ok("null"));
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"SetTranslationEnabled(false)", "SetMode(2)",
                                                "FinishTryVoice", "SetTheme(1)"}));
}

TEST_F(Dispatcher, OnlyTheWindowThatEnteredTheTrialLeavesIt) {
  EXPECT_EQ(w.call("bubble", "set_mode", R"({"mode":"tryVoice"})"), ok("null"));
  EXPECT_EQ(w.shell->mode_owner->get(), "bubble");
  EXPECT_EQ(w.sent(), std::vector<std::string>{"SetMode(1)"});

  // The main window did not enter it: nothing is sent and the bubble keeps it.
  EXPECT_EQ(w.call("main", "leave_try_voice"), ok("null"));
  EXPECT_TRUE(w.sent().empty());
  EXPECT_EQ(w.shell->mode_owner->get(), "bubble");

  // Entered again from the main window, the owner moves; any other mode clears it.
  EXPECT_EQ(w.call("main", "set_mode", R"({"mode":"tryVoice"})"), ok("null"));
  EXPECT_EQ(w.shell->mode_owner->get(), "main");
  EXPECT_EQ(w.call("main", "set_mode", R"({"mode":"speak"})"), ok("null"));
  EXPECT_EQ(w.shell->mode_owner->get(), std::nullopt);
  EXPECT_EQ(w.call("bubble", "set_mode", R"({"mode":"tryVoice"})"), ok("null"));
  w.sent();

  // Only the main window is granted the command; behind the check the owner's label decides.
  EXPECT_EQ(w.call_behind_check("bubble", "leave_try_voice"), ok("null"));
  EXPECT_EQ(w.sent(), std::vector<std::string>{"SetMode(0)"});
  EXPECT_EQ(w.shell->mode_owner->get(), std::nullopt);
  // Left once, a second leave sends nothing.
  EXPECT_EQ(w.call_behind_check("bubble", "leave_try_voice"), ok("null"));
  EXPECT_TRUE(w.sent().empty());
}

TEST_F(Dispatcher, OnboardingMark) {
  EXPECT_EQ(w.call("main", "onboarding_entry"), ok(R"("unfinished")"));
  EXPECT_EQ(w.call("main", "postpone_onboarding"), ok("null"));
  EXPECT_EQ(w.call("main", "onboarding_entry"), ok(R"("postponed")"));
  EXPECT_EQ(w.call("main", "set_onboarding_done", R"({"done":false})"), ok("null"));
  EXPECT_EQ(w.call("main", "onboarding_entry"), ok(R"("replayed")"));
  EXPECT_EQ(w.call("main", "set_onboarding_done", R"({"done":true})"), ok("null"));
  EXPECT_EQ(w.call("main", "onboarding_entry"), ok(R"("unfinished")"));
  EXPECT_EQ(w.sent(),
            (std::vector<std::string>{"SetOnboardingDone(false)", "SetOnboardingDone(true)"}));
  // Any mark but the first two reads as replayed; a refused call leaves the mark alone.
  w.session->set_mark(7);
  EXPECT_EQ(w.call("main", "onboarding_entry"), ok(R"("replayed")"));
  EXPECT_TRUE(is_refusal_text(w.call("main", "set_onboarding_done", R"({"done":"yes"})")));
  EXPECT_EQ(w.session->mark(), 7);
}

TEST_F(Dispatcher, WithTheEngineGoneSendersAnswerEngineStopped) {
  w.stop_engine();
  for (const auto& c : testing::setting_cases()) {
    if (!std::string_view(c.expected).starts_with("sent:")) continue;
    const auto entry = find_command(c.command);
    if (entry->windows == CommandWindows::None) continue;  // reached only behind the check
    const auto label = entry->windows == CommandWindows::Bubble ? "bubble" : "main";
    EXPECT_EQ(w.call(label, c.command, c.args), code("engine_stopped")) << c.command << c.args;
  }
  // The trial's owner stays as it was; the onboarding mark and a left trial stay as set.
  w.shell->mode_owner->set("bubble");
  EXPECT_EQ(w.call("main", "set_mode", R"({"mode":"tryVoice"})"), code("engine_stopped"));
  EXPECT_EQ(w.call("main", "set_mode", R"({"mode":"call"})"), code("engine_stopped"));
  EXPECT_EQ(w.shell->mode_owner->get(), "bubble");
  w.shell->mode_owner->set("main");
  EXPECT_EQ(w.call("main", "leave_try_voice"), code("engine_stopped"));
  EXPECT_EQ(w.shell->mode_owner->get(), std::nullopt);
  EXPECT_EQ(w.call("main", "set_onboarding_done", R"({"done":false})"), code("engine_stopped"));
  EXPECT_EQ(w.call("main", "onboarding_entry"), ok(R"("replayed")"));
  // Readers keep working on the last snapshot.
  EXPECT_TRUE(w.call("main", "get_snapshot").ok);
  // A refused argument is still refused first.
  EXPECT_EQ(w.call("main", "set_original_volume", R"({"percent":4})"), code("invalid_argument"));
}

TEST_F(Dispatcher, SnapshotIsTheViewOfThePublishedState) {
  core::EngineSnapshot s;
  s.mode = core::EngineMode::Listen;
  s.settings.theme = core::Theme::Dark;
  s.devices.capture = {core::DeviceInfo{"{mic}", "Mic", core::DeviceFlow::Capture, true}};
  w.snapshot->replace(core::EngineSnapshot(s));
  const auto first = w.call("bubble", "get_snapshot");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.json, base::json::to_compact_text(build_ui_snapshot(s)));
  EXPECT_EQ(w.call("main", "get_snapshot"), first);
  EXPECT_TRUE(w.sent().empty());
}

TEST_F(Dispatcher, LevelsSubscriptionFollowsTheCallingWindow) {
  EXPECT_EQ(w.call("bubble", "set_levels_subscribed", R"({"subscribed":true})"), ok("null"));
  EXPECT_EQ(w.call("main", "set_levels_subscribed", R"({"subscribed":true})"), ok("null"));
  EXPECT_EQ(w.shell->levels->labels(), (std::vector<std::string>{"bubble", "main"}));
  EXPECT_EQ(w.call("bubble", "set_levels_subscribed", R"({"subscribed":false})"), ok("null"));
  EXPECT_EQ(w.shell->levels->labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(is_refusal_text(w.call("main", "set_levels_subscribed", R"({"subscribed":0})")));
  EXPECT_EQ(w.sent(), std::vector<std::string>{"SetLevelsSubscribed(true)"});
  w.stop_engine();
  EXPECT_EQ(w.call("main", "set_levels_subscribed", R"({"subscribed":false})"),
            code("engine_stopped"));
}

TEST(DispatcherState, MissingStateObjectsAreNamed) {
  // No catalog service registered: the shell's words name the parameter and the command.
  CommandWorld w;
  const auto r = w.call("main", "language_catalog");
  EXPECT_TRUE(is_refusal_text(r)) << r;
  EXPECT_NE(r.json.find("`service`"), std::string::npos) << r;
  EXPECT_NE(r.json.find("language_catalog"), std::string::npos) << r;
}

TEST(DispatcherState, LanguageCatalogAnswersTheCatalogInUseOrNull) {
  const std::filesystem::path cache =
      std::filesystem::temp_directory_path() / "quorel-commands-no-cache" / "languages.json";
  auto shipped = std::make_shared<LanguageCatalogService>(cache);
  CommandWorld w([&](shell::Builder& b) { b.manage(shipped); });
  const auto view = language_catalog_body(*shipped);
  ASSERT_TRUE(view);
  EXPECT_EQ(w.call("bubble", "language_catalog"), ok(catalog_state_json(*view)));
  EXPECT_NE(w.call("main", "language_catalog").json.find(R"("origin":"embedded")"),
            std::string::npos);

  LanguageCatalogService::Options none;
  none.shipped = "not a catalog";
  auto empty = std::make_shared<LanguageCatalogService>(cache, none);
  CommandWorld w2([&](shell::Builder& b) { b.manage(empty); });
  EXPECT_EQ(w2.call("main", "language_catalog"), ok("null"));
}

}  // namespace
}  // namespace quorel::desktop
