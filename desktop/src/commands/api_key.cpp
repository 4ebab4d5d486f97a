// The key commands that never carry a key: switching the key in use and forgetting one.
#include "commands/command_bodies.hpp"
#include "quorel/desktop/shell/state.hpp"

namespace quorel::desktop {

namespace {

std::optional<core::KeySlot> read_slot(Call& call) {
  const auto slot = api_key_slot_from_args(call.args());
  if (!slot) {
    call.refuse(SetterFailure{slot.error()});
    return std::nullopt;
  }
  return *slot;
}

}  // namespace

void select_api_key(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  const auto slot = read_slot(call);
  if (!slot) return;
  run_on_blocking_pool(call.app(), call.take_answer(), [shell, slot = *slot](CallAnswer& answer) {
    auto [reply, answered] = base::oneshot<std::uint8_t>();
    if (!core::send_engine_command(shell->commands,
                                   core::EngineCommand::SelectApiKey{slot, std::move(reply)})) {
      return answer.fail(CommandError::engine_stopped());
    }
    // No time limit: the engine answers every reply it takes, or drops it when it ends.
    const auto byte = answered.recv();
    if (!byte) return answer.fail(CommandError::engine_stopped());
    if (const auto code = core::error_code_from_byte(*byte)) {
      return answer.fail(CommandError::core(*code));
    }
    answer.ok_null();
  });
}

void clear_api_key(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  const auto slot = read_slot(call);
  if (!slot) return;
  // The change is counted and sent under one lock, so a verification of this slot that began
  // before it sees the change and does not store over it.
  const bool sent = shell->key_versions->with(*slot, [&](KeyVersion& version) {
    ++version.changes;
    return core::send_engine_command(shell->commands, core::EngineCommand::ClearApiKey{*slot});
  });
  if (!sent) return call.answer().fail(CommandError::engine_stopped());
  call.answer().ok_null();
}

}  // namespace quorel::desktop
