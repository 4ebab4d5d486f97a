#pragma once
// The live translation service as the engine sees it: a connector that opens one live session per
// direction, and the session's two handles, one for the audio that goes up and one for the events
// that come back. Nothing here blocks on the network: opening returns at once, sending never
// waits, reading events only takes a short lock. Every failure of a session arrives as its last
// event, `SessionEvent::Ended`, with a `ServiceFailure`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorel/base/time.hpp"

namespace quorel::core {

// Why a live session (or a request to the service) failed; one byte.
enum class ServiceFailure : std::uint8_t {
  Inactivity = 0,   // the service closed the session for inactivity
  Deadline = 1,     // the service closed the session at the end of its allowed time
  KeyMissing = 2,   // no usable API key could be read
  KeyRejected = 3,  // the service refused the API key
  VerificationRequired = 4,
  BillingStopped = 5,
  Quota = 6,
  Configuration = 7,        // the service refused the request as invalid
  Network = 8,              // connection lost, or closed without a usable reason
  Offline = 9,              // the service was not reachable
  ServiceUnavailable = 10,  // failed, overloaded, or did not acknowledge in time
  RegionUnsupported = 11,
  ModelUnavailable = 12,
  Protocol = 13,  // anything unexpected
  Local = 14,     // the program itself ended the session
};

inline constexpr std::size_t kServiceFailureCount = 15;

// The kind's name as log records write it ("ModelUnavailable").
std::string_view service_failure_name(ServiceFailure failure);

constexpr std::uint8_t to_byte(ServiceFailure f) { return static_cast<std::uint8_t>(f); }
constexpr std::optional<ServiceFailure> service_failure_from_byte(std::uint8_t b) {
  if (b >= kServiceFailureCount) return std::nullopt;
  return static_cast<ServiceFailure>(b);
}

// Where a session stands; one byte, changed only by the session's own task.
enum class SessionPhase : std::uint8_t {
  Connecting = 0,  // from creation until the service acknowledged the setup
  Ready = 1,
  Ended = 2,
};

// What one session translates into. The connector copies what it keeps.
struct SessionRequest {
  std::string target_language;       // the service's language code of the target
  std::optional<std::string> voice;  // a prebuilt voice; absent names none in the setup

  friend bool operator==(const SessionRequest&, const SessionRequest&) = default;
};

// Why a chunk (or the end of the stream) was not queued; one byte.
enum class SendRefusal : std::uint8_t {
  NotReady = 0,  // the service has not acknowledged the setup yet
  Full = 1,      // the outgoing queue has no free place; this chunk is lost
  Closed = 2,    // the session was asked to close, has ended, or its task is gone
};

// The byte of a successful send wherever the result travels as one byte.
inline constexpr std::uint8_t kSendOk = 0xff;

using SendResult = std::expected<void, SendRefusal>;

constexpr std::uint8_t to_byte(SendResult r) {
  return r ? kSendOk : static_cast<std::uint8_t>(r.error());
}

// One thing a session reports, oldest first. `Ready` comes at most once, `Ended` exactly once and
// always last.
struct SessionEvent {
  // The service acknowledged the setup.
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  // One received audio part: mono 16-bit samples at 24 kHz.
  struct Audio {
    std::vector<std::int16_t> samples;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  // The service will end the connection after `time_left`.
  struct GoAway {
    base::Duration time_left;
    friend bool operator==(const GoAway&, const GoAway&) = default;
  };
  // The session's running token totals so far (not increments).
  struct Usage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t response_tokens = 0;
    friend bool operator==(const Usage&, const Usage&) = default;
  };
  // Why the session ended.
  struct Ended {
    ServiceFailure failure;
    friend bool operator==(const Ended&, const Ended&) = default;
  };

  using Kind = std::variant<Ready, Audio, GoAway, Usage, Ended>;

  SessionEvent(Ready e) : kind(e) {}
  SessionEvent(Audio e) : kind(std::move(e)) {}
  SessionEvent(GoAway e) : kind(e) {}
  SessionEvent(Usage e) : kind(e) {}
  SessionEvent(Ended e) : kind(e) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&kind);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }

  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;

  Kind kind;
};

// The upgoing half of a live session. All operations run on the engine thread and never wait.
// Releasing it closes the session (as `close`) and lets go of the outgoing queue.
class AudioSender {
 public:
  virtual ~AudioSender() = default;

  // Queues a copy of mono 16-bit samples at 16 kHz. An empty slice queues nothing and only answers
  // the session's condition (NotReady before the acknowledgement, ok after it, Closed once asked
  // to close or ended). A refused chunk is lost.
  virtual SendResult send_audio(std::span<const std::int16_t> samples) = 0;
  // Queues the end of the audio stream, with the same checks as `send_audio`.
  virtual SendResult end_audio_stream() = 0;
  // Asks the session to close (it then ends with `Local`); idempotent.
  virtual void close() = 0;
};

// The downgoing half of a live session. All operations run on the engine thread. Releasing it
// closes the session (as `AudioSender::close`); events still queued are released with it.
class SessionEvents {
 public:
  virtual ~SessionEvents() = default;

  // The oldest waiting event, or none. Only takes the queue's short lock.
  virtual std::optional<SessionEvent> try_next() = 0;
  // Replaces the callable that is told when an event was queued. When events already wait, the
  // new callable is called once, at once, on the calling thread. It is otherwise called on the
  // session's network worker, between two messages: it must be cheap and never block. No lock of
  // the session is held while it runs, so it may call `try_next`. Dropped audio does not call it.
  virtual void set_notifier(std::function<void()> notifier) = 0;
  // Received audio blocks dropped so far because the event queue was full.
  virtual std::uint64_t dropped_audio_blocks() const = 0;
};

// The two halves of one session, owned separately; releasing either one ends the session.
struct LiveSession {
  std::unique_ptr<AudioSender> audio;
  std::unique_ptr<SessionEvents> events;
};

// Opens live sessions; built once at start-up and shared by reference counting.
class LiveConnector {
 public:
  virtual ~LiveConnector() = default;

  // Called on the engine thread; returns at once and never fails. The connection is made later
  // by the session's own task, and its outcome arrives as events.
  virtual LiveSession open_live_session(const SessionRequest& request) = 0;
};

}  // namespace quorel::core
