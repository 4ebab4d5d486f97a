// The key commands: verifying a new key and handing it to the engine, switching the key in use,
// and forgetting one. A store or clear is counted and sent under the versions lock, so that a
// verification that began before it notices and does not store over it.
#include "quorel/desktop/commands/api_key.hpp"

#include "commands/command_bodies.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/gemini/voices.hpp"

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

std::expected<void, core::ErrorCode> KeyVerifier::check(
    std::shared_ptr<gemini::InMemoryKeyStore> candidate) const {
  const gemini::VoiceListClient client(std::move(candidate), endpoints_, config_, agent_);
  auto listing = client.list_voices(1);
  if (!listing) return std::unexpected(listing.error());
  return {};
}

std::expected<void, CommandError> verify_api_key_blocking_body(Shell& shell,
                                                               const KeyVerifier& verifier,
                                                               core::KeySlot slot,
                                                               base::SecretBytes key) {
  auto checked = gemini::api_key_text_check(std::move(key));
  if (!checked) return std::unexpected(CommandError::core(checked.error()));
  const std::uint64_t seen = shell.key_versions->get(slot).changes;

  auto candidate = std::make_shared<gemini::InMemoryKeyStore>(std::move(*checked));
  if (auto verified = verifier.check(candidate); !verified) {
    return std::unexpected(CommandError::core(verified.error()));
  }
  auto accepted = candidate->take();
  candidate.reset();
  if (!accepted) return std::unexpected(CommandError::core(core::ErrorCode::ApiKeyMissing));

  auto [reply, answered] = base::oneshot<std::uint8_t>();
  enum class Sent : std::uint8_t { Yes, Changed, EngineGone };
  const Sent sent = shell.key_versions->with(slot, [&](KeyVersion& version) {
    if (version.changes != seen) return Sent::Changed;
    ++version.changes;
    return core::send_engine_command(
               shell.commands,
               core::EngineCommand::StoreApiKey{slot, std::move(*accepted), std::move(reply)})
               ? Sent::Yes
               : Sent::EngineGone;
  });
  if (sent == Sent::Changed)
    return std::unexpected(CommandError(CommandError::Kind::ApiKeyChanged));
  if (sent == Sent::EngineGone) return std::unexpected(CommandError::engine_stopped());

  // No time limit and no lock: the engine answers every reply it takes, or drops it as it ends.
  const auto byte = answered.recv();
  if (!byte) return std::unexpected(CommandError::engine_stopped());
  if (const auto code = core::error_code_from_byte(*byte)) {
    return std::unexpected(CommandError::core(*code));
  }
  shell.key_versions->with(slot, [](KeyVersion& version) { ++version.stores; });
  return {};
}

void verify_and_store_api_key(Call& call) {
  auto shell = call.state<Shell>("shell");
  if (!shell) return;
  auto verifier = call.state<KeyVerifier>("verifier");
  if (!verifier) return;
  auto args = read_key_arguments(call.args_text());
  if (!args) return call.refuse(SetterFailure{std::move(args.error())});
  run_on_blocking_pool(
      call.app(), call.take_answer(),
      [shell, verifier, slot = args->slot, key = std::move(args->key)](CallAnswer& answer) mutable {
        auto done = verify_api_key_blocking_body(*shell, *verifier, slot, std::move(key));
        if (!done) return answer.fail(done.error());
        answer.ok_null();
      });
}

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
