// The favourite lists' limit, right at it; the rest of the settings commands' cases run
// through the dispatcher.

#include "quorel/desktop/commands/setting_commands.hpp"

#include <gtest/gtest.h>

#include "quorel/base/json.hpp"

namespace quorel::desktop {
namespace {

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
