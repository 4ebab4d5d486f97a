/*
 * Sends one text message at a time: send_with_timeout starts the write, step_sending picks the
 * outcome in a fixed order, and check_send_outcome moves the loop on to streaming, closing or its
 * end.
 */
#include "quorel/base/log.hpp"
#include "quorel/gemini/session_task.hpp"
#include "session_log.hpp"

namespace quorel::gemini {

// One message raced against the send time-out and the close request.
void SessionLoop::send_with_timeout(std::string text, bool setup) {
  phase_ = Phase::Sending;
  sending_setup_ = setup;
  // Cleared before the write starts, so an earlier write's result cannot answer for this one.
  written_.reset();
  send_deadline_ = base::checked_add(io_.now(), p_.config.send_timeout);
  io_.write_text(std::move(text));
}

bool SessionLoop::step_sending() {
  // The order settles ties: a close request beats a finished write, and a write that finished late
  // but before this look still beats the deadline.
  if (p_.shared->close_requested()) {
    check_send_outcome(SendOutcome::CloseRequested);
  } else if (written_) {
    check_send_outcome(*written_ ? SendOutcome::Sent : SendOutcome::Failed);
  } else if (base::reached(send_deadline_, io_.now())) {
    check_send_outcome(SendOutcome::TimedOut);
  } else {
    return false;
  }
  return true;
}

void SessionLoop::check_send_outcome(SendOutcome outcome) {
  written_.reset();
  switch (outcome) {
    case SendOutcome::Sent: {
      phase_ = Phase::Streaming;
      const base::Instant now = io_.now();
      if (sending_setup_) {
        // The acknowledgement is waited for from the moment the setup went out.
        setup_deadline_ = base::checked_add(now, p_.config.setup_timeout);
        silence_mark_.reset();
      } else if (!silence_mark_) {
        // Set only when empty, so later sends leave the older mark in place.
        silence_mark_ = now;
      }
      return;
    }
    case SendOutcome::Failed:
      base::log::info(kSessionTarget, "gemini: connection lost while sending");
      return finish(ServiceFailure::Network);
    case SendOutcome::TimedOut:
      base::log::warn(kSessionTarget, "gemini: send timed out, connection considered lost");
      return finish(ServiceFailure::Network);
    case SendOutcome::CloseRequested:
      return close_session(ServiceFailure::Local);
  }
}

}  // namespace quorel::gemini
