/*
 * Condenses session states, failures, latencies and audio counters into one connection status, and
 * reports it only when it changes. The on_* calls and count_failure just record facts between
 * evaluations; evaluate adds the current counters, lets decide pick the most serious condition and
 * compares that with the last reported status. Passing troubles are kept as "until" instants, so a
 * weak status outlasts its cause by a hold time and does not flicker.
 */
#include "quorel/core/metrics/connection_quality.hpp"

#include <algorithm>

#include "quorel/core/audio/samples.hpp"

namespace quorel::core {

namespace {

constexpr std::uint32_t sat_inc(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

// An unset instant means no hold, and a hold is already over at the instant it names.
bool ahead(base::OptInstant until, base::Instant now) { return until && now < *until; }

// A changed announcement: another quality, or another cause of weak or unavailable.
bool differs(ConnectionStatus a, ConnectionStatus b) {
  if (a.quality != b.quality) return true;
  return a.quality != Quality::Normal && a.cause != b.cause;
}

}  // namespace

std::string_view quality_name(Quality q) {
  switch (q) {
    case Quality::Normal:
      return "normal";
    case Quality::Weak:
      return "weak";
    case Quality::Unavailable:
      return "unavailable";
  }
  return "normal";
}

// The cause's value indexes the table of its quality, so each table must follow the order of its
// enum. A normal status or a value past the table gives an empty name.
std::string_view quality_cause_name(ConnectionStatus c) {
  static constexpr std::array<std::string_view, 3> kWeak = {"overloaded", "network", "slow"};
  static constexpr std::array<std::string_view, 11> kUnavailable = {
      "no_internet", "service_unreachable", "key_missing",        "key_rejected",
      "verification_required", "billing_stopped", "quota",      "budget",
      "region_unsupported",    "model_unavailable", "language_unsupported"};
  if (c.quality == Quality::Weak && c.cause < kWeak.size()) return kWeak[c.cause];
  if (c.quality == Quality::Unavailable && c.cause < kUnavailable.size()) {
    return kUnavailable[c.cause];
  }
  return {};
}

ConnectionQuality::ConnectionQuality(const QualityLimits& limits) : limits_(limits) {
  // The same bound as `keep` in decide, so the list never has to grow past this reservation.
  failure_starts_.reserve(std::max<std::uint32_t>(limits_.streaks_for_weak, 1));
}

std::optional<ConnectionStatus> ConnectionQuality::evaluate(const QualityInputs& in,
                                                            base::Instant now) {
  if (in.backlog <= limits_.backlog_limit) {
    backlog_high_since_.reset();
  } else {
    // The backlog must stay above the limit for backlog_for without a break; one evaluation at or
    // below the limit restarts the wait.
    if (!backlog_high_since_) backlog_high_since_ = now;
    if (since(now, *backlog_high_since_) >= limits_.backlog_for) {
      const base::OptInstant hold = checked_add(now, limits_.backlog_hold);
      if (!slow_until_ || !hold || *hold > *slow_until_) slow_until_ = hold;
    }
  }

  // The overflow input is a running count, so only growth since the last evaluation is trouble; an
  // old, unchanged count does not renew the hold.
  if (in.queued > limits_.queue_limit || in.overflow > last_overflow_) {
    network_until_ = checked_add(now, limits_.quality_hold);
  }
  last_overflow_ = in.overflow;

  if (in.render_lost) note_render_loss(*in.render_lost, now);

  const ConnectionStatus next = decide(now);
  if (!differs(next, reported_)) return std::nullopt;
  reported_ = next;
  return next;
}

void ConnectionQuality::note_render_loss(std::uint64_t lost, base::Instant now) {
  // The first reading only sets the baseline, since losses from before it cannot be dated. After a
  // reading of 1000, one of 1480 adds 480 samples, which is 10 ms at 48 kHz.
  const std::optional<std::uint64_t> previous = std::exchange(last_render_lost_, lost);
  if (previous && lost > *previous) {
    // The ring is full: the oldest loss makes room. loss_total_ must stay the sum of the entries
    // in the ring, so each removal subtracts its entry first.
    if (loss_count_ == kMaxLosses) {
      loss_total_ -= losses_[loss_first_].lost;
      loss_first_ = (loss_first_ + 1) % kMaxLosses;
      --loss_count_;
    }
    const base::Duration lost_time = duration_of_samples(lost - *previous, kRate48k);
    losses_[(loss_first_ + loss_count_) % kMaxLosses] = {now, lost_time};
    ++loss_count_;
    loss_total_ += lost_time;
  }
  while (loss_count_ > 0 && since(now, losses_[loss_first_].at) > kLossWindow) {
    loss_total_ -= losses_[loss_first_].lost;
    loss_first_ = (loss_first_ + 1) % kMaxLosses;
    --loss_count_;
  }
  if (loss_total_ >= kLossForOverload) overloaded_until_ = checked_add(now, limits_.quality_hold);
}

ConnectionStatus ConnectionQuality::decide(base::Instant now) {
  const std::size_t keep = std::max<std::uint32_t>(limits_.streaks_for_weak, 1);
  // count_failure has no clock, so the streaks begun since the last evaluation get their time
  // here. This comes before the returns below, so streaks are also dated while the session is
  // blocked.
  const std::uint32_t starts = std::exchange(pending_starts_, 0);
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(starts, limits_.streaks_for_weak); ++i) {
    // Only the newest `keep` starts matter for the threshold, so the oldest gives way.
    if (failure_starts_.size() == keep) failure_starts_.erase(failure_starts_.begin());
    failure_starts_.push_back(now);
  }

  if (blocked_reason_) {
    switch (*blocked_reason_) {
      case BlockReason::KeyMissing:
        return unavailable(UnavailableCause::KeyMissing);
      case BlockReason::KeyRejected:
        return unavailable(UnavailableCause::KeyRejected);
      case BlockReason::KeyVerification:
        return unavailable(UnavailableCause::VerificationRequired);
      case BlockReason::BillingStopped:
        return unavailable(UnavailableCause::BillingStopped);
      case BlockReason::Quota:
        return unavailable(UnavailableCause::Quota);
      case BlockReason::Budget:
        return unavailable(UnavailableCause::Budget);
      // The block reason alone does not tell which part of the configuration was refused; the last
      // failure does, and any other failure, or none, counts as the language.
      case BlockReason::Configuration:
        if (last_failure_ == ServiceFailure::RegionUnsupported) {
          return unavailable(UnavailableCause::RegionUnsupported);
        }
        if (last_failure_ == ServiceFailure::ModelUnavailable) {
          return unavailable(UnavailableCause::ModelUnavailable);
        }
        return unavailable(UnavailableCause::LanguageUnsupported);
    }
  }
  if (consecutive_failures_ >= std::max<std::uint32_t>(limits_.failures_for_unavailable, 1)) {
    return unavailable(last_failure_ == ServiceFailure::Offline
                           ? UnavailableCause::NoInternet
                           : UnavailableCause::ServiceUnreachable);
  }

  std::erase_if(failure_starts_,
                [&](base::Instant at) { return since(now, at) > limits_.failure_window; });
  const bool many = failure_starts_.size() >= limits_.streaks_for_weak;
  // When several holds run at once the first match wins: overload, then network, then slowness.
  if (ahead(overloaded_until_, now)) return weak(WeakCause::Overloaded);
  if (many || ahead(network_until_, now)) return weak(WeakCause::Network);
  if (ahead(slow_until_, now)) return weak(WeakCause::Slow);
  return {};
}

void ConnectionQuality::on_latency(base::Duration latency, base::Instant now) {
  if (latency > limits_.latency_limit) {
    slow_latencies_ = sat_inc(slow_latencies_);
    if (slow_latencies_ >= limits_.slow_latencies_needed) {
      slow_until_ = checked_add(now, limits_.quality_hold);
    }
  } else {
    // One latency within the limit ends the slow state at once, even a hold set by the backlog; a
    // backlog that is still too long sets it again at the next evaluation.
    slow_latencies_ = 0;
    slow_until_.reset();
  }
}

void ConnectionQuality::on_state(SessionState state) {
  // last_failure_ is kept here because decide needs it to name the cause of a configuration block.
  if (const auto reason = state.block_reason()) {
    blocked_reason_ = reason;
    return;
  }
  switch (state.byte()) {
    case SessionState::kConnecting:
    case SessionState::kBackoff:
      // A quota block stays visible through new connection attempts, until the session gets past
      // connecting and backoff.
      if (blocked_reason_ != BlockReason::Quota) blocked_reason_.reset();
      break;
    case SessionState::kStreaming:
    case SessionState::kIdle:
    case SessionState::kRenewing:
      blocked_reason_.reset();
      consecutive_failures_ = 0;
      last_failure_.reset();
      break;
    case SessionState::kDormant:
      blocked_reason_.reset();
      break;
    // Forgets the run's history but keeps reported_, so the next evaluation can still announce the
    // return to normal.
    case SessionState::kOff:
      blocked_reason_.reset();
      consecutive_failures_ = 0;
      pending_starts_ = 0;
      last_failure_.reset();
      failure_starts_.clear();
      loss_first_ = loss_count_ = 0;
      loss_total_ = {};
      last_render_lost_.reset();
      overloaded_until_ = network_until_ = slow_until_ = backlog_high_since_ = std::nullopt;
      slow_latencies_ = 0;
      break;
    default:
      break;
  }
}

void ConnectionQuality::count_failure() {
  // Only the first failure of a streak counts as a start: three failures, a streaming state and
  // one more failure make two starts.
  if (consecutive_failures_ == 0) pending_starts_ = sat_inc(pending_starts_);
  consecutive_failures_ = sat_inc(consecutive_failures_);
}

void ConnectionQuality::on_failure(ServiceFailure failure) { last_failure_ = failure; }

}  // namespace quorel::core
