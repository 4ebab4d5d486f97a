#pragma once
// One direction's uplink and the rest of its per-frame work. Once per 10 ms tick `step` reads the
// captured 48 kHz audio (at most 20 frames), undoes the lowering of the listened application,
// keeps the translation's own sound out (echo guard), detects speech, keeps a pre-roll, resamples
// to 16 kHz 16-bit, cuts 100 ms chunks and sends them, paced, to the live session; each frame
// then runs the downlink mix or the sentence player, the envelope trace, the latency measure, the
// levels and the echo envelope, and writes the played frame to the render stream. At the end of
// the tick it judges the connection quality and the untranslated flag.
//
// It keeps its own clock of processed audio, so pacing, timers and playback go on in 10 ms steps
// when the capture delivers nothing. Engine thread only: nothing here waits or takes a lock, and
// after construction a tick allocates nothing but the events it queues.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "quorel/base/time.hpp"
#include "quorel/core/audio/chunker.hpp"
#include "quorel/core/audio/drift_corrector.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/core/audio/samples.hpp"
#include "quorel/core/echo/echo_envelope.hpp"
#include "quorel/core/echo/self_echo.hpp"
#include "quorel/core/engine/config.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/core/engine/session_machine.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/core/metrics/connection_quality.hpp"
#include "quorel/core/metrics/envelope_trace.hpp"
#include "quorel/core/metrics/latency_meter.hpp"
#include "quorel/core/metrics/untranslated.hpp"
#include "quorel/core/pipeline/app_volume_compensator.hpp"
#include "quorel/core/pipeline/downlink.hpp"
#include "quorel/core/pipeline/send_queue.hpp"
#include "quorel/core/pipeline/sent_levels.hpp"
#include "quorel/core/pipeline/whole_sentence.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/core/vad/energy_vad.hpp"
#include "quorel/core/vad/preroll.hpp"

namespace quorel::core {

struct UplinkConfig {
  // What the send queue holds: 5 s for the user's voice, 10 s for an application's sound.
  static constexpr base::Duration kOutboundQueue = base::Duration::from_secs(5);
  static constexpr base::Duration kInboundQueue = base::Duration::from_secs(10);

  Direction direction = Direction::Outbound;
  base::Duration speech_hold = base::Duration::from_secs(2);  // sending goes on after speech
  std::uint32_t uplink_rate = 4;  // credit per tick: 160 x max(1, this) samples
  QualityLimits quality;

  static UplinkConfig from(const EngineTimings& t, Direction d) {
    return {d, t.speech_hold, t.uplink_rate, QualityLimits::from(t)};
  }
};

// The capture time base: how far the captured audio has been processed.
struct UplinkClock {
  base::OptInstant processed_until;
  base::OptInstant starved_since;
  base::OptInstant catch_up_point;  // frames captured before this were covered by gap steps
};

struct DirectionBlock;
struct DirectionStreams;

// What the uplink asks of the engine, on the engine thread, in the middle of its step.
class UplinkHost {
 public:
  // Pumps the direction's machine, counts the silence it sent and applies its outputs.
  virtual void pump_machine(Direction d) = 0;
  // Tells the direction's machine that the user speaks: the latency mark rules, then the input.
  virtual void tell_speech_started(Direction d, base::Instant at) = 0;
  // When the direction's microphone closes, from the assembly in force.
  virtual MicClosing mic_closing(Direction d) const = 0;

 protected:
  ~UplinkHost() = default;
};

class Uplink {
 public:
  static constexpr std::size_t kMaxFramesPerTick = 20;
  static constexpr base::Duration kFrameDuration = base::Duration::from_millis(10);
  static constexpr base::Duration kLongGap = base::Duration::from_millis(500);
  // A frame whose capture time plus this precedes the catch-up point was covered by gap steps.
  static constexpr base::Duration kLateSlack = base::Duration::from_millis(5);
  // Playback loud within this many frames closes the microphone in the echo modes.
  static constexpr std::uint64_t kEchoFrames = 50;
  static constexpr std::size_t kFrame16k = kFrameSamples / Downsampler::kFactor;

  explicit Uplink(const UplinkConfig& config);

  // One tick of the direction `b` whose uplink this is; `other` is what the other direction
  // played. Events go to `events`.
  void step(DirectionBlock& b, const EchoEnvelope& other, std::deque<EngineEvent>& events,
            UplinkHost& host, base::Instant now);

  // The latency mark of a speech start told to the machine: in use, a new mark 5 s or more after
  // the end of the last speech or once a translation arrived since the mark; otherwise only when
  // there is none.
  void latency_speech_started(base::Instant at, bool in_use);
  // A frame played outside the step (the last, faded frame of a sentence cut off): measured, then
  // through the drift corrector into the render stream.
  void play(std::span<const float, kFrameSamples> frame, DirectionStreams& streams);

  // What the engine and the other direction read.
  bool speaking() const { return speaking_; }
  const EchoEnvelope& envelope() const { return envelope_; }
  // During the last tick: whether speech was heard, whether a loud frame was played.
  bool heard_speech() const { return heard_speech_; }
  bool played_loud() const { return played_loud_; }
  AppVolumeCompensator& compensator() { return compensator_; }
  LatencyMeter& latency() { return latency_; }
  ConnectionQuality& quality() { return quality_; }
  UntranslatedSpeech& untranslated() { return untranslated_; }
  // Input and played peaks since the last take.
  PeakPair take_peaks() { return std::exchange(peaks_, PeakPair{}); }

  // Introspection for tests and diagnostics.
  const UplinkClock& clock() const { return clock_; }
  const SendQueue& queue() const { return queue_; }
  const Chunker& chunker() const { return chunker_; }
  const Preroll& preroll() const { return preroll_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t credit() const { return credit_; }
  std::uint32_t trailing_left() const { return trailing_left_; }
  bool held() const { return held_; }
  bool segment_open() const { return segment_open_; }

 private:
  enum class Edge : std::uint8_t { Started = 0, Ended = 1, None = 2 };
  // What pushing and sending one frame reported.
  struct FrameResult {
    std::uint64_t chunks_sent = 0;
    std::optional<SendRefusal> refusal;
    Edge edge = Edge::None;
    float input_peak = 0.0f;
    float input_rms = 0.0f;
  };
  struct Played {
    float peak = 0.0f;
    float trace_level = 0.0f;
    bool translated = false;  // the frame carries translated audio
  };

  // What one step works on.
  struct Tick {
    DirectionBlock& b;
    const EchoEnvelope& other;
    std::deque<EngineEvent>& events;
    UplinkHost& host;
    base::Instant now;
  };

  void process_frame(Tick& k, std::size_t remaining, bool other_loud);
  void gap(Tick& k, bool long_gap);
  FrameResult push_frame(Tick& k, bool skip);
  void speech_edge(Tick& k, Edge edge, base::Instant t);
  void tell_speech_ended(DirectionBlock& b, base::Instant at);
  void send(Tick& k, SendMode mode, FrameResult& r);
  void frame_step(Tick& k, base::Instant t, FrameResult& r);
  void sent_levels_accounting(Tick& k, SendMode mode, const FrameResult& r);
  void after_frame(Tick& k, base::Instant t, const FrameResult& r, Played played);
  Played mix(Tick& k);
  void pump(Tick& k);
  void add_sent_chunks(DirectionBlock& b, std::uint64_t chunks);
  void end_of_tick(Tick& k);
  void new_latency(Tick& k, base::Duration latency);

  SendMode send_mode(const DirectionBlock& b) const;
  bool playing_back(const DirectionBlock& b) const;
  void recompute_streaming(const DirectionBlock& b);
  bool gate_closed(const DirectionBlock& b) const;
  void flush_chunk();

  Direction direction_;
  // The frame being worked on, what is played, and their conversions.
  std::array<float, kFrameSamples> frame_{};
  std::array<float, kFrameSamples> out_{};
  std::array<float, kDriftFrameSamples> drift_out_{};
  std::array<float, kFrame16k> down_{};
  std::array<std::int16_t, kFrame16k> pcm_{};

  bool held_ = false;
  std::array<std::int16_t, kFrame16k> held_frame_{};
  std::uint64_t held_count_ = 0;
  EnergyVad vad_;
  Downsampler resampler_;
  Preroll preroll_;
  SendQueue queue_;
  Chunker chunker_;
  std::uint64_t credit_;
  std::uint64_t credit_per_tick_;
  std::uint64_t credit_max_;
  std::uint64_t position_ = 0;
  SentLevels sent_points_;
  std::uint32_t trailing_frames_;
  std::uint32_t trailing_left_ = 0;
  bool speaking_ = false;
  bool streaming_ = false;
  bool last_state_discard_ = true;
  bool segment_open_ = false;

  UplinkClock clock_;
  AppVolumeCompensator compensator_;
  std::unique_ptr<SelfEcho> self_echo_;  // inbound only
  EchoEnvelope envelope_;

  LatencyMeter latency_;
  ConnectionQuality quality_;
  UntranslatedSpeech untranslated_;

  PeakPair peaks_;
  std::optional<std::uint64_t> render_lost_seen_;  // for the output's stall time
  bool heard_speech_ = false;
  bool played_loud_ = false;
};

}  // namespace quorel::core
