#pragma once
// The task that carries one live session from the key read to its one `Ended` event. Its logic is
// `SessionLoop`, a state machine fed by the outcomes of its waits (the key job, the connect,
// writes, frames) and polled after each; it takes, at every poll, the first ready branch of its
// phase in a fixed order, so its ordering rules hold whatever order the network delivers things in.
// The thin layer that runs it on the service client's runtime is `run_live_session`.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "quorel/base/channel.hpp"
#include "quorel/base/secret_bytes.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/services/key_source.hpp"
#include "quorel/core/services/live.hpp"
#include "quorel/gemini/config.hpp"
#include "quorel/gemini/connector.hpp"
#include "quorel/gemini/model_slot.hpp"
#include "quorel/gemini/session_shared.hpp"
#include "quorel/gemini/transport.hpp"

namespace quorel::base {
class BlockingPool;
}

namespace quorel::gemini {

using BlockingPool = base::BlockingPool;

// What the key job gives back: the key source's answer, or none when the read faulted.
using KeyJobResult = std::optional<core::StoreResult<std::optional<base::SecretBytes>>>;

// Runs on the blocking pool: one read of the key source, whose reference it then lets go. A fault
// inside the read is reported once and answers none.
KeyJobResult read_api_key_blocking(std::shared_ptr<KeySource> key_source);

// One outcome of the websocket's read.
struct ReceivedFrame {
  enum class Kind : std::uint8_t {
    Message,  // a whole text or binary message; the read is over
    Control,  // a ping or a pong; the read goes on
    Close,    // the peer's close frame; the read is over
    Lost,     // the stream ended or failed; the read is over
  };

  static ReceivedFrame message(std::string payload) {
    return {Kind::Message, std::move(payload), {}};
  }
  static ReceivedFrame control() { return {Kind::Control, {}, {}}; }
  static ReceivedFrame close(LiveSocket::CloseFrame frame) {
    return {Kind::Close, {}, std::move(frame)};
  }
  static ReceivedFrame lost() { return {Kind::Lost, {}, {}}; }

  Kind kind = Kind::Lost;
  std::string payload;
  LiveSocket::CloseFrame close_frame;
};

// What the loop asks of the world. Every call starts something and returns at once; its outcome
// comes back through the loop's `on_...` inputs. Called on the session's own executor.
class SessionIo {
 public:
  virtual ~SessionIo() = default;

  virtual base::Instant now() const = 0;
  // Starts `read_api_key_blocking` on the blocking pool.
  virtual void read_key() = 0;
  // Opens the websocket with `key` (wiped by the transport).
  virtual void connect(base::SecretBytes key) = 0;
  // Releases the connect under way.
  virtual void abandon_connect() = 0;
  // Writes one text message.
  virtual void write_text(std::string text) = 0;
  // Starts the next read; never called while one is outstanding.
  virtual void read_frame() = 0;
  // Sends our close frame (1000, no reason); reads go on.
  virtual void send_close() = 0;
  // The next outgoing item without waiting. Empty also arms the wake-up for the next item.
  virtual std::expected<OutgoingAudio, base::RecvError> next_outgoing() = 0;
  // Asks for a poll once the clock reaches `deadline`; none: no timed wake-up is needed.
  virtual void wake_at(base::OptInstant deadline) = 0;
  // The end: releases the connection, the outgoing receiver and every wait.
  virtual void end() = 0;
};

// The session's own state and its branches. Single-threaded: inputs and polls come from the
// session's executor (or a test), one at a time.
class SessionLoop {
 public:
  struct Params {
    GeminiConfig config;  // `live_model` is the model of this session
    core::SessionRequest request;
    std::shared_ptr<SessionShared> shared;
    std::shared_ptr<ModelSlot> model_slot;  // may be null
  };

  SessionLoop(Params params, SessionIo& io);

  // Starts the key read and polls.
  void start();

  // The outcomes of the waits. Each is recorded only; the next `poll` acts on it.
  void on_key(KeyJobResult result);
  void on_connect(std::expected<void, ServiceFailure> result);
  void on_written(bool ok);
  void on_close_sent(bool ok);
  void on_frame(ReceivedFrame frame);

  // Takes ready branches until none is, then asks for the wake-up of the next deadline.
  void poll();

  bool ended() const { return phase_ == Phase::Ended; }
  std::uint64_t prompt_tokens() const { return prompt_tokens_; }
  std::uint64_t response_tokens() const { return response_tokens_; }

 private:
  enum class Phase : std::uint8_t {
    Key,         // the key job runs
    Connecting,  // the websocket connect runs
    Sending,     // one message is being written (the setup or an outgoing item)
    Streaming,   // the main loop
    Closing,     // our close handshake
    Draining,    // after the service's close frame
    Ended,
  };
  enum class SendOutcome : std::uint8_t { Sent, Failed, TimedOut, CloseRequested };

  bool step();
  bool step_key();
  bool step_connecting();
  bool step_streaming();

  // ---- send ----
  void send_with_timeout(std::string text, bool setup);
  bool step_sending();
  // Continue, or the end the outcome leads to.
  void check_send_outcome(SendOutcome outcome);

  // ---- closing ----
  void close_session(ServiceFailure kind);
  bool step_closing();
  void drain_after_server_close(ServiceFailure kind);
  bool step_draining();
  void drain_usage_while_closing(const std::string& bytes);

  // False: unreadable.
  bool handle_server_message(const std::string& bytes);
  void add_usage(std::uint64_t prompt, std::uint64_t response);
  void read_next();
  void finish(ServiceFailure kind);
  base::OptInstant next_deadline() const;

  Params p_;
  SessionIo& io_;
  const std::string model_;  // kept to the end for the model slot
  Phase phase_ = Phase::Key;

  std::optional<KeyJobResult> key_;
  std::optional<std::expected<void, ServiceFailure>> connect_;
  std::optional<bool> written_;
  std::optional<bool> close_sent_;
  std::deque<ReceivedFrame> frames_;
  bool read_outstanding_ = false;

  bool sending_setup_ = false;
  base::OptInstant send_deadline_;
  base::OptInstant setup_deadline_;
  base::OptInstant silence_mark_;
  ServiceFailure closing_kind_ = ServiceFailure::Local;
  base::OptInstant close_deadline_;
  bool close_written_ = false;

  std::uint64_t prompt_tokens_ = 0;
  std::uint64_t response_tokens_ = 0;
};

// Where session tasks run: the runtime's executor (each task makes a strand of it), its blocking
// pool, the deadlines and the websocket transport.
struct SessionContext {
  boost::asio::any_io_executor executor;
  std::shared_ptr<BlockingPool> blocking;
  std::shared_ptr<ClockTimers> timers;
  std::shared_ptr<const WebsocketTransport> transport;
};

// Holds a running task until it ends; a task dropped with it (the runtime shut down) ends without
// queueing `Ended`.
class TaskOwner {
 public:
  virtual ~TaskOwner() = default;
  virtual void keep(std::uint64_t id, std::shared_ptr<void> task) = 0;
  virtual void release(std::uint64_t id) = 0;
};

// Starts the task of one session on `context`; `owner` keeps it until it ends.
void run_live_session(SessionTaskInputs inputs, const SessionContext& context,
                      std::shared_ptr<TaskOwner> owner);

}  // namespace quorel::gemini
