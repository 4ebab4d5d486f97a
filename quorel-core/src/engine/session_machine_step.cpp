// The session machine's transition function and the terms of its tables.
#include <algorithm>
#include <limits>

#include "quorel/core/audio/saturating.hpp"
#include "session_machine_terms.hpp"

namespace quorel::core {

namespace {

using namespace session_terms;

// The attempt counters stick at the maximum: wrapping to 0 would make backoff_delay fall back to
// its shortest delay.
std::uint32_t sat_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transition function

SessionMachine::Actions SessionMachine::step(const MachineInput& input, Instant now) {
  actions_.clear();
  // Sampled before any rule runs, so step_common can tell entering Blocked from staying in it.
  const bool was_blocked = std::holds_alternative<Phase::Blocked>(phase_);
  // Bookkeeping may raise another input to Tick, so that the timed rules also run in this step,
  // and may turn a Tick into Restart.
  Effect effect = std::holds_alternative<In::Tick>(input.kind) ? Effect::Tick : Effect::AsIs;
  step_bookkeeping(input, now, effect);
  step_phase(input, effect, now);
  step_common(was_blocked, now);
  return std::move(actions_);
}

// Records what holds in any phase: speech edges, closing sessions, the token and the carried
// session. It runs before the phase rules so that they decide on current values.
void SessionMachine::step_bookkeeping(const MachineInput& input, Instant now, Effect& effect) {
  std::visit(Overloaded{
                 [&](const In::Enable&) {
                   activated_at_ = now;
                   idle_stopped_at_.reset();
                 },
                 [&](const In::Disable&) { activated_at_.reset(); },
                 [&](const In::SpeechStarted&) {
                   // A repeated start keeps the first instant, because the reply rule below
                   // compares it with the idle stop.
                   if (!speech_active_) speech_started_at_ = now;
                   speech_active_ = true;
                 },
                 [&](const In::SpeechEnded&) {
                   // An end without a start is ignored; otherwise it would move speech_ended_at_
                   // and stretch the hold windows measured from it.
                   if (speech_active_) {
                     speech_active_ = false;
                     speech_ended_at_ = now;
                   }
                 },
                 [&](const In::RequestChanged&) {
                   // Each change pushes the restart back. With a debounce of 500 ms, changes at 0
                   // and 300 ms give one restart, due at 800 ms.
                   restart_due_ = now + timings_.request_debounce;
                   effect = Effect::Tick;
                 },
                 [&](const In::Unblock&) {
                   block_reason_.reset();
                   // An empty activated_at_ means not enabled, so Unblock renews the activation
                   // window only where one exists.
                   if (activated_at_) activated_at_ = now;
                 },
                 [&](const In::Ended& e) {
                   const auto it = std::find_if(closing_.begin(), closing_.end(),
                                                [&](const auto& c) { return c.first == e.session; });
                   if (it != closing_.end()) {
                     closing_.erase(it);
                     effect = Effect::Tick;
                   }
                 },
                 [&](const In::OverlapGranted&) {
                   // A grant can be stale when the token was released and asked for again
                   // before it arrived: only a grant that matches what is held counts.
                   if (overlap_ == OverlapState::Requested && token_ == TokenHold::Held) {
                     overlap_ = OverlapState::Held;
                   } else if (overlap_ == OverlapState::None) {
                     // Nothing is being asked for any more, so the grant goes straight back
                     // instead of keeping the token tied up.
                     actions_.emplace_back(Act::ReleaseOverlap{});
                   }
                 },
                 [](const auto&) {},
             },
             input.kind);

  // A session whose Ended does not arrive is dropped after closing_forget; left in the list, it
  // would keep the overlap token needed while live or connecting.
  std::erase_if(closing_, [&](const auto& c) { return passed(now, c.second, timings_.closing_forget); });

  if (const auto* reply = std::get_if<In::ReplyAudio>(&input.kind)) {
    auto* live = std::get_if<LivePhase>(&phase_);
    // Reply audio revives an idle-stopped session only if speech began at or after the stop. Late
    // audio answering earlier speech must not count as new activity.
    if (idle_stopped_at_ && speech_started_at_ && *speech_started_at_ >= *idle_stopped_at_ &&
        live != nullptr && live->session == reply->session) {
      idle_stopped_at_.reset();
      live->activity_at = now;
    }
  }

  // The carried session is the old one still playing out during a reconnect. Its own audio, end
  // and go-away messages are tracked here because the phase no longer refers to it.
  if (carried_) {
    if (const auto* reply = std::get_if<In::ReplyAudio>(&input.kind)) {
      if (reply->session == carried_->old_session) carried_->last_audio_at = now;
    } else if (const auto* ended = std::get_if<In::Ended>(&input.kind)) {
      if (ended->session == carried_->old_session) {
        carried_.reset();
        effect = Effect::Tick;
      }
    } else if (const auto* go = std::get_if<In::GoAway>(&input.kind)) {
      if (go->session == carried_->old_session) {
        // A go-away can only bring the deadline forward, not extend it.
        carried_->old_deadline = std::min(carried_->old_deadline, now + go->time_left);
      }
    }
  }

  // Checked last because the rules above can raise the effect to Tick. Restart replaces Tick, so
  // the timeouts that test for a tick wait for a later step. The due time is spent whatever the
  // phase.
  if (effect == Effect::Tick && restart_due_ && now >= *restart_due_) {
    restart_due_.reset();
    effect = Effect::Restart;
  }
}

// Runs the rules of the phase the step began in. In each chain the first match wins, and the
// return keeps a newly entered phase from being judged by its own rules in the same step.
void SessionMachine::step_phase(const MachineInput& input, Effect effect, Instant now) {
  const auto& k = input.kind;
  const bool disable = std::holds_alternative<In::Disable>(k);
  const auto* block = std::get_if<In::Block>(&k);
  const bool tick = effect == Effect::Tick;

  if (std::holds_alternative<Phase::Off>(phase_)) {
    attempts_ = 0;
    // A block while off is only remembered: the phase stays Off, and the next Enable goes to
    // Blocked unless an Unblock clears the reason first.
    if (block != nullptr) {
      const bool was_probe = std::exchange(quota_probe_, false);
      const bool already = block_reason_ == block->reason;
      block_reason_ = block->reason;
      // A reason already in force was reported when it came.
      if (!already && !(block->reason == BlockReason::Quota && was_probe)) {
        actions_.emplace_back(Act::ReportError{block_error(block->reason)});
      }
    } else if (std::holds_alternative<In::Enable>(k)) {
      if (block_reason_) {
        phase_ = Phase::Blocked{};
      } else if (!speech_active_ && !continuous_unstopped()) {
        phase_ = Phase::Dormant{};
      } else {
        open_session(now);
      }
    }
    return;
  }

  if (std::holds_alternative<Phase::Dormant>(phase_)) {
    if (disable) {
      phase_ = Phase::Off{};
    } else if (std::holds_alternative<In::SpeechStarted>(k)) {
      open_session(now);
    } else if (block != nullptr) {
      block_with(block->reason);
    } else if (continuous_unstopped() && activated_at_ &&
               (speech_active_ || continuous_recent(now))) {
      // In continuous mode a session opens without a new speech start, but only while speech is
      // active or the last speech end or activation lies within the continuous window.
      open_session(now);
    }
    return;
  }

  // There is no tick test here: any input that is neither a disable nor a block checks again for a
  // free place.
  if (std::holds_alternative<Phase::Waiting>(phase_)) {
    if (disable) {
      phase_ = Phase::Off{};
    } else if (block != nullptr) {
      block_with(block->reason);
    } else if (sessions_in_use() < session_places()) {
      open_session(now);
    }
    return;
  }

  if (const auto* connecting = std::get_if<Phase::Connecting>(&phase_)) {
    // Copied out because assigning phase_ below destroys the object that connecting points to.
    const std::uint64_t s = connecting->session;
    const Instant opened = connecting->since;
    const auto* ready = std::get_if<In::Ready>(&k);
    const auto* ended = std::get_if<In::Ended>(&k);
    if (disable) {
      close(s, now);
      phase_ = Phase::Off{};
    } else if (effect == Effect::Restart) {
      // The old session is on the closing list before a new one is asked for, so open_session may
      // end in Waiting instead of Connecting.
      close(s, now);
      open_session(now);
    } else if (block != nullptr) {
      close(s, now);
      block_with(block->reason);
    } else if (ready != nullptr && ready->session == s) {
      // A ready session proves that the service accepts work again, which ends both the failure
      // count and a quota probe.
      attempts_ = 0;
      quota_probe_ = false;
      const SendTarget target{SendMode::Send, s};
      // Announced before live_step so that the target comes ahead of the actions queued there.
      // Storing it also lets step_common see that this target is already set.
      if (send_target_ != target) {
        send_target_ = target;
        actions_.emplace_back(Act::SetSendTarget{target});
      }
      LivePhase live;
      live.session = s;
      // All clocks start at readiness, so time spent connecting does not count as idle or
      // inactive.
      live.ready_at = live.idle_since = live.stream_ended_at = live.activity_at = now;
      live.deadline = now + timings_.session_deadline;
      live.streaming = true;
      live.first_audio_until = now + timings_.first_audio_window;
      phase_ = std::move(live);
      live_step(now);
    } else if (ended != nullptr && ended->session == s) {
      // No close is needed, since the session has already ended; the timeout below must close one
      // that may still be coming up.
      connecting_failure(ended->failure, now);
    } else if (tick && passed(now, opened, timings_.session_ready_timeout)) {
      close(s, now);
      connecting_failure(ServiceFailure::Network, now);
    }
    return;
  }

  if (const auto* backoff = std::get_if<Phase::Backoff>(&phase_)) {
    if (disable) {
      phase_ = Phase::Off{};
    } else if (block != nullptr) {
      block_with(block->reason);
    } else if (tick && now >= backoff->until) {
      // Without wanted speech the machine rests in Dormant instead of retrying. attempts_ is kept
      // there, so a later failure continues the longer delays.
      if (speech_wanted(now)) {
        open_session(now);
      } else {
        phase_ = Phase::Dormant{};
      }
    }
    return;
  }

  if (std::holds_alternative<LivePhase>(phase_)) {
    live_rules(input, effect, now);
    return;
  }

  // Blocked.
  if (disable) {
    phase_ = Phase::Off{};
  } else if (block != nullptr) {
    // The same reason again changes nothing, which avoids a second error report.
    if (block->reason != block_reason_) block_with(block->reason);
  } else if (std::holds_alternative<In::Unblock>(k)) {
    // Bookkeeping has already cleared the reason, so only the next phase is left to choose.
    if (speech_active_) {
      open_session(now);
    } else {
      phase_ = Phase::Dormant{};
    }
  } else if (std::holds_alternative<In::QuotaRetryReset>(k)) {
    // Puts this machine's own probe off by a full quota_retry from now.
    if (block_reason_ == BlockReason::Quota) blocked_since_ = now;
  } else if (tick && block_reason_ == BlockReason::Quota && speech_active_ && blocked_since_ &&
             passed(now, *blocked_since_, timings_.quota_retry)) {
    // After quota_retry in Blocked, active speech triggers one trial session. The flag lets
    // block_with recognise a repeated quota failure and not report it again.
    block_reason_.reset();
    quota_probe_ = true;
    open_session(now);
  }
}

// Works out the timers, the token and the routes from the phase the rules ended in. The carried
// session comes first because handing it over changes what the later terms see.
void SessionMachine::step_common(bool was_blocked, Instant now) {
  const bool off_or_blocked = std::holds_alternative<Phase::Off>(phase_) ||
                              std::holds_alternative<Phase::Blocked>(phase_);
  auto* live = std::get_if<LivePhase>(&phase_);

  // 1. The carried session plays out while the machine reconnects.
  if (carried_) {
    if (off_or_blocked) {
      // Off and Blocked cut the old session at once instead of letting it play out.
      close(carried_->old_session, now);
      carried_.reset();
    } else if (live != nullptr && !live->drain) {
      // The new live session adopts the old one as its drain, and from then on the live rules look
      // after it.
      live->drain = *carried_;
      carried_.reset();
    } else if (drain_done(*carried_, now)) {
      // Copied before the reset, since the record is still needed for the actions. The stream is
      // ended before the session is closed.
      const DrainRecord c = *carried_;
      carried_.reset();
      if (c.was_streaming) actions_.emplace_back(Act::EndStream{c.old_session});
      close(c.old_session, now);
    }
  }

  // 2, 3.
  const bool blocked = std::holds_alternative<Phase::Blocked>(phase_);
  if (!blocked) {
    blocked_since_.reset();
  } else if (!was_blocked) {
    // Set only on entry, so later inputs in Blocked do not delay the quota retry; QuotaRetryReset
    // moves it on purpose.
    blocked_since_ = now;
  }
  const bool attempting = std::holds_alternative<Phase::Waiting>(phase_) ||
                          std::holds_alternative<Phase::Connecting>(phase_) ||
                          std::holds_alternative<Phase::Backoff>(phase_);
  // Kept across Waiting, Connecting and Backoff, so the silence limit below covers the whole run
  // of attempts instead of starting over with each retry.
  if (!attempting) first_attempt_at_.reset();

  // 4. Overlap: two sessions at once only under the shared token.
  bool needed;
  if (live != nullptr) {
    // A due renewal already counts, so the token is asked for before a second session exists.
    needed = !closing_.empty() || live->drain || carried_ || live->has_successor() ||
             (live->renew_at && now >= *live->renew_at);
  } else if (std::holds_alternative<Phase::Connecting>(phase_)) {
    needed = !closing_.empty() || carried_;
  } else if (std::holds_alternative<Phase::Waiting>(phase_)) {
    needed = true;
  } else {
    needed = sessions_in_use() >= 2;
  }
  if (needed && overlap_ == OverlapState::None) {
    // The token stays Requested until OverlapGranted turns it into Held.
    overlap_ = OverlapState::Requested;
    actions_.emplace_back(Act::RequestOverlap{});
  } else if (!needed && overlap_ != OverlapState::None) {
    overlap_ = OverlapState::None;
    actions_.emplace_back(Act::ReleaseOverlap{});
  }

  // 5. Send state of the uplink.
  SendTarget target;
  if (attempting) {
    // Hold marks a session on its way; a live session that is not streaming leaves the default
    // target in place.
    target.mode = SendMode::Hold;
  } else if (live != nullptr && live->streaming) {
    target = {SendMode::Send, live->session};
  }
  if (target.mode != send_target_.mode ||
      (target.mode == SendMode::Send && target.session != send_target_.session)) {
    send_target_ = target;
    actions_.emplace_back(Act::SetSendTarget{target});
  }

  // 6. Playback route.
  PlaybackRoute route;
  if (live != nullptr) {
    route.primary_on = true;
    // While draining, the old session keeps the primary slot and the new one plays as secondary.
    if (live->drain) {
      route.primary = live->drain->old_session;
      route.secondary_on = true;
      route.secondary = live->session;
    } else {
      route.primary = live->session;
    }
  } else if (carried_ && (attempting || std::holds_alternative<Phase::Dormant>(phase_))) {
    route.primary_on = true;
    route.primary = carried_->old_session;
  }
  if (!(route == playback_route_)) actions_.emplace_back(Act::SetPlaybackRoute{route});

  // 7. Output route.
  OutputRoute out;
  if (off_or_blocked) {
    out = OutputRoute::Original;
  } else if (live != nullptr || carried_) {
    out = OutputRoute::Translation;
  } else if (std::holds_alternative<Phase::Dormant>(phase_)) {
    out = OutputRoute::Silence;
  } else {
    // While connecting, silence first; after a while the user hears the original rather than
    // nothing.
    out = passed(now, first_attempt_at_.value_or(now), timings_.connect_silence)
              ? OutputRoute::Original
              : OutputRoute::Silence;
  }
  // Only a change is sent, so a step that leaves the route alone adds no action.
  if (out != output_route_) {
    output_route_ = out;
    actions_.emplace_back(Act::SetOutputRoute{out});
  }
}

// Sorts a failed connection: causes that retrying cannot mend block the machine, the rest back
// off. Kinds without a case here back off without an error report.
void SessionMachine::connecting_failure(ServiceFailure failure, Instant now) {
  if (const auto reason = blocking_reason(failure)) {
    block_with(*reason);
    return;
  }
  switch (failure) {
    case ServiceFailure::Network:
    case ServiceFailure::Offline:
    case ServiceFailure::ServiceUnavailable:
      actions_.emplace_back(Act::ReportError{ErrorCode::Network});
      break;
    case ServiceFailure::Protocol:
      actions_.emplace_back(Act::ReportError{ErrorCode::Protocol});
      break;
    default:
      break;
  }
  back_off(now);
}

// ---------------------------------------------------------------------------------------------
// Terms of the transition tables

void SessionMachine::open_session(Instant now) {
  // Set on the first attempt only, also when no place is free and the machine has to wait.
  if (!first_attempt_at_) first_attempt_at_ = now;
  if (sessions_in_use() < session_places()) {
    ++next_id_;
    actions_.emplace_back(Act::Open{next_id_});
    // Opening a session settles a pending restart; otherwise the new connection would be torn down
    // when the debounce ran out. Waiting keeps it pending.
    restart_due_.reset();
    phase_ = Phase::Connecting{next_id_, now};
  } else {
    phase_ = Phase::Waiting{};
  }
}

void SessionMachine::close(std::uint64_t session, Instant now) {
  actions_.emplace_back(Act::Close{session});
  // A session already closing keeps its first instant, so a second close does not postpone when it
  // is forgotten.
  if (!in_closing(session)) closing_.emplace_back(session, now);
}

void SessionMachine::close_all(const LivePhase& live, Instant now) {
  close(live.session, now);
  if (live.has_successor()) close(live.renewal_session, now);
  if (live.drain) close(live.drain->old_session, now);
}

// Closes no session itself: a caller that still has one open must close it first.
void SessionMachine::block_with(BlockReason reason) {
  attempts_ = 0;
  block_reason_ = reason;
  const bool was_probe = std::exchange(quota_probe_, false);
  // A failed quota probe confirms the block that was already reported.
  if (!(reason == BlockReason::Quota && was_probe)) {
    actions_.emplace_back(Act::ReportError{block_error(reason)});
  }
  phase_ = Phase::Blocked{};
}

void SessionMachine::back_off(Instant now) {
  // Counted before the delay is computed, so the first failure waits the base delay, the second
  // twice that, up to the cap.
  attempts_ = sat_inc(attempts_);
  if (!first_attempt_at_) first_attempt_at_ = now;
  phase_ = Phase::Backoff{now + backoff_delay(timings_, attempts_)};
}

void SessionMachine::fail_successor(LivePhase& live, RenewReason reason, Instant now) {
  live.renewal_attempts = sat_inc(live.renewal_attempts);
  // renew_reason counts only while a renewal is pending, so it must be read before renew_at is
  // overwritten. Of the old and new reasons the greater in enum order is kept.
  const RenewReason pending = live.renew_at ? live.renew_reason : RenewReason::SessionAge;
  live.renew_at = now + backoff_delay(timings_, live.renewal_attempts);
  live.renew_reason = std::max(pending, reason);
}

bool SessionMachine::speech_wanted(Instant now) const {
  if (speech_active_) return true;
  // Speech that ended less than speech_hold ago still counts, so a short pause does not send the
  // machine to Dormant.
  if (within(now, speech_ended_at_, timings_.speech_hold)) return true;
  return continuous_unstopped() && activated_at_ && continuous_recent(now);
}

bool SessionMachine::continuous_recent(Instant now) const {
  // The nearer of the two events decides: speech that ended 50 s ago and an activation 10 s ago
  // give 10 s. With neither present the time is endless and the answer is false.
  return std::min(since_or_endless(now, speech_ended_at_), since_or_endless(now, activated_at_)) <
         timings_.continuous_window;
}

// ---------------------------------------------------------------------------------------------

bool propagate_quota(const SessionMachine& d, SessionMachine& o) {
  bool fed = false;
  // A limit met by one direction is passed to the other, unless that one already has a reason or
  // is running its own probe.
  if (d.block_reason() == BlockReason::Quota && !o.block_reason() && !o.quota_probe()) {
    o.block_quietly(BlockReason::Quota);
    fed = true;
  }
  if (o.block_reason() == BlockReason::Quota && d.quota_probe()) {
    // One direction probes at a time.
    o.feed(MachineInput::QuotaRetryReset{});
    fed = true;
  }
  // A live session in one direction shows that the quota has room again, so the other need not
  // wait for its own retry.
  if (o.block_reason() == BlockReason::Quota && d.is_live()) {
    o.feed(MachineInput::Unblock{});
    fed = true;
  }
  return fed;
}

}  // namespace quorel::core
