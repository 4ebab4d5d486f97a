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

// Called by the uplink on the engine thread, in the middle of its step.
class UplinkHost {
 public:
  // The engine's output dispatch: applies and removes every output queued by `machine`.
  virtual void apply_outputs(SessionMachine& machine) = 0;

 protected:
  ~UplinkHost() = default;
};

// The direction's other parts that one step works on. They must outlive the call.
struct UplinkParts {
  Downlink& downlink;
  EnvelopeTrace& trace;
  DirectionStatus& status;
  const EchoEnvelope& other_envelope;  // what the other direction played
  std::deque<EngineEvent>& events;
  UplinkHost& host;
  CaptureStream* capture = nullptr;
  RenderStream* render = nullptr;
  DriftCorrector* drift = nullptr;  // the render stream's; required with one
  SessionMachine* machine = nullptr;
  WholeSentence* sentence = nullptr;
  bool in_use = false;  // the direction is wanted
};

// What changed since the engine last looked.
struct UplinkMarks {
  bool status_changed = false;      // published at the next status step
  bool counters_changed = false;    // send errors and dropped chunks: published at most each second
  bool sent_audio_changed = false;  // a usage total
};

// The playback and session counters the status step and the switch-off summary read.
struct PlaybackCounters {
  std::uint64_t rebuffer_count = 0;
  std::uint64_t rebuffer_total_ms = 0;
  std::uint64_t end_stream_requests = 0;
  std::uint64_t end_stream_cut_ins = 0;

  friend bool operator==(const PlaybackCounters&, const PlaybackCounters&) = default;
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

  // One tick: see the header comment.
  void step(UplinkParts& parts, base::Instant now);

  // Listen mode: the gate stays open and silence is sent too (inbound only).
  void set_continuous(bool continuous) { continuous_ = continuous; }
  // The outbound microphone-closing rule.
  void set_echo_mode(MicClosing mode) { echo_mode_ = mode; }
  // Tells a machine installed or resumed while the user speaks, as a speech start does.
  void tell_speech_started(SessionMachine* machine, base::Instant at, bool in_use);
  // The direction was switched on: a user already speaking starts the latency measure now.
  void mark_speaking_start(base::Instant now) {
    if (speaking_) latency_.mark = now;
  }
  // The session machine was replaced or the direction switched: what the old one was told, the
  // speech being measured and the untranslated counters go.
  void forget_session_measures() {
    told_speaking_ = false;
    latency_.clear_marks();
    untranslated_.clear();
  }
  void set_told_speaking(bool told) { told_speaking_ = told; }

  // What the engine and the other direction read.
  bool speaking() const { return speaking_; }
  bool told_speaking() const { return told_speaking_; }
  bool continuous() const { return continuous_; }
  MicClosing echo_mode() const { return echo_mode_; }
  const EchoEnvelope& envelope() const { return envelope_; }
  // During the last tick: whether speech was heard, whether a loud frame was played.
  bool heard_speech() const { return heard_speech_; }
  bool played_loud() const { return played_loud_; }
  AppVolumeCompensator& compensator() { return compensator_; }
  LatencyMeter& latency() { return latency_; }
  ConnectionQuality& quality() { return quality_; }
  UntranslatedSpeech& untranslated() { return untranslated_; }
  UplinkMarks& marks() { return marks_; }
  // Audio time sent so far, the silent chunks of the machine included.
  base::Duration sent_audio() const { return sent_audio_; }
  // Counts silent chunks a machine sent outside the step (100 ms each).
  void add_sent_chunks(std::uint64_t chunks);
  // Input and played peaks since the last take.
  PeakPair take_peaks() { return std::exchange(peaks_, PeakPair{}); }
  base::Duration backlog_peak() const { return backlog_peak_; }
  void reset_backlog_peak() { backlog_peak_ = {}; }
  const PlaybackCounters& playback_counters() const { return counters_; }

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

  void process_frame(UplinkParts& p, base::Instant now, std::size_t remaining, bool other_loud);
  void gap(UplinkParts& p, base::Instant now, bool long_gap);
  FrameResult push_frame(UplinkParts& p, bool skip);
  void speech_edge(UplinkParts& p, Edge edge, base::Instant t);
  void tell_speech_ended(SessionMachine* machine, base::Instant at);
  void send(UplinkParts& p, SendMode mode, FrameResult& r);
  void frame_step(UplinkParts& p, base::Instant now, base::Instant t, FrameResult& r);
  void sent_levels_accounting(UplinkParts& p, SendMode mode, const FrameResult& r);
  void after_frame(UplinkParts& p, base::Instant now, base::Instant t, const FrameResult& r,
                   Played played);
  Played mix(UplinkParts& p);
  void pump(UplinkParts& p);
  void end_of_tick(UplinkParts& p, base::Instant now);
  void new_latency(UplinkParts& p, base::Instant now, base::Duration latency);

  SendMode send_mode(const UplinkParts& p) const;
  bool playing_back(const UplinkParts& p) const;
  void recompute_streaming(const UplinkParts& p);
  bool gate_closed() const;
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
  bool continuous_ = false;
  bool last_state_discard_ = true;
  bool segment_open_ = false;
  bool told_speaking_ = false;  // what the session machine was last told
  MicClosing echo_mode_ = MicClosing::Never;

  UplinkClock clock_;
  AppVolumeCompensator compensator_;
  std::unique_ptr<SelfEcho> self_echo_;  // inbound only
  EchoEnvelope envelope_;

  LatencyMeter latency_;
  ConnectionQuality quality_;
  UntranslatedSpeech untranslated_;

  UplinkMarks marks_;
  base::Duration sent_audio_;
  PeakPair peaks_;
  base::Duration backlog_peak_;
  PlaybackCounters counters_;
  bool heard_speech_ = false;
  bool played_loud_ = false;
};

}  // namespace quorel::core
