// The session machine's live phase: renewal of the session, the overlap of the old and the new
// one, and the drain that hands over between them.

#include <algorithm>

#include "quorel/core/engine/session_machine.hpp"
#include "session_machine_terms.hpp"

namespace quorel::core {

namespace {

using namespace session_terms;

Instant later_of(Instant a, OptInstant b) { return b && *b > a ? *b : a; }

void clear_successor(LivePhase& live) {
  live.renewal_opened_at.reset();
  live.renewal_ready_at.reset();
  live.renewal_session = 0;
  live.renewal_reason = RenewReason::SessionAge;
}

}  // namespace

void SessionMachine::live_rules(const MachineInput& input, Effect effect, Instant now) {
  auto& live = std::get<LivePhase>(phase_);
  const auto& k = input.kind;

  if (std::holds_alternative<In::Disable>(k)) {
    close_all(live, now);
    phase_ = Phase::Off{};
    return;
  }
  if (const auto* block = std::get_if<In::Block>(&k)) {
    close_all(live, now);
    block_with(block->reason);
    return;
  }

  if (std::holds_alternative<In::SpeechStarted>(k)) {
    if (live.streaming) {
      live.turn_at = now;
    } else {
      live.activity_at = now;
      live.turn_at.reset();
    }
    live.streaming = true;
    live.reply_done = false;
  } else if (effect == Effect::Restart) {
    if (live.has_successor()) {
      close(live.renewal_session, now);
      clear_successor(live);
    }
    live.renew_at = now;
    live.renew_reason = RenewReason::RequestChange;
  } else if (const auto* ready = std::get_if<In::Ready>(&k)) {
    if (live.has_successor() && ready->session == live.renewal_session) {
      live.renewal_ready_at = now;
      live.renewal_attempts = 0;
    }
  } else if (const auto* ended = std::get_if<In::Ended>(&k)) {
    if (live.drain && ended->session == live.drain->old_session) {
      live.drain.reset();
    } else if (live.has_successor() && ended->session == live.renewal_session) {
      const RenewReason reason = live.renewal_reason;
      clear_successor(live);
      if (const auto block = blocking_reason(ended->failure)) {
        close_all(live, now);
        block_with(*block);
        return;
      }
      fail_successor(live, reason, now);
    } else if (ended->session == live.session) {
      live_end_rules(ended->failure, now);
      return;
    }
  } else if (const auto* go = std::get_if<In::GoAway>(&k)) {
    const Instant end = now + go->time_left;
    if (go->session == live.session) {
      live.deadline = std::min(live.deadline, end);
      if (!live.has_successor()) {
        if (!live.renew_at) {
          live.renew_at = now;
          live.renew_reason = RenewReason::GoAway;
        } else {
          live.renew_reason = std::max(live.renew_reason, RenewReason::GoAway);
        }
      }
    } else if (live.drain && go->session == live.drain->old_session) {
      live.drain->old_deadline = std::min(live.drain->old_deadline, end);
    }
  } else if (const auto* reply = std::get_if<In::ReplyAudio>(&k)) {
    if (reply->session == live.session) {
      live.last_reply_audio_at = now;
      if (!live.turn_at) {
        live.reply_done = true;
      } else if (since(now, *live.turn_at) < timings_.reply_gap) {
        live.turn_at = now;
      } else {
        live.turn_at.reset();
        live.reply_done = true;
      }
      if (live.drain) live.drain->new_spoke = true;
    } else if (live.drain && reply->session == live.drain->old_session) {
      live.drain->last_audio_at = now;
    }
  } else if (std::holds_alternative<In::SendQueueDrained>(k)) {
    if (live.first_audio_until) {
      live.first_audio_until.reset();
      live.first_audio_at = now;
    }
  }
  live_step(now);
}

void SessionMachine::live_end_rules(ServiceFailure failure, Instant now) {
  auto& live = std::get<LivePhase>(phase_);
  if (live.drain) {
    // The old session keeps playing while the machine reconnects.
    if (carried_) close(carried_->old_session, now);
    carried_ = *live.drain;
    carried_->new_spoke = false;
    live.drain.reset();
  }

  if (const auto reason = blocking_reason(failure)) {
    if (live.has_successor()) close(live.renewal_session, now);
    block_with(*reason);
    return;
  }

  if (!live.has_successor()) {
    switch (failure) {
      case ServiceFailure::Network:
      case ServiceFailure::Offline:
      case ServiceFailure::ServiceUnavailable:
        actions_.emplace_back(Act::ReportError{ErrorCode::Network});
        back_off(now);
        break;
      case ServiceFailure::Protocol:
        actions_.emplace_back(Act::ReportError{ErrorCode::Protocol});
        back_off(now);
        break;
      default:
        if (speech_wanted(now)) {
          open_session(now);
        } else {
          phase_ = Phase::Dormant{};
        }
        break;
    }
    return;
  }

  if (!live.renewal_ready_at) {
    const Phase::Connecting connecting{live.renewal_session, *live.renewal_opened_at};
    if (!first_attempt_at_) first_attempt_at_ = now;
    phase_ = connecting;
    return;
  }

  // The ready successor takes over at once.
  live.session = live.renewal_session;
  live.ready_at = *live.renewal_ready_at;
  live.deadline = live.ready_at + timings_.session_deadline;
  live.last_reply_audio_at.reset();
  live.first_audio_at.reset();
  live.turn_at.reset();
  live.first_audio_until.reset();
  live.reply_done = false;
  live.activity_at = now;
  clear_successor(live);
  if (live.streaming && !speech_active_ && !continuous_unstopped()) {
    live.streaming = false;
    live.idle_since = live.stream_ended_at = now;
  }
  live_step(now);
}

void SessionMachine::live_step(Instant now) {
  auto& live = std::get<LivePhase>(phase_);
  const SessionTimings& t = timings_;

  // 1. First-audio window.
  if (live.first_audio_until && now >= *live.first_audio_until) {
    live.first_audio_at = *live.first_audio_until;
    live.first_audio_until.reset();
  }

  // The idle test: has the pause lasted long enough for the stream to end?
  const auto idle_test = [&](Duration q, Duration l1, Duration l2, Duration u1, Duration u2) {
    const Duration since_first = since_or_endless(now, live.first_audio_at);
    if (q < l1) return false;
    if (since_first < l2) return false;
    if (!live.last_reply_audio_at) return true;
    if (since(now, *live.last_reply_audio_at) >= t.reply_gap) return true;
    if (q < u1) return false;
    return since_first >= u2;
  };

  // 2. A continuous stream without activity stops for good.
  bool go_idle = false;
  if (live.streaming && continuous_unstopped()) {
    const Instant last = later_of(live.activity_at, live.last_reply_audio_at);
    if (since(now, last) >= t.continuous_idle_stop) {
      idle_stopped_at_ = now;
      go_idle = true;
    }
  }

  // 3. Pause detection.
  if (!go_idle && live.streaming && !live.first_audio_until && !speech_active_) {
    if (continuous_unstopped()) {
      const Duration q = std::min(since_or_endless(now, speech_ended_at_),
                                  since_or_endless(now, activated_at_));
      go_idle = idle_test(q, t.continuous_window, std::max(t.speech_hold, t.idle_after_speech),
                          t.continuous_window + t.idle_hard_after_speech, t.idle_hard_after_speech);
    } else {
      const Duration q = since_or_endless(now, speech_ended_at_);
      const Duration b =
          live.reply_done ? t.speech_hold
                          : std::min(std::max(t.speech_hold, t.idle_after_speech), t.idle_hard_after_speech);
      go_idle = idle_test(q, b, b, t.idle_hard_after_speech, t.idle_hard_after_speech);
    }
  }

  // 4. Go idle.
  if (go_idle) {
    actions_.emplace_back(Act::EndStream{live.session});
    live.streaming = false;
    live.idle_since = live.stream_ended_at = now;
  }

  // 5. The continuous stream resumes after a fresh activation.
  if (!live.streaming && continuous_unstopped() && activated_at_ &&
      (speech_active_ || continuous_recent(now)) && *activated_at_ >= live.idle_since) {
    live.streaming = true;
    live.activity_at = now;
  }

  // 6. Drain end.
  if (live.drain) {
    const bool urgent =
        live.renew_at && now + t.switch_urgent_margin + t.session_ready_timeout >= live.deadline;
    if (urgent || drain_done(*live.drain, now)) end_drain(live, now);
  }

  // 7. A successor that does not become ready in time is retried later.
  if (live.has_successor() && !live.renewal_ready_at &&
      passed(now, *live.renewal_opened_at, t.session_ready_timeout)) {
    close(live.renewal_session, now);
    const RenewReason reason = live.renewal_reason;
    clear_successor(live);
    fail_successor(live, reason, now);
  }

  // 8. Renewal due by age or a lowered deadline.
  if (!live.has_successor() && !live.drain && !live.renew_at) {
    if (passed(now, live.ready_at, t.renew_after) ||
        now + (t.session_deadline - t.renew_after) >= live.deadline) {
      live.renew_at = now;
      live.renew_reason = live.deadline < live.ready_at + t.session_deadline
                              ? RenewReason::GoAway
                              : RenewReason::SessionAge;
    }
  }

  // 9. Open the successor.
  if (!live.has_successor() && !live.drain && overlap_ == OverlapState::Held && closing_.empty() &&
      live.renew_at && now >= *live.renew_at) {
    ++next_id_;
    actions_.emplace_back(Act::Open{next_id_});
    live.renewal_reason = restart_due_ ? RenewReason::RequestChange : live.renew_reason;
    restart_due_.reset();
    live.renewal_opened_at = now;
    live.renewal_ready_at.reset();
    live.renewal_session = next_id_;
    live.renew_at.reset();
    live.renew_reason = RenewReason::SessionAge;
  }

  // 10. A long idle session is let go.
  if (!live.has_successor() && !live.drain && !live.streaming &&
      passed(now, live.idle_since, t.idle_disconnect)) {
    close(live.session, now);
    phase_ = Phase::Dormant{};
    return;
  }

  // 11. Switch to a ready successor at a pause, or at once when it cannot wait.
  if (live.has_successor() && live.renewal_ready_at && !live.first_audio_until) {
    const bool may_wait = live.renewal_reason != RenewReason::RequestChange &&
                          now + t.switch_urgent_margin < live.deadline &&
                          (speech_active_ || (live.streaming && !continuous_unstopped()) ||
                           within(now, speech_ended_at_, t.switch_pause));
    if (!may_wait) switch_over(live, now);
  }
}

void SessionMachine::switch_over(LivePhase& live, Instant now) {
  const bool was_streaming = live.streaming;
  Instant h;
  if (!live.streaming) {
    h = live.stream_ended_at;
  } else if (speech_active_) {
    h = now;
  } else if (continuous_unstopped()) {
    h = later_of(live.activity_at, speech_ended_at_);
  } else {
    // The old session keeps what it was sent; it gets silence and its end of stream while it
    // drains.
    live.streaming = false;
    live.idle_since = live.stream_ended_at = now;
    h = now;
  }
  live.activity_at = later_of(live.activity_at, live.last_reply_audio_at);

  DrainRecord d;
  d.started_at = now;
  d.old_deadline = live.deadline;
  d.speech_mark = speech_active_ ? now : std::min(now, h) + timings_.drain_quiet;
  d.old_session = live.session;
  d.new_spoke = false;
  d.was_streaming = was_streaming;
  live.drain = d;

  live.session = live.renewal_session;
  live.ready_at = live.renewal_ready_at.value_or(now);
  live.deadline = live.ready_at + timings_.session_deadline;
  live.last_reply_audio_at.reset();
  live.first_audio_at.reset();
  live.turn_at.reset();
  live.reply_done = false;
  clear_successor(live);
}

void SessionMachine::end_drain(LivePhase& live, Instant now) {
  const DrainRecord d = *live.drain;
  live.drain.reset();
  if (d.was_streaming) actions_.emplace_back(Act::EndStream{d.old_session});
  close(d.old_session, now);
}

bool SessionMachine::drain_done(const DrainRecord& d, Instant now) const {
  const SessionTimings& t = timings_;
  const Instant t0 = later_of(d.started_at, d.last_audio_at);
  const Duration quiet = d.new_spoke ? t.drain_quiet_short : std::max(t.drain_quiet, t.drain_quiet_min);
  if (passed(now, t0, quiet) && (now >= d.speech_mark || !(d.new_spoke && !d.was_streaming))) {
    return true;
  }
  if (passed(now, d.started_at, t.drain_max)) return true;
  return now + t.drain_deadline_margin >= d.old_deadline;
}

}  // namespace quorel::core
