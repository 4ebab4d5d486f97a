#pragma once
// One translation direction's session machine: it opens, keeps, renews, retries and ends the
// direction's live sessions, routes their translated audio and publishes the direction's state.
//
// It runs on the engine thread only and never waits: opening a session returns at once, and what
// the session's task reports arrives later in the session's event queue, which `pump` reads. The
// owner of a direction always feeds its inputs, then pumps, then empties the output queue.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorel/base/clock.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/engine/session_types.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/live.hpp"

namespace quorel::core {

// What may happen to a machine. The pump makes Ready, Ended, GoAway, ReplyAudio, OverlapGranted
// and Tick out of what the sessions report; the direction's owner sends the rest.
struct MachineInput {
  struct Enable {};
  struct Disable {};
  struct SpeechStarted {};
  struct SpeechEnded {};
  struct RequestChanged {};
  struct Block {
    BlockReason reason;
  };
  struct Unblock {};
  struct QuotaRetryReset {};
  struct Ready {
    std::uint64_t session;
  };
  struct Ended {
    std::uint64_t session;
    ServiceFailure failure;
  };
  struct GoAway {
    std::uint64_t session;
    base::Duration time_left;
  };
  struct ReplyAudio {
    std::uint64_t session;
  };
  struct SendQueueDrained {};
  struct OverlapGranted {};
  struct Tick {};

  using Kind = std::variant<Enable, Disable, SpeechStarted, SpeechEnded, RequestChanged, Block,
                            Unblock, QuotaRetryReset, Ready, Ended, GoAway, ReplyAudio,
                            SendQueueDrained, OverlapGranted, Tick>;

  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, MachineInput>)
  MachineInput(T k) : kind(std::move(k)) {}

  Kind kind;
};

// What the transition function asks the driver to do.
struct MachineAction {
  struct Open {
    std::uint64_t session;
  };
  struct Close {
    std::uint64_t session;
  };
  struct EndStream {
    std::uint64_t session;
  };
  struct SetSendTarget {
    SendTarget target;
  };
  struct SetPlaybackRoute {
    PlaybackRoute route;
  };
  struct SetOutputRoute {
    OutputRoute route;
  };
  struct ReportError {
    ErrorCode code;
  };
  struct RequestOverlap {};
  struct ReleaseOverlap {};

  using Kind = std::variant<Open, Close, EndStream, SetSendTarget, SetPlaybackRoute, SetOutputRoute,
                            ReportError, RequestOverlap, ReleaseOverlap>;

  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, MachineAction>)
  MachineAction(T k) : kind(std::move(k)) {}

  Kind kind;
};

// What the direction's owner must apply, oldest first.
struct MachineOutput {
  struct StateChanged {
    SessionState state;
    friend bool operator==(const StateChanged&, const StateChanged&) = default;
  };
  struct OutputRoute {
    core::OutputRoute route;
    friend bool operator==(const OutputRoute&, const OutputRoute&) = default;
  };
  struct Error {
    ErrorCode code;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // Translated speech to play: mono 16-bit at 24 kHz.
  struct Audio {
    std::vector<std::int16_t> samples;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  // The playing session changed: the downlink starts a new utterance.
  struct PlaybackReset {
    friend bool operator==(const PlaybackReset&, const PlaybackReset&) = default;
  };
  struct UsageDelta {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t response_tokens = 0;
    friend bool operator==(const UsageDelta&, const UsageDelta&) = default;
  };
  // A session ended unexpectedly (not one being closed, drained or carried, not a local end).
  struct SessionFailed {
    ServiceFailure failure;
    friend bool operator==(const SessionFailed&, const SessionFailed&) = default;
  };

  using Kind = std::variant<StateChanged, OutputRoute, Error, Audio, PlaybackReset, UsageDelta,
                            SessionFailed>;

  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, MachineOutput>)
  MachineOutput(T k) : kind(std::move(k)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  friend bool operator==(const MachineOutput&, const MachineOutput&) = default;

  Kind kind;
};

// An old session that still plays out its last translation after its successor took over.
struct DrainRecord {
  base::Instant started_at;
  base::Instant old_deadline;
  base::Instant speech_mark;
  base::OptInstant last_audio_at;
  std::uint64_t old_session = 0;
  bool new_spoke = false;      // the new session already produced audible audio
  bool was_streaming = false;  // audio was being sent to the old session at the switch
};

// Why a renewal was scheduled; merging keeps the larger.
enum class RenewReason : std::uint8_t { SessionAge = 0, GoAway = 1, RequestChange = 2 };

// The machine while a session of its direction is ready.
struct LivePhase {
  std::uint64_t session = 0;
  base::Instant ready_at;
  base::Instant deadline;
  bool streaming = true;  // audio is sent; false = idle
  base::Instant idle_since;
  base::Instant stream_ended_at;
  base::Instant activity_at;
  base::OptInstant renew_at;
  RenewReason renew_reason = RenewReason::SessionAge;
  // The successor: set `renewal_opened_at` means one is being opened (or is ready).
  base::OptInstant renewal_opened_at;
  base::OptInstant renewal_ready_at;
  std::uint64_t renewal_session = 0;
  RenewReason renewal_reason = RenewReason::SessionAge;
  std::uint32_t renewal_attempts = 0;
  std::optional<DrainRecord> drain;
  base::OptInstant first_audio_until;
  base::OptInstant first_audio_at;
  base::OptInstant last_reply_audio_at;
  base::OptInstant turn_at;
  bool reply_done = false;

  bool has_successor() const { return renewal_opened_at.has_value(); }
};

struct MachinePhase {
  struct Off {};
  struct Dormant {};
  // A session must be opened but no session place is free.
  struct Waiting {};
  struct Connecting {
    std::uint64_t session;
    base::Instant since;
  };
  struct Backoff {
    base::Instant until;
  };
  struct Blocked {};

  using Kind = std::variant<Off, Dormant, Waiting, Connecting, Backoff, LivePhase, Blocked>;
};

// One open session of the machine.
struct SessionEntry {
  LiveSession session;
  std::uint64_t id = 0;
  std::uint64_t prompt_seen = 0;
  std::uint64_t response_seen = 0;
  std::uint64_t dropped_seen = 0;
  bool close_requested = false;
  bool end_pending = false;  // an end of stream was refused as full and is retried
};

// The translated blocks of a successor while the old session still plays.
class HeldAudio {
 public:
  HeldAudio(std::uint64_t max_samples, std::uint16_t audible_threshold)
      : max_samples_(max_samples), audible_threshold_(audible_threshold) {}

  // Holds a block; leading blocks without an audible sample are not kept. Beyond the limit the
  // oldest blocks are dropped.
  void offer(std::vector<std::int16_t>&& block);
  // Hands every held block to `take`, oldest first, and empties the queue.
  void release_to(const std::function<void(std::vector<std::int16_t>&&)>& take);
  // Empties the queue; the blocks count as dropped.
  void discard();

  bool empty() const { return blocks_.empty(); }
  std::size_t blocks() const { return blocks_.size(); }
  std::uint64_t samples() const { return total_; }
  std::uint64_t dropped_blocks() const { return dropped_; }

 private:
  std::deque<std::vector<std::int16_t>> blocks_;
  std::uint64_t total_ = 0;
  std::uint64_t max_samples_;
  std::uint64_t dropped_ = 0;
  std::uint16_t audible_threshold_;
};

enum class OverlapState : std::uint8_t { None = 0, Requested = 1, Held = 2 };

struct SessionServices {
  std::shared_ptr<LiveConnector> connector;
  std::shared_ptr<const base::Clock> clock;
  std::shared_ptr<OverlapToken> overlap_token;
};

class SessionMachine {
 public:
  // A machine in `Off` with no session. With a previous machine, its sessions are adopted first.
  SessionMachine(SessionRequest request, SessionServices services, SessionTimings timings,
                 std::unique_ptr<SessionMachine> previous = nullptr);
  ~SessionMachine();

  SessionMachine(const SessionMachine&) = delete;
  SessionMachine& operator=(const SessionMachine&) = delete;

  // Takes every session of `previous`, asks each to close, renumbers it and keeps it closing
  // (for up to `closing_forget`), then releases `previous`.
  void adopt(std::unique_ptr<SessionMachine> previous);

  // Listen mode keeps a session open without waiting for speech.
  void set_continuous(bool continuous);
  // A changed target language or voice renews the session after `request_debounce`.
  void set_request(SessionRequest request);

  void feed(MachineInput input);
  // Feeds the block without reporting its own error (the caller reports the cause or must not).
  void block_quietly(BlockReason reason);
  // Reads every session's events, ticks, and feeds silence to a session being flushed.
  void pump();

  // The output queue; the owner applies and removes every output after each pump.
  std::deque<MachineOutput>& outputs() { return outputs_; }
  std::optional<MachineOutput> pop_output();
  // Silent 100 ms chunks the machine sent since the last call.
  std::uint64_t take_silence_chunks_sent() { return std::exchange(silence_chunks_sent_, 0); }

  // What the uplink needs.
  SendTarget send_target() const { return send_target_; }
  // The sender of the session that audio goes to, when the state is Send and it is not closing.
  // Valid until the next feed or pump.
  AudioSender* sender() const;
  bool first_audio_window_open() const;

  // What the direction's status and the other direction read.
  const MachinePhase::Kind& phase() const { return phase_; }
  bool is_live() const { return std::holds_alternative<LivePhase>(phase_); }
  // The state the current phase shows (what the next feed publishes).
  SessionState phase_state() const;
  SessionState published_state() const { return published_state_; }
  OutputRoute output_route() const { return output_route_; }
  PlaybackRoute playback_route() const { return playback_route_; }
  std::optional<BlockReason> block_reason() const { return block_reason_; }
  bool quota_probe() const { return quota_probe_; }
  bool continuous() const { return continuous_; }
  bool speech_active() const { return speech_active_; }
  const SessionRequest& request() const { return request_; }
  std::uint32_t attempts() const { return attempts_; }
  std::uint64_t end_stream_requests() const { return end_stream_requests_; }
  std::uint64_t end_stream_cut_ins() const { return end_stream_cut_ins_; }
  // Audio blocks the sessions dropped plus held blocks that were dropped.
  std::uint64_t dropped_translation() const;
  const HeldAudio& held_audio() const { return held_; }

  // Introspection for tests and diagnostics.
  const std::vector<SessionEntry>& sessions() const { return sessions_; }
  const std::vector<std::pair<std::uint64_t, base::Instant>>& closing() const { return closing_; }
  const std::optional<DrainRecord>& carried() const { return carried_; }
  OverlapState overlap() const { return overlap_; }
  bool holds_overlap_token() const { return token_ == TokenHold::Held; }

 private:
  enum class TokenHold : std::uint8_t { None, Waiting, Held };
  // How an input counts once its bookkeeping is done.
  enum class Effect : std::uint8_t { AsIs, Tick, Restart };

  using Actions = std::vector<MachineAction>;

  Actions step(const MachineInput& input, base::Instant now);
  void execute(MachineAction&& action);
  void after_feed();

  void step_bookkeeping(const MachineInput& input, base::Instant now, Effect& effect);
  void step_phase(const MachineInput& input, Effect effect, base::Instant now);
  void step_common(bool was_blocked, base::Instant now);
  void live_rules(const MachineInput& input, Effect effect, base::Instant now);
  void live_end_rules(ServiceFailure failure, base::Instant now);
  void live_step(base::Instant now);
  void switch_over(LivePhase& live, base::Instant now);
  void end_drain(LivePhase& live, base::Instant now);
  void connecting_failure(ServiceFailure failure, base::Instant now);

  void open_session(base::Instant now);
  void close(std::uint64_t session, base::Instant now);
  void close_all(const LivePhase& live, base::Instant now);
  void block_with(BlockReason reason);
  void back_off(base::Instant now);
  void fail_successor(LivePhase& live, RenewReason reason, base::Instant now);
  bool speech_wanted(base::Instant now) const;
  bool continuous_recent(base::Instant now) const;
  bool continuous_unstopped() const { return continuous_ && !idle_stopped_at_; }
  bool drain_done(const DrainRecord& d, base::Instant now) const;
  std::size_t sessions_in_use() const;
  std::size_t session_places() const { return overlap_ == OverlapState::Held ? 2 : 1; }
  bool in_closing(std::uint64_t session) const;

  SessionEntry* entry(std::uint64_t session);
  const SessionEntry* entry(std::uint64_t session) const;
  void register_session(SessionEntry&& e);
  void take_dropped_count(SessionEntry& e);
  void read_session_events(std::uint64_t session);
  void feed_silence();
  void release_token();
  base::Instant now() const { return services_.clock->elapsed(); }

  // Services and fixed values.
  SessionServices services_;
  SessionTimings timings_;
  std::uint64_t held_audio_max_;
  std::function<void()> notifier_;  // does nothing: the engine reads events when it pumps

  MachinePhase::Kind phase_ = MachinePhase::Off{};
  SessionRequest request_;
  std::vector<SessionEntry> sessions_;
  std::vector<std::uint64_t> pump_ids_;  // reused by every pump
  std::uint64_t next_id_ = 0;
  std::vector<std::pair<std::uint64_t, base::Instant>> closing_;
  std::optional<DrainRecord> carried_;

  base::OptInstant activated_at_;
  base::OptInstant speech_started_at_;
  base::OptInstant speech_ended_at_;
  base::OptInstant idle_stopped_at_;
  base::OptInstant first_attempt_at_;
  base::OptInstant blocked_since_;
  base::OptInstant restart_due_;
  bool speech_active_ = false;
  std::uint32_t attempts_ = 0;
  std::optional<BlockReason> block_reason_;
  bool quota_probe_ = false;
  bool continuous_ = false;
  OverlapState overlap_ = OverlapState::None;
  TokenHold token_ = TokenHold::None;

  SendTarget send_target_;
  PlaybackRoute playback_route_;
  HeldAudio held_;
  OutputRoute output_route_ = OutputRoute::Original;
  SessionState published_state_ = SessionState::off();

  std::optional<std::uint64_t> reply_session_;
  base::Instant reply_started_at_;
  base::Instant reply_heard_at_;

  bool flush_active_ = false;
  std::uint64_t flush_session_ = 0;
  base::Instant flush_next_at_;

  std::uint64_t end_stream_requests_ = 0;
  std::uint64_t end_stream_cut_ins_ = 0;
  std::uint64_t dropped_audio_blocks_ = 0;
  std::uint64_t silence_chunks_sent_ = 0;

  std::deque<MachineOutput> outputs_;
  std::vector<MachineInput> inputs_;  // the driver's queue; empty between feeds
  std::size_t inputs_head_ = 0;       // the next input to take
  Actions actions_;                  // built by `step`
};

// The quota rules between the two directions, run on every engine tick for each direction `d`
// with the other one `o`: a quota block of d blocks o quietly, d's probe resets o's retry wait, and
// d going live lifts o's quota block. True when `o` was fed; the caller then pumps `o`, applies its
// outputs and takes its silent chunks.
bool propagate_quota(const SessionMachine& d, SessionMachine& o);

}  // namespace quorel::core
