/*
 * Builds the fixed table of commands at compile time from one macro list and looks entries up in
 * it by name. The lookup is a binary search, so it depends on the order that the compile-time
 * check enforces.
 */
#include "quorel/desktop/commands/command_table.hpp"

#include <algorithm>

namespace quorel::desktop {

namespace {

constexpr std::array<CommandEntry, kCommandCount> kTable{{
#define QUOREL_COMMAND_ENTRY(name, windows, runs) \
  {#name, CommandId::name, CommandWindows::windows, RunKind::runs},
    QUOREL_COMMANDS(QUOREL_COMMAND_ENTRY)
#undef QUOREL_COMMAND_ENTRY
}};

// The strict comparison rejects equal neighbours as well as wrong order, so a duplicate name also
// stops the build.
constexpr bool sorted_and_sized() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].name.size() < kMinCommandName || kTable[i].name.size() > kMaxCommandName) {
      return false;
    }
    if (i > 0 && !(kTable[i - 1].name < kTable[i].name)) return false;
  }
  return true;
}
static_assert(sorted_and_sized());

}  // namespace

std::span<const CommandEntry, kCommandCount> command_table() { return kTable; }

std::optional<CommandEntry> find_command(std::string_view name) {
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return std::nullopt;
  const auto it =
      std::lower_bound(kTable.begin(), kTable.end(), name,
                       [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // The search yields the first name not less than the one asked for, which may be a different
  // command, hence the equality test.
  if (it == kTable.end() || it->name != name) return std::nullopt;
  return *it;
}

}  // namespace quorel::desktop
