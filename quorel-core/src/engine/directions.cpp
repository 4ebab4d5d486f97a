// The two directions' session machines and pipelines: building, installing and restarting a
// direction's machine, and the per-tick session step.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {
// Playing time booked for one silence chunk, so the usage total grows without measuring the audio
// itself.
constexpr base::Duration kSilenceChunk = base::Duration::from_millis(100);
}  // namespace

DirectionBlock::DirectionBlock(Direction d, const EngineTimings& timings)
    : direction(d),
      downlink(DownlinkConfig::standard(timings.audible_threshold), d == Direction::Inbound),
      sentence_config(SentenceConfig::standard(timings.audible_threshold)),
      recording_limit(timings.recording_max),
      uplink(UplinkConfig::from(timings, d)) {}

// Works on two paths. An existing machine keeps running and only gets the new request, or nothing
// if the request is equal; `block` and `taken` then have no effect. Only when there is no machine
// is one built from `taken` and given `block`.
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
    if (b.machine->request() == request) return;
    b.machine->set_request(std::move(request));
    pump_machine(d);
    return;
  }
  auto machine = std::make_unique<SessionMachine>(
      std::move(request), SessionServices{config_.connector, config_.clock, overlap_token_},
      session_timings_from(timings_), std::move(taken));
  install_session_machine(d, std::move(machine), block);
}

// The block and the continuous flag go in before Enable is fed, so the new machine already holds
// both when it starts work.
void Engine::install_session_machine(Direction d, std::unique_ptr<SessionMachine> machine,
                                     std::optional<BlockReason> block) {
  DirectionBlock& b = this->block(d);
  if (block) machine->block_quietly(*block);
  if (machine->continuous() != b.continuous) machine->set_continuous(b.continuous);
  b.machine = std::move(machine);
  // The new machine has not heard about speech that is already under way. Clearing the flag and
  // telling it again, timed at now_, lets it join in the middle of a sentence.
  b.told_speaking = false;
  if (uplink_speaking(d)) tell_speech_started(d, now_);
  if (b.wanted) b.machine->feed(MachineInput::Enable{});
  run_machine(d);
}

// Moving out leaves b.machine null, which is what makes the next ensure_session_machine build a
// machine instead of updating one.
std::unique_ptr<SessionMachine> Engine::take_session_machine(Direction d) {
  DirectionBlock& b = block(d);
  b.downlink.stop();
  reset_latency_and_untranslated(d);
  b.told_speaking = false;
  return std::move(b.machine);
}

void Engine::restart_direction(Direction d, std::optional<BlockReason> block) {
  // The argument is evaluated before the body runs, so ensure finds no machine. With no languages
  // chosen, the direction stays without one.
  ensure_session_machine(d, block, take_session_machine(d));
}

// Needs a machine: b.machine is used unchecked, so callers test or install it first.
void Engine::pump_machine(Direction d) {
  DirectionBlock& b = block(d);
  b.machine->pump();
  // Silence the machine sent counts as sent audio too: 5 chunks add 500 ms. The product saturates
  // instead of wrapping.
  if (const std::uint64_t chunks = b.machine->take_silence_chunks_sent(); chunks > 0) {
    b.usage.sent_audio += kSilenceChunk.saturating_mul(chunks);
    b.usage_changed = true;
  }
  dispatch_outputs(d);
}

void Engine::run_machine(Direction d) {
  pump_machine(d);
  set_direction_state(d, block(d).machine->phase_state());
}

void Engine::tell_speech_started(Direction d, base::Instant at) {
  DirectionBlock& b = block(d);
  // Returning before told_speaking is set keeps it truthful: without a machine nobody was told,
  // and install_session_machine does it later.
  if (!b.machine) return;
  b.told_speaking = true;
  latency_speech_started(d, at);
  b.machine->feed(MachineInput::SpeechStarted{});
}

void Engine::stop_direction(Direction d) {
  set_direction_wanted(d, false);
  DirectionBlock& b = block(d);
  b.machine.reset();  // releases its sessions' halves, which closes them
  b.sentence.reset();
  b.recording.reset();
  release_streams(d);
}

void Engine::direction_step(Direction d) {
  // Runs before the machine check because the uplink is stepped even when the direction has no
  // machine.
  uplink_step(d);
  DirectionBlock& b = block(d);
  if (!b.machine) return;
  pump_machine(d);
  // The quota of one key is shared: what one direction learns, the other follows.
  DirectionBlock& o = block(d == Direction::Outbound ? Direction::Inbound : Direction::Outbound);
  // The extra pump makes the other direction act on the news in this tick, even when its own step
  // has already run.
  if (o.machine && propagate_quota(*b.machine, *o.machine)) pump_machine(o.direction);
}

// Used by idle_stop_step. Inbound also counts as active when its playback was loud in the last
// tick, so listening to a translation is not idling. An unwanted direction counts as quiet.
bool Engine::direction_heard_activity(Direction d) const {
  const DirectionBlock& b = block(d);
  if (!b.wanted) return false;
  return uplink_speaking(d) || (d == Direction::Inbound && played_loud_last_tick(d));
}

// Only the outbound block is checked, and no recording means not full.
bool Engine::recording_full() const {
  return outbound_.recording && outbound_.recording->full();
}

}  // namespace quorel::core
