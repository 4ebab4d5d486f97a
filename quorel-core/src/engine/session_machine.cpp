#include "quorel/core/engine/session_machine.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "quorel/core/audio/samples.hpp"
#include "quorel/core/audio/saturating.hpp"
#include "session_machine_terms.hpp"

namespace quorel::core {

namespace {

using namespace session_terms;
using Out = MachineOutput;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// 100 ms of silence at 16 kHz, fed to a session that still has to translate what it was sent.
constexpr std::size_t kSilenceChunkSamples = 1600;
constexpr std::array<std::int16_t, kSilenceChunkSamples> kSilenceChunk{};
constexpr Duration kSilenceChunkDuration = Duration::from_millis(100);
constexpr int kMaxSilenceChunksPerPump = 2;

// An audible block this recent continues the current reply stretch.
constexpr Duration kReplyContinues = Duration::from_millis(500);
// An end of stream this soon after a reply began probably cuts it off.
constexpr Duration kReplyYoung = Duration::from_secs(2);

std::uint32_t sat_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

bool refused_full(SendResult r) { return !r && r.error() == SendRefusal::Full; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Held audio

void HeldAudio::offer(std::vector<std::int16_t>&& block) {
  // The successor's leading silence would only delay the switch; the first audible block starts
  // the queue.
  if (blocks_.empty() && !holds_speech(block, audible_threshold_)) return;
  total_ = sat_add(total_, block.size());
  blocks_.push_back(std::move(block));
  while (total_ > max_samples_ && !blocks_.empty()) {
    total_ = sat_sub(total_, blocks_.front().size());
    blocks_.pop_front();
    dropped_ = sat_add(dropped_, 1);
  }
}

void HeldAudio::release_to(const std::function<void(std::vector<std::int16_t>&&)>& take) {
  for (auto& b : blocks_) take(std::move(b));
  blocks_.clear();
  total_ = 0;
}

void HeldAudio::discard() {
  dropped_ = sat_add(dropped_, blocks_.size());
  blocks_.clear();
  total_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Construction

SessionMachine::SessionMachine(SessionRequest request, SessionServices services,
                               SessionTimings timings, std::unique_ptr<SessionMachine> previous)
    : services_(std::move(services)),
      timings_(timings),
      held_audio_max_(samples_at_24k(timings.held_audio_max)),
      notifier_([] {}),
      request_(std::move(request)),
      held_(held_audio_max_, timings.audible_threshold) {
  if (previous) adopt(std::move(previous));
}

SessionMachine::~SessionMachine() { release_token(); }

void SessionMachine::adopt(std::unique_ptr<SessionMachine> previous) {
  if (!previous) return;
  const Instant t = now();
  for (auto& e : previous->sessions_) {
    if (!e.close_requested) {
      e.close_requested = true;
      if (e.session.audio) e.session.audio->close();
    }
    e.end_pending = false;
    e.id = ++next_id_;
    closing_.emplace_back(e.id, t);
    if (e.session.events) e.session.events->set_notifier(notifier_);
    sessions_.push_back(std::move(e));
  }
  previous->sessions_.clear();
  // Its overlap token goes back with it.
  previous.reset();
}

void SessionMachine::set_continuous(bool continuous) {
  if (continuous == continuous_) return;
  continuous_ = continuous;
  idle_stopped_at_.reset();
  if (activated_at_) activated_at_ = now();
  feed(In::Tick{});
}

void SessionMachine::set_request(SessionRequest request) {
  if (request == request_) return;
  request_ = std::move(request);
  feed(In::RequestChanged{});
}

void SessionMachine::block_quietly(BlockReason reason) {
  const std::size_t before = outputs_.size();
  feed(In::Block{reason});
  const auto first = outputs_.begin() + static_cast<std::ptrdiff_t>(before);
  const Out own_error{Out::Error{block_error(reason)}};
  outputs_.erase(std::remove(first, outputs_.end(), own_error), outputs_.end());
}

std::optional<MachineOutput> SessionMachine::pop_output() {
  std::optional<MachineOutput> o;
  if (outputs_.empty()) return o;
  o.emplace(std::move(outputs_.front()));
  outputs_.pop_front();
  return o;
}

// ---------------------------------------------------------------------------------------------
// Read-outs

AudioSender* SessionMachine::sender() const {
  if (send_target_.mode != SendMode::Send) return nullptr;
  const SessionEntry* e = entry(send_target_.session);
  if (e == nullptr || e->close_requested) return nullptr;
  return e->session.audio.get();
}

bool SessionMachine::first_audio_window_open() const {
  const auto* live = std::get_if<LivePhase>(&phase_);
  return live != nullptr && live->first_audio_until.has_value();
}

SessionState SessionMachine::phase_state() const {
  return std::visit(
      Overloaded{
          [](const Phase::Off&) { return SessionState::off(); },
          [](const Phase::Dormant&) { return SessionState::dormant(); },
          [](const Phase::Waiting&) { return SessionState::connecting(); },
          [](const Phase::Connecting&) { return SessionState::connecting(); },
          [](const Phase::Backoff&) { return SessionState::backoff(); },
          [](const LivePhase& l) {
            if (l.has_successor()) return SessionState::renewing();
            return l.streaming ? SessionState::streaming() : SessionState::idle();
          },
          [this](const Phase::Blocked&) {
            return block_reason_ ? SessionState::blocked(*block_reason_) : SessionState::off();
          },
      },
      phase_);
}

std::uint64_t SessionMachine::dropped_translation() const {
  return sat_add(dropped_audio_blocks_, held_.dropped_blocks());
}

SessionEntry* SessionMachine::entry(std::uint64_t session) {
  for (auto& e : sessions_) {
    if (e.id == session) return &e;
  }
  return nullptr;
}

const SessionEntry* SessionMachine::entry(std::uint64_t session) const {
  for (const auto& e : sessions_) {
    if (e.id == session) return &e;
  }
  return nullptr;
}

bool SessionMachine::in_closing(std::uint64_t session) const {
  return std::any_of(closing_.begin(), closing_.end(),
                     [session](const auto& c) { return c.first == session; });
}

std::size_t SessionMachine::sessions_in_use() const {
  return closing_.size() + (carried_ ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Driver

void SessionMachine::feed(MachineInput input) {
  inputs_.push_back(std::move(input));
  while (inputs_head_ < inputs_.size()) {
    MachineInput next = std::move(inputs_[inputs_head_++]);
    Actions actions = step(next, now());
    for (auto& a : actions) execute(std::move(a));
    actions.clear();
    actions_ = std::move(actions);  // keeps its room for the next step
  }
  // Emptied, not freed: the next feed reuses the room.
  inputs_.clear();
  inputs_head_ = 0;
  after_feed();
}

void SessionMachine::after_feed() {
  // A closed session leaves once it reported its end or was forgotten; its handles go with it.
  std::erase_if(sessions_,
                [this](const SessionEntry& e) { return e.close_requested && !in_closing(e.id); });
  const SessionState state = phase_state();
  if (state != published_state_) {
    published_state_ = state;
    outputs_.emplace_back(Out::StateChanged{state});
  }
}

void SessionMachine::execute(MachineAction&& action) {
  std::visit(
      Overloaded{
          [this](Act::Open& a) {
            LiveSession s = services_.connector->open_live_session(request_);
            if (s.events) s.events->set_notifier(notifier_);
            SessionEntry e;
            e.session = std::move(s);
            e.id = a.session;
            sessions_.push_back(std::move(e));
          },
          [this](Act::Close& a) {
            SessionEntry* e = entry(a.session);
            if (e != nullptr && !e->close_requested) {
              e->close_requested = true;
              e->end_pending = false;
              if (e->session.audio) e->session.audio->close();
            } else {
              // Nothing left to report an end: answer it here so `closing` keeps no ghost.
              inputs_.emplace_back(In::Ended{a.session, ServiceFailure::Local});
            }
          },
          [this](Act::EndStream& a) {
            SessionEntry* e = entry(a.session);
            if (e == nullptr || e->close_requested || !e->session.audio) return;
            const Instant t = now();
            end_stream_requests_ = sat_add(end_stream_requests_, 1);
            if (reply_session_ == a.session && since(t, reply_heard_at_) < kReplyContinues &&
                since(t, reply_started_at_) < kReplyYoung) {
              end_stream_cut_ins_ = sat_add(end_stream_cut_ins_, 1);
            }
            e->end_pending = refused_full(e->session.audio->end_audio_stream());
          },
          [this](Act::SetSendTarget& a) {
            if (a.target.mode != SendMode::Send) return;
            if (SessionEntry* e = entry(a.target.session)) e->end_pending = false;
          },
          [this](Act::SetPlaybackRoute& a) {
            const PlaybackRoute old = playback_route_;
            const PlaybackRoute& next = a.route;
            if (old.primary_on != next.primary_on ||
                (next.primary_on && old.primary != next.primary)) {
              outputs_.emplace_back(Out::PlaybackReset{});
            }
            playback_route_ = next;
            if (next.primary_on && old.secondary_on && next.primary == old.secondary) {
              held_.release_to(
                  [this](std::vector<std::int16_t>&& b) { outputs_.emplace_back(Out::Audio{std::move(b)}); });
            } else {
              held_.discard();
            }
          },
          [this](Act::SetOutputRoute& a) { outputs_.emplace_back(Out::OutputRoute{a.route}); },
          [this](Act::ReportError& a) { outputs_.emplace_back(Out::Error{a.code}); },
          [this](Act::RequestOverlap&) {
            release_token();
            if (services_.overlap_token->try_acquire()) {
              token_ = TokenHold::Held;
              inputs_.emplace_back(In::OverlapGranted{});
            } else {
              token_ = TokenHold::Waiting;
            }
          },
          [this](Act::ReleaseOverlap&) { release_token(); },
      },
      action.kind);
}

void SessionMachine::release_token() {
  if (token_ == TokenHold::Held) services_.overlap_token->release();
  token_ = TokenHold::None;
}

// ---------------------------------------------------------------------------------------------
// Pump

void SessionMachine::pump() {
  if (token_ == TokenHold::Waiting && services_.overlap_token->try_acquire()) {
    token_ = TokenHold::Held;
    feed(In::OverlapGranted{});
  }
  for (auto& e : sessions_) {
    if (e.end_pending && !e.close_requested && e.session.audio) {
      e.end_pending = refused_full(e.session.audio->end_audio_stream());
    }
  }
  for (auto& e : sessions_) take_dropped_count(e);

  // The ids are copied first: reading events may end and remove entries. The buffer is kept from
  // one pump to the next, so a pump with nothing new allocates nothing.
  std::vector<std::uint64_t> ids = std::move(pump_ids_);
  ids.clear();
  for (const auto& e : sessions_) ids.push_back(e.id);
  for (const std::uint64_t id : ids) read_session_events(id);
  pump_ids_ = std::move(ids);

  feed(In::Tick{});
  feed_silence();
}

void SessionMachine::take_dropped_count(SessionEntry& e) {
  if (!e.session.events) return;
  const std::uint64_t count = e.session.events->dropped_audio_blocks();
  dropped_audio_blocks_ = sat_add(dropped_audio_blocks_, sat_sub(count, e.dropped_seen));
  e.dropped_seen = count;
}

void SessionMachine::read_session_events(std::uint64_t id) {
  for (;;) {
    SessionEntry* e = entry(id);
    if (e == nullptr || !e->session.events) return;
    std::optional<SessionEvent> event = e->session.events->try_next();
    if (!event) return;

    if (event->is<SessionEvent::Ready>()) {
      feed(In::Ready{id});
    } else if (auto* audio = event->get_if<SessionEvent::Audio>()) {
      const bool audible = holds_speech(audio->samples, timings_.audible_threshold);
      if (playback_route_.primary_on && playback_route_.primary == id) {
        outputs_.emplace_back(Out::Audio{std::move(audio->samples)});
      } else if (playback_route_.secondary_on && playback_route_.secondary == id) {
        held_.offer(std::move(audio->samples));
      }
      if (audible) {
        const Instant t = now();
        if (!(reply_session_ == id && since(t, reply_heard_at_) < kReplyContinues)) {
          reply_started_at_ = t;
        }
        reply_session_ = id;
        reply_heard_at_ = t;
        feed(In::ReplyAudio{id});
      }
    } else if (auto* go = event->get_if<SessionEvent::GoAway>()) {
      feed(In::GoAway{id, go->time_left});
    } else if (auto* usage = event->get_if<SessionEvent::Usage>()) {
      if (usage->prompt_tokens > e->prompt_seen || usage->response_tokens > e->response_seen) {
        outputs_.emplace_back(Out::UsageDelta{sat_sub(usage->prompt_tokens, e->prompt_seen),
                                              sat_sub(usage->response_tokens, e->response_seen)});
      }
      // Running totals never shrink; keeping the larger one never counts tokens twice.
      e->prompt_seen = std::max(e->prompt_seen, usage->prompt_tokens);
      e->response_seen = std::max(e->response_seen, usage->response_tokens);
    } else if (auto* ended = event->get_if<SessionEvent::Ended>()) {
      take_dropped_count(*e);
      const auto* live = std::get_if<LivePhase>(&phase_);
      const bool drained = live != nullptr && live->drain && live->drain->old_session == id;
      const bool carried = carried_ && carried_->old_session == id;
      if (ended->failure != ServiceFailure::Local && !e->close_requested && !drained && !carried) {
        outputs_.emplace_back(Out::SessionFailed{ended->failure});
      }
      std::erase_if(sessions_, [id](const SessionEntry& s) { return s.id == id; });
      feed(In::Ended{id, ended->failure});
      return;
    }
  }
}

void SessionMachine::feed_silence() {
  const Instant t = now();
  std::optional<std::uint64_t> target;
  const auto* live = std::get_if<LivePhase>(&phase_);
  if (live != nullptr && live->drain && live->drain->was_streaming) {
    target = live->drain->old_session;
  } else if (!std::holds_alternative<Phase::Off>(phase_) &&
             !std::holds_alternative<Phase::Blocked>(phase_) && carried_ &&
             carried_->was_streaming) {
    target = carried_->old_session;
  }
  if (!target) {
    flush_active_ = false;
    return;
  }
  if (!flush_active_ || flush_session_ != *target) {
    flush_active_ = true;
    flush_session_ = *target;
    flush_next_at_ = t;
  }
  int due = 0;
  while (due < kMaxSilenceChunksPerPump && t >= flush_next_at_) {
    ++due;
    flush_next_at_ += kSilenceChunkDuration;
  }
  // Far behind (a stalled engine): resume the pace from now instead of catching up.
  if (t >= flush_next_at_) flush_next_at_ = t + kSilenceChunkDuration;

  SessionEntry* e = entry(*target);
  if (e == nullptr || e->close_requested || !e->session.audio) return;
  for (int i = 0; i < due; ++i) {
    if (!e->session.audio->send_audio(kSilenceChunk)) break;
    silence_chunks_sent_ = sat_add(silence_chunks_sent_, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Transition function

SessionMachine::Actions SessionMachine::step(const MachineInput& input, Instant now) {
  actions_.clear();
  const bool was_blocked = std::holds_alternative<Phase::Blocked>(phase_);
  Effect effect = std::holds_alternative<In::Tick>(input.kind) ? Effect::Tick : Effect::AsIs;
  step_bookkeeping(input, now, effect);
  step_phase(input, effect, now);
  step_common(was_blocked, now);
  return std::move(actions_);
}

void SessionMachine::step_bookkeeping(const MachineInput& input, Instant now, Effect& effect) {
  std::visit(Overloaded{
                 [&](const In::Enable&) {
                   activated_at_ = now;
                   idle_stopped_at_.reset();
                 },
                 [&](const In::Disable&) { activated_at_.reset(); },
                 [&](const In::SpeechStarted&) {
                   if (!speech_active_) speech_started_at_ = now;
                   speech_active_ = true;
                 },
                 [&](const In::SpeechEnded&) {
                   if (speech_active_) {
                     speech_active_ = false;
                     speech_ended_at_ = now;
                   }
                 },
                 [&](const In::RequestChanged&) {
                   restart_due_ = now + timings_.request_debounce;
                   effect = Effect::Tick;
                 },
                 [&](const In::Unblock&) {
                   block_reason_.reset();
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
                     actions_.emplace_back(Act::ReleaseOverlap{});
                   }
                 },
                 [](const auto&) {},
             },
             input.kind);

  std::erase_if(closing_, [&](const auto& c) { return passed(now, c.second, timings_.closing_forget); });

  if (const auto* reply = std::get_if<In::ReplyAudio>(&input.kind)) {
    auto* live = std::get_if<LivePhase>(&phase_);
    if (idle_stopped_at_ && speech_started_at_ && *speech_started_at_ >= *idle_stopped_at_ &&
        live != nullptr && live->session == reply->session) {
      idle_stopped_at_.reset();
      live->activity_at = now;
    }
  }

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
        carried_->old_deadline = std::min(carried_->old_deadline, now + go->time_left);
      }
    }
  }

  if (effect == Effect::Tick && restart_due_ && now >= *restart_due_) {
    restart_due_.reset();
    effect = Effect::Restart;
  }
}

void SessionMachine::step_phase(const MachineInput& input, Effect effect, Instant now) {
  const auto& k = input.kind;
  const bool disable = std::holds_alternative<In::Disable>(k);
  const auto* block = std::get_if<In::Block>(&k);
  const bool tick = effect == Effect::Tick;

  if (std::holds_alternative<Phase::Off>(phase_)) {
    attempts_ = 0;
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
      open_session(now);
    }
    return;
  }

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
    const std::uint64_t s = connecting->session;
    const Instant opened = connecting->since;
    const auto* ready = std::get_if<In::Ready>(&k);
    const auto* ended = std::get_if<In::Ended>(&k);
    if (disable) {
      close(s, now);
      phase_ = Phase::Off{};
    } else if (effect == Effect::Restart) {
      close(s, now);
      open_session(now);
    } else if (block != nullptr) {
      close(s, now);
      block_with(block->reason);
    } else if (ready != nullptr && ready->session == s) {
      attempts_ = 0;
      quota_probe_ = false;
      const SendTarget target{SendMode::Send, s};
      if (send_target_ != target) {
        send_target_ = target;
        actions_.emplace_back(Act::SetSendTarget{target});
      }
      LivePhase live;
      live.session = s;
      live.ready_at = live.idle_since = live.stream_ended_at = live.activity_at = now;
      live.deadline = now + timings_.session_deadline;
      live.streaming = true;
      live.first_audio_until = now + timings_.first_audio_window;
      phase_ = std::move(live);
      live_step(now);
    } else if (ended != nullptr && ended->session == s) {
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
    if (block->reason != block_reason_) block_with(block->reason);
  } else if (std::holds_alternative<In::Unblock>(k)) {
    if (speech_active_) {
      open_session(now);
    } else {
      phase_ = Phase::Dormant{};
    }
  } else if (std::holds_alternative<In::QuotaRetryReset>(k)) {
    if (block_reason_ == BlockReason::Quota) blocked_since_ = now;
  } else if (tick && block_reason_ == BlockReason::Quota && speech_active_ && blocked_since_ &&
             passed(now, *blocked_since_, timings_.quota_retry)) {
    block_reason_.reset();
    quota_probe_ = true;
    open_session(now);
  }
}

void SessionMachine::step_common(bool was_blocked, Instant now) {
  const bool off_or_blocked = std::holds_alternative<Phase::Off>(phase_) ||
                              std::holds_alternative<Phase::Blocked>(phase_);
  auto* live = std::get_if<LivePhase>(&phase_);

  // 1. The carried session plays out while the machine reconnects.
  if (carried_) {
    if (off_or_blocked) {
      close(carried_->old_session, now);
      carried_.reset();
    } else if (live != nullptr && !live->drain) {
      live->drain = *carried_;
      carried_.reset();
    } else if (drain_done(*carried_, now)) {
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
    blocked_since_ = now;
  }
  const bool attempting = std::holds_alternative<Phase::Waiting>(phase_) ||
                          std::holds_alternative<Phase::Connecting>(phase_) ||
                          std::holds_alternative<Phase::Backoff>(phase_);
  if (!attempting) first_attempt_at_.reset();

  // 4. Overlap: two sessions at once only under the shared token.
  bool needed;
  if (live != nullptr) {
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
    overlap_ = OverlapState::Requested;
    actions_.emplace_back(Act::RequestOverlap{});
  } else if (!needed && overlap_ != OverlapState::None) {
    overlap_ = OverlapState::None;
    actions_.emplace_back(Act::ReleaseOverlap{});
  }

  // 5. Send state of the uplink.
  SendTarget target;
  if (attempting) {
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
  if (out != output_route_) {
    output_route_ = out;
    actions_.emplace_back(Act::SetOutputRoute{out});
  }
}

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
  if (!first_attempt_at_) first_attempt_at_ = now;
  if (sessions_in_use() < session_places()) {
    ++next_id_;
    actions_.emplace_back(Act::Open{next_id_});
    restart_due_.reset();
    phase_ = Phase::Connecting{next_id_, now};
  } else {
    phase_ = Phase::Waiting{};
  }
}

void SessionMachine::close(std::uint64_t session, Instant now) {
  actions_.emplace_back(Act::Close{session});
  if (!in_closing(session)) closing_.emplace_back(session, now);
}

void SessionMachine::close_all(const LivePhase& live, Instant now) {
  close(live.session, now);
  if (live.has_successor()) close(live.renewal_session, now);
  if (live.drain) close(live.drain->old_session, now);
}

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
  attempts_ = sat_inc(attempts_);
  if (!first_attempt_at_) first_attempt_at_ = now;
  phase_ = Phase::Backoff{now + backoff_delay(timings_, attempts_)};
}

void SessionMachine::fail_successor(LivePhase& live, RenewReason reason, Instant now) {
  live.renewal_attempts = sat_inc(live.renewal_attempts);
  const RenewReason pending = live.renew_at ? live.renew_reason : RenewReason::SessionAge;
  live.renew_at = now + backoff_delay(timings_, live.renewal_attempts);
  live.renew_reason = std::max(pending, reason);
}

bool SessionMachine::speech_wanted(Instant now) const {
  if (speech_active_) return true;
  if (within(now, speech_ended_at_, timings_.speech_hold)) return true;
  return continuous_unstopped() && activated_at_ && continuous_recent(now);
}

bool SessionMachine::continuous_recent(Instant now) const {
  return std::min(since_or_endless(now, speech_ended_at_), since_or_endless(now, activated_at_)) <
         timings_.continuous_window;
}

// ---------------------------------------------------------------------------------------------

bool propagate_quota(const SessionMachine& d, SessionMachine& o) {
  bool fed = false;
  if (d.block_reason() == BlockReason::Quota && !o.block_reason() && !o.quota_probe()) {
    o.block_quietly(BlockReason::Quota);
    fed = true;
  }
  if (o.block_reason() == BlockReason::Quota && d.quota_probe()) {
    // One direction probes at a time.
    o.feed(MachineInput::QuotaRetryReset{});
    fed = true;
  }
  if (o.block_reason() == BlockReason::Quota && d.is_live()) {
    o.feed(MachineInput::Unblock{});
    fed = true;
  }
  return fed;
}

}  // namespace quorel::core
