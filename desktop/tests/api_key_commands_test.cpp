// The key commands that carry no key: selecting the key in use through the engine's answer, and
// clearing one with its change counted under the versions lock.

#include <gtest/gtest.h>

#include "command_world.hpp"
#include "quorel/testing/freed_memory_scan.hpp"
#include "scripted_engine.hpp"

namespace quorel::desktop {
namespace {

using core::EngineCommand;
using testing::code;
using testing::ok;

TEST(ApiKeyCommands, SelectAnswersWhatTheEngineAnswers) {
  struct Row {
    const char* name;
    std::optional<std::uint8_t> byte;  // none: the reply is dropped unanswered
    testing::Reply reply;
  };
  for (const Row& row : std::vector<Row>{
           {"switched", core::kNoError, ok("null")},
           {"no key", core::to_byte(core::ErrorCode::ApiKeyMissing), code("api_key_missing")},
           {"live", core::to_byte(core::ErrorCode::KeySwitchBusy), code("key_switch_busy")},
           {"dropped", std::nullopt, code("engine_stopped")}}) {
    SCOPED_TRACE(row.name);
    testing::ScriptedEngine engine;
    engine.on_command = [byte = row.byte](EngineCommand& c) {
      auto* select = std::get_if<EngineCommand::SelectApiKey>(&c.kind);
      if (select && byte) select->reply.send(*byte);
    };
    testing::CommandWorld w{engine.sender, std::make_shared<core::SharedSnapshot>(),
                            [](shell::Builder&) {}};
    EXPECT_EQ(w.call("main", "select_api_key", R"({"slot":"paid"})"), row.reply);
    EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Paid), KeyVersion{});
  }
}

TEST(ApiKeyCommands, ClearCountsTheChangeAlsoWhenTheEngineIsGone) {
  testing::CommandWorld w;
  EXPECT_EQ(w.call("main", "clear_api_key", R"({"slot":"free"})"), ok("null"));
  EXPECT_EQ(w.sent(), std::vector<std::string>{"ClearApiKey(0)"});
  EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Free), (KeyVersion{1, 0}));
  EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Paid), KeyVersion{});
  EXPECT_TRUE(w.call("main", "clear_api_key", R"({"slot":"both"})").json.find("slot") !=
              std::string::npos);

  w.stop_engine();
  EXPECT_EQ(w.call("main", "clear_api_key", R"({"slot":"free"})"), code("engine_stopped"));
  EXPECT_EQ(w.call("main", "select_api_key", R"({"slot":"free"})"), code("engine_stopped"));
  EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Free), (KeyVersion{2, 0}));
}

}  // namespace
}  // namespace quorel::desktop

namespace quorel::desktop {
namespace {

// The dispatcher's own copy of a page's arguments is wiped before it is freed (the key command
// still answers that it is not there, so nothing parses the text). What the shell and the web
// view keep of the call are theirs; this looks at the call the dispatcher owns.
TEST(ApiKeyCommands, TheDispatchersArgumentTextIsWipedWhenTheCallEnds) {
  testing::CommandWorld w;
  const std::string key = "AIzaSyD-quorel-never-left-behind-0123";
  std::promise<testing::Reply> answered;
  shell::Invocation call{"verify_and_store_api_key", R"({"slot":"free","key":")" + key + R"("})",
                         "main", w.world.h(), shell::Responder([&](bool ok, std::string json) {
                           answered.set_value({ok, std::move(json)});
                         })};
  {
    quorel::testing::FreedMemoryScan scan(key);
    ASSERT_TRUE(invoke_handler(std::move(call)));
    EXPECT_EQ(answered.get_future().get(), code(kNotImplementedCode));
    w.world.idle();  // the task and its call are gone
    EXPECT_GE(scan.blocks_freed(), 1u);
    EXPECT_EQ(scan.hits(), 0u);
  }
}

}  // namespace
}  // namespace quorel::desktop
