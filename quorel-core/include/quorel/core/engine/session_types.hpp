#pragma once
// The small values a direction's session machine publishes and shares: its state byte, the block
// reasons, the uplink's send state, the playback route, the overlap token of the two directions,
// and the durations the machine runs on. The output route is the downlink's `OutputRoute`.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorel/base/time.hpp"
#include "quorel/core/audio/samples.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/pipeline/output_route.hpp"
#include "quorel/core/services/live.hpp"

namespace quorel::core {

// Why a direction is stopped until the cause is cleared. Each byte equals the byte of the
// `ErrorCode` that reports it.
enum class BlockReason : std::uint8_t {
  KeyMissing = 0,
  KeyRejected = 1,
  KeyVerification = 2,
  BillingStopped = 3,
  Quota = 4,
  Budget = 5,
  Configuration = 6,
};

inline constexpr std::size_t kBlockReasonCount = 7;

constexpr std::uint8_t to_byte(BlockReason r) { return static_cast<std::uint8_t>(r); }
constexpr ErrorCode block_error(BlockReason r) { return static_cast<ErrorCode>(to_byte(r)); }
constexpr std::optional<BlockReason> block_reason_from_byte(std::uint8_t b) {
  if (b >= kBlockReasonCount) return std::nullopt;
  return static_cast<BlockReason>(b);
}
// The name pages show as the block cause ("keyMissing").
std::string_view block_reason_name(BlockReason r);

// A direction's state as one byte: off 7, dormant 8, connecting 9, streaming 10, idle 11,
// renewing 12, backoff 13, or blocked with its reason as the byte (0-6). Two states are the same
// exactly when their bytes are equal.
class SessionState {
 public:
  static constexpr std::uint8_t kOff = 7;
  static constexpr std::uint8_t kDormant = 8;
  static constexpr std::uint8_t kConnecting = 9;
  static constexpr std::uint8_t kStreaming = 10;
  static constexpr std::uint8_t kIdle = 11;
  static constexpr std::uint8_t kRenewing = 12;
  static constexpr std::uint8_t kBackoff = 13;

  constexpr SessionState() = default;
  static constexpr SessionState off() { return SessionState(kOff); }
  static constexpr SessionState dormant() { return SessionState(kDormant); }
  static constexpr SessionState connecting() { return SessionState(kConnecting); }
  static constexpr SessionState streaming() { return SessionState(kStreaming); }
  static constexpr SessionState idle() { return SessionState(kIdle); }
  static constexpr SessionState renewing() { return SessionState(kRenewing); }
  static constexpr SessionState backoff() { return SessionState(kBackoff); }
  static constexpr SessionState blocked(BlockReason r) { return SessionState(to_byte(r)); }
  static constexpr std::optional<SessionState> from_byte(std::uint8_t b) {
    if (b > kBackoff) return std::nullopt;
    return SessionState(b);
  }

  constexpr std::uint8_t byte() const { return byte_; }
  constexpr bool is_blocked() const { return byte_ < kBlockReasonCount; }
  constexpr std::optional<BlockReason> block_reason() const { return block_reason_from_byte(byte_); }
  // "off", "dormant", "connecting", "streaming", "idle", "renewing", "backoff" or "blocked".
  std::string_view name() const;

  friend constexpr bool operator==(SessionState, SessionState) = default;

 private:
  explicit constexpr SessionState(std::uint8_t b) : byte_(b) {}
  std::uint8_t byte_ = kOff;
};

// What the uplink does with its chunks: drop them, keep them queued, or send them.
enum class SendMode : std::uint8_t { Discard = 0, Hold = 1, Send = 2 };

struct SendTarget {
  SendMode mode = SendMode::Discard;
  std::uint64_t session = 0;  // meaningful with Send only
  friend bool operator==(const SendTarget&, const SendTarget&) = default;
};

// Whose translated audio plays (primary) and whose is held back until it may play (secondary).
struct PlaybackRoute {
  bool primary_on = false;
  std::uint64_t primary = 0;
  bool secondary_on = false;
  std::uint64_t secondary = 0;

  // Ids of sides that are off do not count.
  friend bool operator==(const PlaybackRoute& a, const PlaybackRoute& b) {
    return a.primary_on == b.primary_on && (!a.primary_on || a.primary == b.primary) &&
           a.secondary_on == b.secondary_on && (!a.secondary_on || a.secondary == b.secondary);
  }
};

// One flag shared by the two directions: only the holder may run two sessions at once, so the two
// directions together never run more than three.
class OverlapToken {
 public:
  bool try_acquire() {
    bool expected = false;
    return held_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  void release() { held_.store(false, std::memory_order_release); }
  bool is_held() const { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> held_{false};
};

// The durations and counts a session machine runs on; each field has the name and default of the
// engine's timings record, so the engine fills it with `session_timings_from`.
struct SessionTimings {
  base::Duration speech_hold = base::Duration::from_secs(2);
  base::Duration reply_gap = base::Duration::from_secs(2);
  base::Duration idle_after_speech = base::Duration::from_secs(4);
  base::Duration idle_hard_after_speech = base::Duration::from_secs(20);
  base::Duration continuous_window = base::Duration::from_secs(30);
  base::Duration continuous_idle_stop = base::Duration::from_secs(300);
  base::Duration idle_disconnect = base::Duration::from_secs(90);
  base::Duration session_ready_timeout = base::Duration::from_secs(10);
  base::Duration connect_silence = base::Duration::from_secs(3);
  base::Duration renew_after = base::Duration::from_secs(3300);
  base::Duration session_deadline = base::Duration::from_secs(3480);
  base::Duration switch_pause = base::Duration::from_millis(300);
  base::Duration switch_urgent_margin = base::Duration::from_secs(10);
  base::Duration drain_quiet_min = base::Duration::from_secs(2);
  base::Duration drain_quiet_short = base::Duration::from_millis(1500);
  base::Duration drain_quiet = base::Duration::from_secs(3);
  base::Duration drain_max = base::Duration::from_secs(10);
  base::Duration drain_deadline_margin = base::Duration::from_secs(2);
  base::Duration held_audio_max = base::Duration::from_secs(30);
  base::Duration request_debounce = base::Duration::from_millis(400);
  base::Duration closing_forget = base::Duration::from_secs(5);
  base::Duration first_audio_window = base::Duration::from_secs(3);
  base::Duration quota_retry = base::Duration::from_secs(60);
  base::Duration backoff_base = base::Duration::from_millis(500);
  base::Duration backoff_cap = base::Duration::from_secs(30);
  std::uint16_t audible_threshold = kAudibleThreshold;
};

// Copies the machine's fields out of a record that has them under the same names.
template <class Timings>
SessionTimings session_timings_from(const Timings& t) {
  SessionTimings s;
  s.speech_hold = t.speech_hold;
  s.reply_gap = t.reply_gap;
  s.idle_after_speech = t.idle_after_speech;
  s.idle_hard_after_speech = t.idle_hard_after_speech;
  s.continuous_window = t.continuous_window;
  s.continuous_idle_stop = t.continuous_idle_stop;
  s.idle_disconnect = t.idle_disconnect;
  s.session_ready_timeout = t.session_ready_timeout;
  s.connect_silence = t.connect_silence;
  s.renew_after = t.renew_after;
  s.session_deadline = t.session_deadline;
  s.switch_pause = t.switch_pause;
  s.switch_urgent_margin = t.switch_urgent_margin;
  s.drain_quiet_min = t.drain_quiet_min;
  s.drain_quiet_short = t.drain_quiet_short;
  s.drain_quiet = t.drain_quiet;
  s.drain_max = t.drain_max;
  s.drain_deadline_margin = t.drain_deadline_margin;
  s.held_audio_max = t.held_audio_max;
  s.request_debounce = t.request_debounce;
  s.closing_forget = t.closing_forget;
  s.first_audio_window = t.first_audio_window;
  s.quota_retry = t.quota_retry;
  s.backoff_base = t.backoff_base;
  s.backoff_cap = t.backoff_cap;
  s.audible_threshold = t.audible_threshold;
  return s;
}

// The wait before the next attempt after `attempts` failed ones: base x 2^(n-1), at most the cap.
base::Duration backoff_delay(const SessionTimings& t, std::uint32_t attempts);

// The block that a session failure means, if any.
std::optional<BlockReason> blocking_reason(ServiceFailure f);

}  // namespace quorel::core
