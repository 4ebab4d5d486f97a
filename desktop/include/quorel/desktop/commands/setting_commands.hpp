#pragma once
// The settings and mode commands' first half: reading and checking the arguments into the one
// engine command each of them sends. Nothing here has a side effect; sending, the update guard,
// the mode owner and the onboarding mark come with the dispatcher.

#include <expected>
#include <optional>

#include "quorel/core/engine/commands.hpp"
#include "quorel/desktop/commands/arguments.hpp"
#include "quorel/desktop/commands/command_table.hpp"

namespace quorel::desktop {

struct SetterFailure {
  // A reader's refusal; none when a value was read but failed its check ("invalid_argument").
  std::optional<ArgumentRefusal> refusal;
};

// Whether the command is one whose engine command is built from its arguments alone.
bool builds_engine_command(CommandId id);

// The engine command of a settings or mode command, from its arguments.
std::expected<core::EngineCommand, SetterFailure> build_setting_command(CommandId id,
                                                                        const Arguments& args);

}  // namespace quorel::desktop
