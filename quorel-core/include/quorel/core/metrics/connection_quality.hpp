#pragma once
// How well a direction's live translation works: normal, weak with a cause, or unavailable with a
// cause, decided at the end of every tick from the session's state and failures, the send queue,
// the playback backlog, the render stream's losses and the measured latencies. Engine thread
// only; fixed storage once built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/engine/session_types.hpp"
#include "quorel/core/engine/types.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/live.hpp"

namespace quorel::core {

enum class WeakCause : std::uint8_t { Overloaded = 0, Network = 1, Slow = 2 };
enum class UnavailableCause : std::uint8_t {
  NoInternet = 0,
  ServiceUnreachable = 1,
  KeyMissing = 2,
  KeyRejected = 3,
  VerificationRequired = 4,
  BillingStopped = 5,
  Quota = 6,
  Budget = 7,
  RegionUnsupported = 8,
  ModelUnavailable = 9,
  LanguageUnsupported = 10,
};

// "normal", "weak", "unavailable".
std::string_view quality_name(Quality q);
// The cause's snake_case word for its quality ("no_internet"); empty for normal.
std::string_view quality_cause_name(ConnectionStatus c);

constexpr ConnectionStatus weak(WeakCause c) {
  return {Quality::Weak, static_cast<std::uint8_t>(c)};
}
constexpr ConnectionStatus unavailable(UnavailableCause c) {
  return {Quality::Unavailable, static_cast<std::uint8_t>(c)};
}

// The engine's timings of the quality rules.
struct QualityLimits {
  base::Duration latency_limit = base::Duration::from_secs(4);
  base::Duration backlog_limit = base::Duration::from_secs(4);
  base::Duration backlog_for = base::Duration::from_secs(3);
  base::Duration backlog_hold = base::Duration::from_secs(5);
  base::Duration failure_window = base::Duration::from_secs(120);
  base::Duration quality_hold = base::Duration::from_secs(15);
  std::uint64_t queue_limit = 10;
  std::uint32_t slow_latencies_needed = 2;
  std::uint32_t streaks_for_weak = 3;
  std::uint32_t failures_for_unavailable = 2;

  template <class Timings>
  static QualityLimits from(const Timings& t) {
    return {t.latency_limit,  t.backlog_limit, t.backlog_for,
            t.backlog_hold,   t.failure_window, t.quality_hold,
            t.queue_limit,    t.slow_latencies_needed, t.streaks_for_weak,
            t.failures_for_unavailable};
  }
};

// What the end of a tick hands to the evaluation.
struct QualityInputs {
  base::Duration backlog{};    // translated audio waiting in the downlink
  std::uint64_t queued = 0;    // chunks waiting to be sent, 0 unless sending has begun
  std::uint64_t overflow = 0;  // chunks the send queue dropped so far
  // The render stream's lost samples, when the direction is in use and has one.
  std::optional<std::uint64_t> render_lost{};
};

class ConnectionQuality {
 public:
  // Render losses are looked at over this window.
  static constexpr base::Duration kLossWindow = base::Duration::from_secs(10);
  static constexpr base::Duration kLossForOverload = base::Duration::from_millis(100);

  explicit ConnectionQuality(const QualityLimits& limits = {});

  // Each tick; the new status when what is announced changed.
  std::optional<ConnectionStatus> evaluate(const QualityInputs& in, base::Instant now);

  // A latency the meter measured.
  void on_latency(base::Duration latency, base::Instant now);
  // The session side, as the output dispatch reads the machine.
  void on_state(SessionState state);
  // A network or protocol error of the direction: it may begin a run of failures.
  void count_failure();
  void on_failure(ServiceFailure failure);

  ConnectionStatus reported() const { return reported_; }
  base::OptInstant slow_until() const { return slow_until_; }
  base::OptInstant network_until() const { return network_until_; }
  base::OptInstant overloaded_until() const { return overloaded_until_; }
  std::uint32_t consecutive_failures() const { return consecutive_failures_; }

 private:
  struct Loss {
    base::Instant at;
    base::Duration lost;
  };
  static constexpr std::size_t kMaxLosses = 1024;  // more than one entry per tick over the window

  ConnectionStatus decide(base::Instant now);
  void note_render_loss(std::uint64_t lost, base::Instant now);

  QualityLimits limits_;
  base::OptInstant overloaded_until_;
  base::OptInstant network_until_;
  base::OptInstant slow_until_;
  base::OptInstant backlog_high_since_;
  std::uint64_t last_overflow_ = 0;
  std::uint32_t slow_latencies_ = 0;
  std::vector<base::Instant> failure_starts_;  // oldest first, at most streaks_for_weak
  std::array<Loss, kMaxLosses> losses_{};
  std::size_t loss_first_ = 0;
  std::size_t loss_count_ = 0;
  base::Duration loss_total_;
  std::optional<std::uint64_t> last_render_lost_;
  std::uint32_t consecutive_failures_ = 0;
  std::uint32_t pending_starts_ = 0;
  ConnectionStatus reported_;
  std::optional<BlockReason> blocked_reason_;
  std::optional<ServiceFailure> last_failure_;
};

}  // namespace quorel::core
