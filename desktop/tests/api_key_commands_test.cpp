// The key commands that carry no key: selecting the key in use through the engine's answer, and
// clearing one with its change counted under the versions lock.

#include <gtest/gtest.h>

#include "command_world.hpp"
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
