#pragma once
// One direction's playback: translated speech (16-bit, 24 kHz, blocks of any length) is trimmed
// of silence, brought to 48 kHz, buffered against network jitter and mixed, one 10 ms frame at a
// time, with the direction's captured sound according to the output route. Engine thread only;
// nothing allocates after construction.

#include <array>
#include <cstdint>
#include <span>

#include "quorel/core/audio/gain_ramp.hpp"
#include "quorel/core/audio/jitter_buffer.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/core/audio/samples.hpp"
#include "quorel/core/pipeline/output_route.hpp"

namespace quorel::core {

struct DownlinkConfig {
  std::uint64_t max_silence = 0;  // 24 kHz samples of silence kept after speech
  JitterConfig jitter;
  std::uint64_t route_fade = 1;  // 48 kHz samples of a route or volume change
  std::uint16_t speech_threshold = kAudibleThreshold;

  // 1 s of silence kept, 20 ms fades, the standard jitter buffer.
  static DownlinkConfig standard(std::uint16_t speech_threshold = kAudibleThreshold);
};

// What the mix reports for one frame.
struct FrameLevels {
  float peak = 0.0f;
  float rms = 0.0f;
  std::uint64_t delivered = 0;  // samples the jitter buffer delivered
  float translation_level = 0.0f;
};

class Downlink {
 public:
  // The inbound direction never plays its captured sound and scales its output by the
  // translation volume, ramping there from full level.
  Downlink(const DownlinkConfig& config, bool inbound, std::uint8_t translation_volume_percent = 100);

  // Takes one block of translated speech; returns whether it held speech. Silence before speech
  // is dropped, and so is silence beyond `max_silence` after it.
  bool push(std::span<const std::int16_t> block);
  void set_route(OutputRoute route);
  // The session started a new reply: the utterance under way is over.
  void reset_utterance();
  // The inbound output's level, 0-100, reached over one ramp.
  void set_translation_volume(std::uint8_t percent);
  // Whether the captured sound is silenced in the mix (the outbound direction mutes it while the
  // user's own voice must not be heard beside the translation). The inbound direction stays muted.
  void set_mute_captured(bool mute) { mute_captured_ = inbound_ || mute; }
  // The direction's captured frame of this engine frame, as the uplink saw it; shorter input is
  // padded with silence.
  void set_captured_frame(std::span<const float> frame);
  // Mixes this engine frame's output.
  FrameLevels step(std::span<float, kFrameSamples> out);
  // At most 10 ms more, faded out; then ready for the next session.
  void stop();

  OutputRoute route() const { return route_; }
  bool mute_captured() const { return mute_captured_; }
  bool speech_seen() const { return speech_seen_; }
  std::uint64_t dropped_blocks() const { return dropped_blocks_; }
  const JitterBuffer& jitter() const { return jitter_; }

 private:
  static constexpr std::size_t kPieceSamples = 256;

  void end_utterance();

  DownlinkConfig config_;
  bool inbound_;
  bool mute_captured_;
  JitterBuffer jitter_;
  std::uint64_t silence_run_ = 0;
  bool speech_seen_ = false;
  Resampler resampler_;
  std::uint64_t dropped_blocks_ = 0;
  OutputRoute route_ = OutputRoute::Original;
  GainRamp translated_;
  GainRamp captured_;
  GainRamp master_;
  std::array<float, kFrameSamples> captured_frame_{};
  std::array<float, kFrameSamples> translated_frame_{};
};

}  // namespace quorel::core
