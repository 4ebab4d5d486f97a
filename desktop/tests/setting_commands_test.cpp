// The settings and mode commands' engine commands, from their arguments alone.

#include "quorel/desktop/commands/setting_commands.hpp"

#include <gtest/gtest.h>

#include "engine_command_text.hpp"
#include "quorel/base/json.hpp"
#include "setting_cases.hpp"

namespace quorel::desktop {
namespace {

TEST(SettingCommands, EveryCaseBuildsItsCommandOrFails) {
  for (const auto& c : testing::setting_cases()) {
    const auto entry = find_command(c.command);
    ASSERT_TRUE(entry) << c.command;
    ASSERT_TRUE(builds_engine_command(entry->id)) << c.command;
    const auto args = base::json::read(c.args);
    ASSERT_TRUE(args) << c.args;
    const auto built = build_setting_command(entry->id, Arguments(*args));
    const std::string got = built                   ? "sent:" + testing::describe(*built)
                            : built.error().refusal ? "refused"
                                                    : "invalid_argument";
    EXPECT_EQ(got, c.expected) << c.command << " " << c.args;
  }
}

TEST(SettingCommands, FiftyFavouritesPassAndFiftyOneDoNot) {
  for (const char* command : {"set_favorite_voices", "set_favorite_languages"}) {
    const std::string key = command == std::string("set_favorite_voices") ? "names" : "codes";
    std::string fifty = "[\"de\"";
    for (int i = 1; i < 50; ++i) fifty += ",\"de\"";
    const auto id = find_command(command)->id;
    const auto ok = base::json::read("{\"" + key + "\":" + fifty + "]}");
    EXPECT_TRUE(build_setting_command(id, Arguments(*ok))) << command;
    const auto over = base::json::read("{\"" + key + "\":" + fifty + ",\"de\"]}");
    const auto refused = build_setting_command(id, Arguments(*over));
    ASSERT_FALSE(refused) << command;
    EXPECT_FALSE(refused.error().refusal) << command;  // a check, not the reader
  }
}

}  // namespace
}  // namespace quorel::desktop
