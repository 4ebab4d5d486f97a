// The command table: exact-byte lookup, and which commands leave the event-loop thread.

#include "quorel/desktop/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorel::desktop {
namespace {

// The round trip through the name also catches duplicates: if two entries shared a name, one of
// them would get back the other's id.
TEST(CommandTable, EveryNameFindsItsOwnEntry) {
  for (const CommandEntry& e : command_table()) {
    const auto found = find_command(e.name);
    ASSERT_TRUE(found) << e.name;
    EXPECT_EQ(found->id, e.id);
    // An id doubles as the entry's index, so the enum and the table must keep the same order; the
    // entry at index 3 must have id 3. Looping by reference matters, as the subtraction needs the
    // address inside the table and not that of a copy.
    EXPECT_EQ(static_cast<std::size_t>(e.id),
              static_cast<std::size_t>(&e - command_table().data()));
  }
}

TEST(CommandTable, NearMissesAreUnknown) {
  for (const char* name : {"Get_snapshot", "GET_SNAPSHOT", "get_snapshot ", " get_snapshot",
                           "get_snap", "get_snapshots", "set_mod", "app_ico",  // 7 bytes
                           "verify_and_store_api_keys",                        // 25 bytes
                           "", "plugin:event|listen"}) {
    EXPECT_FALSE(find_command(name)) << '"' << name << '"';
  }
  // The explicit length 13 keeps the trailing NUL after the 12 letters; passed as a plain C
  // string, the name would end before it and be found.
  EXPECT_FALSE(find_command(std::string_view("get_snapshot\0", 13)));
  // These two are the counterparts of the 7 and 25 byte names above, one byte inside each end.
  EXPECT_TRUE(find_command("app_icon"));                  // 8 bytes
  EXPECT_TRUE(find_command("verify_and_store_api_key"));  // 24 bytes
}

TEST(CommandTable, TasksAndBlockingWork) {
  std::set<std::string> tasks;
  std::set<std::string> pool;
  std::size_t at_once = 0;
  for (const CommandEntry& e : command_table()) {
    if (e.runs == RunKind::Task) tasks.emplace(e.name);
    if (e.runs == RunKind::BlockingPool) pool.emplace(e.name);
    if (e.runs == RunKind::AtOnce) ++at_once;
  }
  // At-once commands are only counted, so adding one means raising this number, while moving a
  // command to another kind changes both the count and a list below.
  EXPECT_EQ(at_once, 54u);
  EXPECT_EQ(tasks, (std::set<std::string>{"open_settings", "set_toggle_shortcut",
                                          "show_bubble_window", "show_main_window",
                                          "suspend_toggle_shortcut", "toggle_shortcut_problem"}));
  EXPECT_EQ(pool, (std::set<std::string>{"app_icon", "cable_setup_status", "install_cable",
                                         "play_voice_preview", "save_recording", "select_api_key",
                                         "set_voice", "verify_and_store_api_key", "voice_list"}));
}

}  // namespace
}  // namespace quorel::desktop
