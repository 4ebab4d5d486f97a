// The two directions' session machines and pipelines, as far as the engine core needs them.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::ensure_session_machine(Direction d, std::optional<BlockReason> block,
                                    std::unique_ptr<SessionMachine> taken) {
  const auto& languages = settings().languages;
  if (!languages) return;  // a taken machine is released with its sessions
  // Outbound translates into their language in the chosen voice, inbound into mine without one.
  SessionRequest request;
  if (d == Direction::Outbound) {
    request.target_language = languages->theirs;
    request.voice = settings().voice_outbound;
  } else {
    request.target_language = languages->mine;
  }
  DirectionBlock& b = this->block(d);
  if (b.machine) {
    b.machine->set_request(std::move(request));
    return;
  }
  auto machine = std::make_unique<SessionMachine>(
      std::move(request), SessionServices{config_.connector, config_.clock, overlap_token_},
      session_timings_from(timings_), std::move(taken));
  install_session_machine(d, std::move(machine), block);
}

void Engine::install_session_machine(Direction d, std::unique_ptr<SessionMachine> machine,
                                     std::optional<BlockReason> block) {
  if (block) machine->block_quietly(*block);
  // The continuous flag, the told speech state, Enable for an active direction, the pump and the
  // publication of the direction's state follow here with the direction control.
  this->block(d).machine = std::move(machine);
}

void Engine::stop_direction(Direction d) {
  set_direction_wanted(d, false);
  block(d).machine.reset();  // releases its sessions' halves, which closes them
  // The pending sentence playback and the recording buffer are released here as they exist.
  release_streams(d);
}

void Engine::direction_step(Direction) {
  // The uplink step (capture, voice activity, chunks, playback) and the session step; comes with
  // the pipelines and the session machine.
}

bool Engine::direction_heard_activity(Direction) const {
  // Speech heard by an active direction, or translation played loudly by the inbound one, in the
  // last tick; comes with the uplink and the downlink.
  return false;
}

bool Engine::recording_full() const {
  // The outbound recording tap reports full; comes with the recording tap.
  return false;
}

}  // namespace quorel::core
