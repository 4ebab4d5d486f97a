#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/session_task.hpp"

namespace quorel::gemini {

// Our close handshake, all of it within one close time-out: the close frame, then the frames the
// service still sends until the stream ends (their usage counts). It reports nothing: the kind was
// decided before.
void SessionLoop::close_session(ServiceFailure kind) {
  phase_ = Phase::Closing;
  closing_kind_ = kind;
  close_deadline_ = base::checked_add(io_.now(), p_.config.close_timeout);
  close_written_ = false;
  close_sent_.reset();
  io_.send_close();
}

bool SessionLoop::step_closing() {
  if (!close_written_) {
    if (close_sent_) {
      if (!*close_sent_) {
        finish(closing_kind_);
        return true;
      }
      close_written_ = true;
      read_next();
      return true;
    }
  } else if (!frames_.empty()) {
    ReceivedFrame frame = std::move(frames_.front());
    frames_.pop_front();
    switch (frame.kind) {
      case ReceivedFrame::Kind::Message:
        drain_usage_while_closing(frame.payload);
        read_next();
        break;
      case ReceivedFrame::Kind::Control:
        break;
      case ReceivedFrame::Kind::Close:
      case ReceivedFrame::Kind::Lost:
        finish(closing_kind_);
        break;
    }
    return true;
  }
  if (base::reached(close_deadline_, io_.now())) {
    finish(closing_kind_);
    return true;
  }
  return false;
}

void SessionLoop::drain_usage_while_closing(const std::string& bytes) {
  auto items = parse_server_message(bytes);
  if (!items) return;
  for (const ServerItem& item : *items) {
    if (const auto* usage = std::get_if<ServerItem::Usage>(&item.kind)) {
      add_usage(usage->prompt_tokens, usage->response_tokens);
    }
  }
}

// After the service's close: what it still sends is read and dropped unread, within one close
// time-out; answering its close is the socket's business.
void SessionLoop::drain_after_server_close(ServiceFailure kind) {
  phase_ = Phase::Draining;
  closing_kind_ = kind;
  close_deadline_ = base::checked_add(io_.now(), p_.config.close_timeout);
  read_next();
}

bool SessionLoop::step_draining() {
  if (!frames_.empty()) {
    const ReceivedFrame::Kind kind = frames_.front().kind;
    frames_.pop_front();
    if (kind == ReceivedFrame::Kind::Message) {
      read_next();
    } else if (kind != ReceivedFrame::Kind::Control) {
      finish(closing_kind_);
    }
    return true;
  }
  if (base::reached(close_deadline_, io_.now())) {
    finish(closing_kind_);
    return true;
  }
  return false;
}

}  // namespace quorel::gemini
