/*
 * Drives one live session as a state machine that a single thread of control moves forward. The
 * on_* methods only store what arrived; poll() then calls step() until a step reports that there
 * is nothing to do, and asks for a wake-up at the phase's next deadline. A session normally passes
 * from the key to the connect, the setup message and then streaming, where frames, deadlines and
 * outgoing audio are served in a fixed order. finish() is the common end: it reports the outcome
 * and lets go of the shared state, so no step may use that state afterwards.
 */
#include <limits>

#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/gemini/failure.hpp"
#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/session_task.hpp"
#include "session_log.hpp"

namespace quorel::gemini {

using core::SessionEvent;
using core::SessionPhase;

// An exception never leaves this function: it is reported, and the empty result tells step_key()
// that the read itself failed, as distinct from a store error or a store without a key.
KeyJobResult read_api_key_blocking(std::shared_ptr<KeySource> key_source) {
  KeyJobResult result;
  try {
    result = key_source->read_key();
  } catch (...) {
    base::report_caught(std::current_exception(), std::source_location::current());
    result.reset();
  }
  // Drops this call's reference before the result goes back, so a source held by nobody else is
  // destroyed here and not at some later point in the caller.
  key_source.reset();
  return result;
}

SessionLoop::SessionLoop(Params params, SessionIo& io)
    : p_(std::move(params)), io_(io), model_(p_.config.live_model) {}

void SessionLoop::start() {
  io_.read_key();
  poll();
}

void SessionLoop::on_key(KeyJobResult result) { key_.emplace(std::move(result)); }
void SessionLoop::on_connect(std::expected<void, ServiceFailure> result) { connect_ = result; }
void SessionLoop::on_written(bool ok) { written_ = ok; }
void SessionLoop::on_close_sent(bool ok) { close_sent_ = ok; }

void SessionLoop::on_frame(ReceivedFrame frame) {
  // Control frames arrive in addition to the read under way and do not complete it. Clearing the
  // flag for them would let read_next() start a second read beside the first.
  if (frame.kind != ReceivedFrame::Kind::Control) read_outstanding_ = false;
  frames_.push_back(std::move(frame));
}

void SessionLoop::poll() {
  // A step returns true when it changed something and another step may follow, false when it must
  // wait. A step that returned true without progress would spin here.
  while (phase_ != Phase::Ended && step()) {
  }
  if (phase_ != Phase::Ended) io_.wake_at(next_deadline());
}

bool SessionLoop::step() {
  switch (phase_) {
    case Phase::Key:
      return step_key();
    case Phase::Connecting:
      return step_connecting();
    case Phase::Sending:
      return step_sending();
    case Phase::Streaming:
      return step_streaming();
    case Phase::Closing:
      return step_closing();
    case Phase::Draining:
      return step_draining();
    case Phase::Ended:
      break;
  }
  return false;
}

// Must agree with the deadlines the steps test: a wake-up missing here would leave an expired
// deadline unnoticed until some other event polls the loop. In streaming, the setup deadline
// counts until the session is ready, the silence deadline after that.
base::OptInstant SessionLoop::next_deadline() const {
  switch (phase_) {
    case Phase::Sending:
      return send_deadline_;
    case Phase::Streaming:
      if (p_.shared->phase() == SessionPhase::Connecting) return setup_deadline_;
      return base::checked_add(silence_mark_, p_.config.silence_timeout);
    case Phase::Closing:
    case Phase::Draining:
      return close_deadline_;
    default:
      return std::nullopt;
  }
}

// ---- key and connect
// -------------------------------------------------------------------------------

bool SessionLoop::step_key() {
  // Tested before the key, so a close request wins even when both are there, and no connect is
  // started.
  if (p_.shared->close_requested()) {
    finish(ServiceFailure::Local);  // the job's result, when it comes, is thrown away
    return true;
  }
  if (!key_) return false;
  KeyJobResult job = std::move(*key_);
  key_.reset();
  // Three layers are peeled off in turn: no result at all (the read threw), a store error, and a
  // successful read that found no key. They differ only in the log; each ends as KeyMissing.
  if (!job) {
    base::log::warn(kSessionTarget, "gemini: credential store task failed");
  } else if (!job->has_value()) {
    base::log::warn(kSessionTarget, "gemini: credential store failed ({})",
                    core::error_code_camel_name(job->error()));
  } else if (!job->value()) {
    base::log::info(kSessionTarget, "gemini: no API key stored");
  } else {
    phase_ = Phase::Connecting;
    io_.connect(std::move(*job->value()));
    return true;
  }
  finish(ServiceFailure::KeyMissing);
  return true;
}

bool SessionLoop::step_connecting() {
  if (p_.shared->close_requested()) {
    // The connect is given up before finish() ends the loop, as its result is no longer wanted.
    io_.abandon_connect();
    finish(ServiceFailure::Local);
    return true;
  }
  if (!connect_) return false;
  const auto result = *connect_;
  connect_.reset();
  if (!result) {
    finish(result.error());  // nothing to close
    return true;
  }
  base::log::debug(kSessionTarget, "gemini: connected, sending setup");
  prompt_tokens_ = 0;
  response_tokens_ = 0;
  // The read starts before the setup message is sent, so an early answer or close from the server
  // is queued in frames_ even while the send is under way.
  read_next();
  send_with_timeout(build_setup_message(model_, p_.request), true);
  return true;
}

// ---- the main loop
// ---------------------------------------------------------------------------------

bool SessionLoop::step_streaming() {
  // Each call handles at most one thing, and the order below is the priority. Queued frames come
  // before the deadlines, so an acknowledgement that has already arrived still counts when its
  // deadline has just passed.
  const base::Instant now = io_.now();
  const bool ready = p_.shared->phase() != SessionPhase::Connecting;

  // 0: a close request.
  if (p_.shared->close_requested()) {
    close_session(ServiceFailure::Local);
    return true;
  }
  // 1: the next frame; any frame stops the silence watch.
  if (!frames_.empty()) {
    ReceivedFrame frame = std::move(frames_.front());
    frames_.pop_front();
    silence_mark_.reset();
    switch (frame.kind) {
      case ReceivedFrame::Kind::Message:
        // The next read is asked for only once this message was handled, which keeps the loop from
        // reading ahead of its own work. After an unreadable message no further read is started
        // here.
        if (handle_server_message(frame.payload)) {
          read_next();
        } else {
          close_session(ServiceFailure::Protocol);
        }
        break;
      case ReceivedFrame::Kind::Control:
        break;  // answering pings is the socket's business
      case ReceivedFrame::Kind::Close: {
        const LiveSocket::CloseFrame& f = frame.close_frame;
        // The same code can mean different failures before and after the acknowledgement, hence
        // `ready`. A close frame without a code counts as Network and is logged as 1005, the
        // websocket protocol's value for "no status received".
        const ServiceFailure kind =
            f.code ? classify_close_reason(*f.code, f.reason, ready) : ServiceFailure::Network;
        base::log::info(kSessionTarget, "gemini: server closed with code {}",
                        f.code.value_or(1005));
        drain_after_server_close(kind);
        break;
      }
      case ReceivedFrame::Kind::Lost:
        base::log::info(kSessionTarget, "gemini: connection lost");
        // With the connection gone there is nobody to send a close frame to, so the session ends
        // without the closing phase.
        finish(ServiceFailure::Network);
        break;
    }
    return true;
  }
  // 2: the setup deadline, until the acknowledgement.
  if (!ready && base::reached(setup_deadline_, now)) {
    base::log::warn(kSessionTarget, "gemini: setup not acknowledged in time");
    close_session(ServiceFailure::ServiceUnavailable);
    return true;
  }
  // 3: the silence deadline, while a send waits for an answer.
  if (ready && base::reached(base::checked_add(silence_mark_, p_.config.silence_timeout), now)) {
    base::log::warn(kSessionTarget,
                    "gemini: no answer from the server in time, connection considered lost");
    close_session(ServiceFailure::Network);
    return true;
  }
  // 4: the next outgoing item; the channel is not read before the acknowledgement.
  if (!ready) return false;
  // Three outcomes: an item is sent, a disconnected channel closes the session, and any other
  // error means nothing is waiting, so the loop sleeps until the next event.
  auto item = io_.next_outgoing();
  if (item) {
    send_with_timeout(item->kind == OutgoingAudio::Kind::Samples
                          ? build_audio_message(item->samples)
                          : build_stream_end_message(),
                      false);
    return true;
  }
  if (item.error() == base::RecvError::Disconnected) {
    close_session(ServiceFailure::Local);  // every AudioSender is gone
    return true;
  }
  return false;
}

// Applies the items of one message in their order and returns false only when the message cannot
// be parsed. Once the shared phase is Ended, audio and goAway are no longer passed on, but usage
// is still counted.
bool SessionLoop::handle_server_message(const std::string& bytes) {
  auto items = parse_server_message(bytes);
  if (!items) {
    base::log::warn(kSessionTarget, "gemini: unreadable server message");
    return false;
  }
  SessionShared& shared = *p_.shared;
  for (ServerItem& item : *items) {
    if (std::holds_alternative<ServerItem::SetupComplete>(item.kind)) {
      base::log::info(kSessionTarget, "gemini: session ready");
      // The event depends on what mark_ready() returns, so a repeated acknowledgement does not by
      // itself announce the session again.
      if (shared.mark_ready()) push_session_event(shared, SessionEvent::Ready{});
    } else if (auto* audio = std::get_if<ServerItem::Audio>(&item.kind)) {
      if (shared.phase() != SessionPhase::Ended) push_session_event(shared, std::move(*audio));
    } else if (auto* go_away = std::get_if<ServerItem::GoAway>(&item.kind)) {
      base::log::info(kSessionTarget, "gemini: goAway received");
      if (shared.phase() != SessionPhase::Ended) push_session_event(shared, *go_away);
    } else if (auto* usage = std::get_if<ServerItem::Usage>(&item.kind)) {
      add_usage(usage->prompt_tokens, usage->response_tokens);
    }
  }
  return true;
}

void SessionLoop::add_usage(std::uint64_t prompt, std::uint64_t response) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The room left is compared before adding, since an unsigned sum would wrap to a small number.
  // With a total of kMax - 5, adding 10 exceeds the room of 5 and gives kMax; adding 5 gives kMax
  // exactly.
  prompt_tokens_ = prompt > kMax - prompt_tokens_ ? kMax : prompt_tokens_ + prompt;
  response_tokens_ = response > kMax - response_tokens_ ? kMax : response_tokens_ + response;
  if (p_.shared->phase() != SessionPhase::Ended) {
    // The event carries the running totals since the connect, not the amounts of this one report.
    push_session_event(*p_.shared, SessionEvent::Usage{prompt_tokens_, response_tokens_});
  }
}

void SessionLoop::read_next() {
  if (read_outstanding_) return;
  read_outstanding_ = true;
  io_.read_frame();
}

// ---- the end
// ---------------------------------------------------------------------------------------

void SessionLoop::finish(ServiceFailure kind) {
  // Set first, because it is what stops poll() from taking another step or asking for a wake-up.
  phase_ = Phase::Ended;
  io_.end();
  base::log::info(kSessionTarget, "gemini: session closed ({})", core::service_failure_name(kind));
  if (kind == ServiceFailure::ModelUnavailable && p_.model_slot) {
    p_.model_slot->mark_rejected(model_);
  }
  if (const std::uint64_t dropped = p_.shared->dropped_audio(); dropped != 0) {
    base::log::warn(kSessionTarget, "gemini: {} received audio blocks were dropped, queue full",
                    dropped);
  }
  // Ended is pushed only if mark_ended() returns another phase, so a session that was already over
  // gets no second end event.
  if (p_.shared->mark_ended() != SessionPhase::Ended) {
    push_session_event(*p_.shared, SessionEvent::Ended{kind});
  }
  frames_.clear();
  p_.model_slot.reset();
  // From here on p_.shared is null. Callers return straight after finish(), and poll() tests the
  // phase before anything that would dereference it.
  p_.shared.reset();
}

}  // namespace quorel::gemini
