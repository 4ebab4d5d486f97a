#include "quorel/core/engine/session_machine.hpp"

#include <algorithm>
#include <array>

#include "quorel/core/audio/samples.hpp"
#include "quorel/core/audio/saturating.hpp"
#include "session_machine_terms.hpp"

namespace quorel::core {

namespace {

using namespace session_terms;
using Out = MachineOutput;

// 100 ms of silence at 16 kHz, fed to a session that still has to translate what it was sent.
constexpr std::size_t kSilenceChunkSamples = 1600;
constexpr std::array<std::int16_t, kSilenceChunkSamples> kSilenceChunk{};
constexpr Duration kSilenceChunkDuration = Duration::from_millis(100);
constexpr int kMaxSilenceChunksPerPump = 2;

// An audible block this recent continues the current reply stretch.
constexpr Duration kReplyContinues = Duration::from_millis(500);
// An end of stream this soon after a reply began probably cuts it off.
constexpr Duration kReplyYoung = Duration::from_secs(2);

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

}  // namespace quorel::core
