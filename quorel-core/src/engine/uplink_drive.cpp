// The uplink of each direction as the engine drives it: one step per tick, with what the other
// direction played for the echo guard.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::uplink_step(Direction d) {
  DirectionBlock& b = block(d);
  const DirectionBlock& other = block(d == Direction::Outbound ? Direction::Inbound : Direction::Outbound);
  b.uplink.step(b, other.uplink.envelope(), pending_events_, *this, now_);
}

MicClosing Engine::mic_closing(Direction d) const {
  if (d != Direction::Outbound || !assembly_.voice) return MicClosing::Never;
  return assembly_.voice->mic_closing;
}

bool Engine::uplink_speaking(Direction d) const { return block(d).uplink.speaking(); }

bool Engine::played_loud_last_tick(Direction d) const { return block(d).uplink.played_loud(); }

PeakPair Engine::take_level_peaks(Direction d) { return block(d).uplink.take_peaks(); }

void Engine::reset_app_gain_compensation(Direction d) { block(d).uplink.compensator().reset(); }

void Engine::write_playback_frame(Direction d, std::span<const float, kFrameSamples> frame) {
  DirectionBlock& b = block(d);
  b.uplink.play(frame, b.streams);
}

}  // namespace quorel::core
