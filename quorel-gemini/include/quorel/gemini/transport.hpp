#pragma once
// The live session's websocket: one TLS websocket connection per session, opened within one
// deadline, with the API key in its upgrade request. Also the TLS client settings that the
// websocket and the HTTP agents share, over the compiled-in root authorities.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorel/base/secret_bytes.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/services/live.hpp"
#include "quorel/gemini/clock_timers.hpp"

namespace quorel::gemini {

using core::ServiceFailure;

// ---- TLS
// ------------------------------------------------------------------------------------------

// The process's cryptographic choices for every TLS client: the suites and key-exchange groups.
struct TlsProvider {
  std::string tls13_suites;  // OpenSSL's TLS 1.3 suite list
  std::string tls12_suites;  // OpenSSL's cipher list for TLS 1.2
  std::string groups;
};

// Built once, on first use, and never released.
std::shared_ptr<const TlsProvider> tls_provider();

// TLS client settings: TLS 1.3 and 1.2 with the provider's suites and groups, servers verified by
// the usual path validation for the connection's host name, no client certificate. Immutable once
// built; shared by every connection that uses them.
class TlsSettings {
 public:
  // The compiled-in roots, and `extra_roots` (DER certificates) beside them: tests add their own
  // test root this way. Null when the settings cannot be built (no usable suite or group, or an
  // unreadable root).
  static std::shared_ptr<TlsSettings> build(
      const TlsProvider& provider, std::span<const std::vector<std::uint8_t>> extra_roots = {});

  // For the streams that use the settings; they never change it.
  boost::asio::ssl::context& context() { return context_; }

 private:
  TlsSettings() : context_(boost::asio::ssl::context::tls_client) {}
  boost::asio::ssl::context context_;
};

// The websocket's settings over the compiled-in roots, built once on first use; null for the rest
// of the process when they could not be built.
std::shared_ptr<TlsSettings> live_tls_settings();

// ---- what a connect can report
// -----------------------------------------------------------------------

// The kinds of I/O failure that matter for the classification.
enum class IoErrorKind : std::uint8_t {
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  HostNotFound,
  Unreachable,
  TimedOut,
  InvalidData,  // what a failed TLS handshake is (an untrusted certificate, for one)
  Other,
};

// Our own reading of a failed connect, before it is classified.
struct ConnectError {
  // The server answered the upgrade with a status other than 101.
  struct Refused {
    std::uint16_t status = 0;
    std::string body;  // raw bytes
  };
  // No host, an unsupported scheme and the like.
  struct Url {};
  struct Io {
    IoErrorKind kind = IoErrorKind::Other;
  };
  // Everything else of the client: a websocket protocol violation in the answer, malformed HTTP,
  // a host name that is no valid TLS server name, a closed connection.
  struct Client {};

  std::variant<Refused, Url, Io, Client> kind;
};

// Where in the connect an error arose; the same error code can mean different things.
enum class ConnectStage : std::uint8_t { Resolve, TcpConnect, TlsHandshake, Upgrade };

// Our own kind for an error of the networking library (a refused upgrade is read separately,
// with its answer).
ConnectError to_connect_error(ConnectStage stage, const boost::system::error_code& ec);

ServiceFailure classify_connect_error(const ConnectError& error);

// ---- the connected socket
// --------------------------------------------------------------------------

// A connected websocket (over TLS for wss). Owned by one session task; every operation is started
// on the executor the connect was given, and its handler runs there. At most one read, one write
// and one close may be outstanding. Releasing it drops the connection at once, without a close
// frame.
class LiveSocket {
 public:
  struct Message {
    std::string payload;
    bool text = true;
  };
  // The peer's close frame; no code when it had no payload.
  struct CloseFrame {
    std::optional<std::uint16_t> code;
    std::string reason;
  };
  enum class Control : std::uint8_t { Ping, Pong };

  using Done = std::function<void(boost::system::error_code)>;
  using ReadDone = std::function<void(boost::system::error_code, Message)>;

  virtual ~LiveSocket() = default;

  // One whole message. A close frame from the peer ends the read with
  // boost::beast::websocket::error::closed; `close_frame` then tells what it held. Pings are
  // answered by the socket itself and reported to the control callback.
  virtual void async_read(ReadDone done) = 0;
  virtual void async_write_text(std::string text, Done done) = 0;
  // Sends a close frame with `code` and an empty reason, after the write under way, if any. Reads
  // go on as before, so the messages the peer sends before its own close are still delivered; the
  // read that meets the peer's close ends with websocket::error::closed. After it nothing more is
  // written (pings are no longer answered).
  virtual void async_send_close(std::uint16_t code, Done done) = 0;
  virtual CloseFrame close_frame() const = 0;
  // Called during reads for each ping or pong that arrives (on the executor).
  virtual void set_control_callback(std::function<void(Control)> callback) = 0;
};

// ---- connecting
// ------------------------------------------------------------------------------------

using ConnectResult = std::expected<std::unique_ptr<LiveSocket>, ServiceFailure>;
using ConnectHandler = std::function<void(ConnectResult)>;

// A connect under way. Releasing it (on the connect's executor) abandons the connect at any
// point: whatever was open is closed, and the handler is not called.
class PendingConnect {
 public:
  virtual ~PendingConnect() = default;
};

class WebsocketTransport {
 public:
  // `timers` bound the connect. `tls`: the settings to use instead of `live_tls_settings()`
  // (tests hand in settings that also trust their test root).
  explicit WebsocketTransport(std::shared_ptr<ClockTimers> timers,
                              std::shared_ptr<TlsSettings> tls = nullptr);

  // Opens the websocket at `url` (ws or wss, no query given by us), sending `api_key` in the
  // "x-goog-api-key" header. The key is wiped at once after its header value was made, valid or
  // not. Name resolution, TCP connect, TLS handshake and upgrade must all finish within
  // `connect_timeout`. `done` is called once, on `executor` (a strand when the executor has
  // several threads), unless the returned handle was released first.
  std::unique_ptr<PendingConnect> connect_websocket(boost::asio::any_io_executor executor,
                                                    std::string_view url, base::SecretBytes api_key,
                                                    base::Duration connect_timeout,
                                                    ConnectHandler done) const;

 private:
  std::shared_ptr<ClockTimers> timers_;
  std::shared_ptr<TlsSettings> tls_;
};

// The longest header value the websocket library can hold.
inline constexpr std::size_t kMaxHeaderKeyBytes = 65'533;

// A key can go into a header when every byte is visible ASCII or a tab and it fits a header
// value; empty is valid.
bool is_header_key_text(std::span<const std::uint8_t> key);

}  // namespace quorel::gemini
