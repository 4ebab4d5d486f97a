#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <limits>

#include "address.hpp"
#include "close_framing.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"
#include "quorel/gemini/failure.hpp"
#include "quorel/gemini/transport.hpp"

namespace quorel::gemini {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "quorel_gemini::transport";

// The upgrade request holds the API key in the networking library's own header storage, which is
// freed without being cleared. The request goes out in one whole write, the first of the
// connection's websocket: the end of that write wipes the key where the request holds it,
// whether it succeeded or not, and so does the first read that follows it. A connect that ends
// before the write only forgets the place: the request may already be gone.
class KeyWipePolicy {
 public:
  void wipe_before_next_read(char* at, std::size_t size) {
    at_ = at;
    size_ = size;
  }
  void forget() { at_ = nullptr; }
  void wipe() {
    if (at_ != nullptr) base::secure_zero(std::exchange(at_, nullptr), size_);
  }

  // Asked before every read of the TCP stream.
  std::size_t available_read_bytes() {
    wipe();
    return std::numeric_limits<std::size_t>::max();
  }
  std::size_t available_write_bytes() const { return std::numeric_limits<std::size_t>::max(); }
  void transfer_read_bytes(std::size_t) const {}
  void transfer_write_bytes(std::size_t) const {}
  void on_timer() const {}

 private:
  char* at_ = nullptr;
  std::size_t size_ = 0;
};

using TcpStream = beast::basic_stream<tcp, asio::any_io_executor, KeyWipePolicy>;

using close_framing::CloseFraming;

using PlainWs = websocket::stream<CloseFraming<TcpStream>>;
// Asio's TLS stream, not Beast's wrapper: the wrapper copies small writes (the request with its
// key among them) into a buffer of its own.
using TlsWs = websocket::stream<CloseFraming<asio::ssl::stream<TcpStream>>>;

// ---- the connected socket
// ---------------------------------------------------------------------------

template <class Ws>
class Socket final : public LiveSocket {
 public:
  template <class... Args>
  explicit Socket(Args&&... args) : state_(std::make_shared<State>(std::forward<Args>(args)...)) {}

  // Drops the connection at once, unless the TLS goodbye still runs; handlers of operations
  // still under way are not called.
  ~Socket() override {
    state_->released = true;
    if (state_->ws.next_layer().ending()) return;
    error_code ignored;
    beast::get_lowest_layer(state_->ws).socket().close(ignored);
  }

  void bind_goodbye(std::shared_ptr<ClockTimers> timers) {
    state_->ws.next_layer().bind_goodbye(std::move(timers), std::weak_ptr<void>(state_));
  }

  Ws& ws() { return state_->ws; }

  void async_read(ReadDone done) override {
    auto s = state_;
    s->ws.async_read(s->buffer, [s, done = std::move(done)](error_code ec, std::size_t) {
      if (s->released) return;
      // A close the library refused for its code is still the server's close.
      if (ec == websocket::error::bad_close_code && s->ws.next_layer().peer_close_code()) {
        ec = websocket::error::closed;
      }
      Message m;
      if (!ec) {
        m.payload = beast::buffers_to_string(s->buffer.data());
        m.text = s->ws.got_text();
      }
      s->buffer.consume(s->buffer.size());
      done(ec, std::move(m));
    });
  }

  void async_write_text(std::string text, Done done) override {
    auto s = state_;
    auto owned = std::make_shared<std::string>(std::move(text));
    s->ws.text(true);
    s->writing = true;
    s->ws.async_write(asio::buffer(*owned),
                      [s, owned, done = std::move(done)](error_code ec, std::size_t) {
                        s->writing = false;
                        if (s->close_after_write) std::exchange(s->close_after_write, nullptr)();
                        if (!s->released) done(ec);
                      });
  }

  void async_send_close(std::uint16_t code, Done done) override {
    auto s = state_;
    auto send = [s, code, done = std::move(done)]() mutable {
      s->ws.next_layer().async_write_close(code, [s, done = std::move(done)](error_code ec) {
        if (!s->released) done(ec);
      });
    };
    // A message being written goes out whole first.
    if (s->writing) {
      s->close_after_write = std::move(send);
    } else {
      send();
    }
  }

  CloseFrame close_frame() const override {
    const websocket::close_reason& r = state_->ws.reason();
    CloseFrame f;
    if (r.code != websocket::close_code::none) {
      f.code = static_cast<std::uint16_t>(r.code);
      f.reason = std::string(r.reason.data(), r.reason.size());
    } else {
      f.code = state_->ws.next_layer().peer_close_code();
    }
    return f;
  }

  void set_control_callback(std::function<void(Control)> callback) override {
    state_->ws.control_callback(
        [callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
          if (kind == websocket::frame_type::ping) callback(Control::Ping);
          if (kind == websocket::frame_type::pong) callback(Control::Pong);
        });
  }

 private:
  // Kept alive by every operation under way, so a release never pulls the stream from under one.
  struct State {
    template <class... Args>
    explicit State(Args&&... args) : ws(std::forward<Args>(args)...) {}
    Ws ws;
    beast::flat_buffer buffer;
    bool released = false;
    bool writing = false;
    std::function<void()> close_after_write;
  };
  std::shared_ptr<State> state_;
};

// ---- the connect
// ------------------------------------------------------------------------------------

// Puts the key into the upgrade request; holds the header value, not the caller's key.
struct ApiKeyHeader {
  std::shared_ptr<const base::SecretBytes> value;
  KeyWipePolicy* policy;

  void operator()(websocket::request_type& req) const {
    req.set("x-goog-api-key", value->text());
    const std::string_view stored = req["x-goog-api-key"];
    policy->wipe_before_next_read(const_cast<char*>(stored.data()), stored.size());
  }
};

class ConnectState {
 public:
  virtual ~ConnectState() = default;
  virtual void abandon() = 0;
};

class Pending final : public PendingConnect {
 public:
  explicit Pending(std::shared_ptr<ConnectState> state) : state_(std::move(state)) {}
  ~Pending() override { state_->abandon(); }

 private:
  std::shared_ptr<ConnectState> state_;
};

// A result known before any traffic: handed over on the executor, unless abandoned first.
class Immediate final : public ConnectState {
 public:
  static std::unique_ptr<PendingConnect> post(asio::any_io_executor ex, ServiceFailure failure,
                                              ConnectHandler done) {
    auto state = std::make_shared<Immediate>(std::move(done));
    asio::post(ex, [state, failure] {
      if (state->done_) std::exchange(state->done_, nullptr)(std::unexpected(failure));
    });
    return std::make_unique<Pending>(state);
  }
  explicit Immediate(ConnectHandler done) : done_(std::move(done)) {}
  void abandon() override { done_ = nullptr; }

 private:
  ConnectHandler done_;
};

template <class Ws>
class ConnectOp final : public ConnectState, public std::enable_shared_from_this<ConnectOp<Ws>> {
  static constexpr bool kTls = std::is_same_v<Ws, TlsWs>;

 public:
  ConnectOp(asio::any_io_executor ex, std::shared_ptr<ClockTimers> timers,
            std::shared_ptr<TlsSettings> tls, Address address,
            std::shared_ptr<const base::SecretBytes> header_value, ConnectHandler done)
      : ex_(ex),
        timers_(std::move(timers)),
        tls_(std::move(tls)),
        address_(std::move(address)),
        header_value_(std::move(header_value)),
        done_(std::move(done)),
        resolver_(ex) {
    if constexpr (kTls) {
      socket_ = std::make_unique<Socket<Ws>>(ex, tls_->context());
    } else {
      socket_ = std::make_unique<Socket<Ws>>(ex);
    }
    socket_->bind_goodbye(timers_);
  }

  void start(base::OptInstant deadline) {
    auto self = this->shared_from_this();
    if (deadline) {
      ticket_ = timers_->start(*deadline, ex_, [self] { self->on_deadline(); });
    }
    // No "address configured" filter: a machine with only a loopback interface must still find
    // its own names.
    resolver_.async_resolve(address_.host, address_.port, tcp::resolver::numeric_service,
                            [self](error_code ec, tcp::resolver::results_type results) {
                              self->on_resolved(ec, std::move(results));
                            });
  }

  void abandon() override {
    if (finished_) return;
    finished_ = true;
    done_ = nullptr;
    stop();
  }

 private:
  void on_deadline() {
    ticket_.reset();
    if (finished_) return;
    base::log::warn(kTarget, "gemini: connection timed out");
    finish(std::unexpected(ServiceFailure::Offline));
  }

  void on_resolved(error_code ec, tcp::resolver::results_type results) {
    if (finished_) return;
    if (ec) return fail(to_connect_error(ConnectStage::Resolve, ec));
    auto self = this->shared_from_this();
    beast::get_lowest_layer(socket_->ws())
        .async_connect(results,
                       [self](error_code ec, const tcp::endpoint&) { self->on_connected(ec); });
  }

  void on_connected(error_code ec) {
    if (finished_) return;
    if (ec) return fail(to_connect_error(ConnectStage::TcpConnect, ec));
    error_code ignored;
    beast::get_lowest_layer(socket_->ws()).socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (kTls) {
      if (!prepare_tls()) return fail(ConnectError{ConnectError::Client{}});
      auto self = this->shared_from_this();
      socket_->ws().next_layer().next_layer().async_handshake(
          asio::ssl::stream_base::client, [self](error_code ec) { self->on_tls_done(ec); });
    } else {
      upgrade();
    }
  }

  bool prepare_tls() {
    return prepare_tls_client(socket_->ws().next_layer().next_layer().native_handle(), address_);
  }

  void on_tls_done(error_code ec) {
    if (finished_) return;
    if (ec) return fail(to_connect_error(ConnectStage::TlsHandshake, ec));
    upgrade();
  }

  void upgrade() {
    auto self = this->shared_from_this();
    KeyWipePolicy* policy = &beast::get_lowest_layer(socket_->ws()).rate_policy();
    socket_->ws().set_option(
        websocket::stream_base::decorator(ApiKeyHeader{header_value_, policy}));
    upgrading_ = true;
    socket_->ws().async_handshake(response_, address_.host_header, address_.target,
                                  [self](error_code ec) { self->on_upgraded(ec); });
  }

  void on_upgraded(error_code ec) {
    // The request is gone with the upgrade; its copy of the key was wiped when it was written.
    upgrading_ = false;
    forget_key();
    if (finished_) return;
    if (ec == websocket::error::upgrade_declined) {
      return fail(ConnectError{ConnectError::Refused{
          static_cast<std::uint16_t>(response_.result_int()), std::move(response_.body())}});
    }
    if (ec) return fail(to_connect_error(ConnectStage::Upgrade, ec));
    response_ = {};  // the answer (101, its headers) is not looked at
    finish(std::move(socket_));
  }

  void fail(const ConnectError& error) {
    const ServiceFailure kind = classify_connect_error(error);
    base::log::warn(kTarget, "gemini: connection refused or failed ({})",
                    core::service_failure_name(kind));
    finish(std::unexpected(kind));
  }

  void finish(ConnectResult result) {
    finished_ = true;
    stop();
    if (done_) std::exchange(done_, nullptr)(std::move(result));
  }

  // Closes whatever is open; operations under way end on their own and find the op finished.
  void stop() {
    if (ticket_) timers_->cancel(*std::exchange(ticket_, std::nullopt));
    resolver_.cancel();
    forget_key();
    if (socket_) {
      error_code ignored;
      beast::get_lowest_layer(socket_->ws()).socket().close(ignored);
    }
  }

  // The header value goes (the decorator held the last reference). The request's copy is no
  // longer ours to touch once the upgrade ended; while it runs, the end of the request's write
  // still wipes it, even when the connect was given up meanwhile.
  void forget_key() {
    if (!socket_) return;
    if (!upgrading_) beast::get_lowest_layer(socket_->ws()).rate_policy().forget();
    if (!header_value_) return;
    header_value_.reset();
    socket_->ws().set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  }

  asio::any_io_executor ex_;
  std::shared_ptr<ClockTimers> timers_;
  std::shared_ptr<TlsSettings> tls_;  // outlives the TLS stream that uses its context
  Address address_;
  std::shared_ptr<const base::SecretBytes> header_value_;
  ConnectHandler done_;
  tcp::resolver resolver_;
  std::unique_ptr<Socket<Ws>> socket_;
  websocket::response_type response_;
  std::optional<ClockTimers::Ticket> ticket_;
  bool finished_ = false;
  bool upgrading_ = false;  // the upgrade request exists
};

template <class Ws>
std::unique_ptr<PendingConnect> start_connect(asio::any_io_executor ex,
                                              std::shared_ptr<ClockTimers> timers,
                                              std::shared_ptr<TlsSettings> tls, Address address,
                                              std::shared_ptr<const base::SecretBytes> header,
                                              base::Duration timeout, ConnectHandler done) {
  const base::OptInstant deadline = base::checked_add(timers->clock().elapsed(), timeout);
  auto op = std::make_shared<ConnectOp<Ws>>(ex, std::move(timers), std::move(tls),
                                            std::move(address), std::move(header), std::move(done));
  // Started on the executor, so that every step of the op runs there.
  asio::post(ex, [op, deadline] { op->start(deadline); });
  return std::make_unique<Pending>(op);
}

}  // namespace

bool is_header_key_text(std::span<const std::uint8_t> key) {
  // A longer one would make the library throw while it builds the upgrade request.
  if (key.size() > kMaxHeaderKeyBytes) return false;
  return std::all_of(key.begin(), key.end(),
                     [](std::uint8_t b) { return b == '\t' || (b >= 32 && b <= 126); });
}

ConnectError to_connect_error(ConnectStage stage, const error_code& ec) {
  using Io = ConnectError::Io;
  namespace ae = asio::error;
  const auto& category = ec.category();
  if (category == ae::get_netdb_category() || category == ae::get_addrinfo_category()) {
    return {Io{IoErrorKind::HostNotFound}};
  }
  if (ec == ae::connection_refused) return {Io{IoErrorKind::ConnectionRefused}};
  if (ec == ae::connection_reset) return {Io{IoErrorKind::ConnectionReset}};
  if (ec == ae::connection_aborted) return {Io{IoErrorKind::ConnectionAborted}};
  if (ec == ae::timed_out) return {Io{IoErrorKind::TimedOut}};
  if (ec == ae::host_unreachable || ec == ae::network_unreachable) {
    return {Io{IoErrorKind::Unreachable}};
  }
  if (category == boost::system::system_category() ||
      category == boost::system::generic_category()) {
    return {Io{IoErrorKind::Other}};
  }
  // Anything TLS reports, an untrusted certificate first of all, is invalid data on the wire.
  if (category == ae::get_ssl_category()) return {Io{IoErrorKind::InvalidData}};
  // A connection cut during the TLS handshake is a failed handshake; cut later, it is an I/O
  // failure; ended cleanly before the upgrade's answer, it is a closed connection.
  if (ec == asio::ssl::error::stream_truncated) {
    return {Io{stage == ConnectStage::Upgrade ? IoErrorKind::Other : IoErrorKind::InvalidData}};
  }
  if (ec == ae::eof && stage != ConnectStage::Upgrade) return {Io{IoErrorKind::InvalidData}};
  return {ConnectError::Client{}};  // HTTP and websocket errors, a closed connection and the rest
}

ServiceFailure classify_connect_error(const ConnectError& error) {
  struct Visitor {
    ServiceFailure operator()(const ConnectError::Refused& r) const {
      return classify_service_error(r.status, base::utf8_lossy(r.body));
    }
    ServiceFailure operator()(const ConnectError::Url&) const { return ServiceFailure::Protocol; }
    ServiceFailure operator()(const ConnectError::Io& io) const {
      switch (io.kind) {
        case IoErrorKind::ConnectionRefused:
        case IoErrorKind::ConnectionReset:
        case IoErrorKind::ConnectionAborted:
          return ServiceFailure::ServiceUnavailable;
        default:
          return ServiceFailure::Offline;
      }
    }
    ServiceFailure operator()(const ConnectError::Client&) const { return ServiceFailure::Network; }
  };
  return std::visit(Visitor{}, error.kind);
}

WebsocketTransport::WebsocketTransport(std::shared_ptr<ClockTimers> timers,
                                       std::shared_ptr<TlsSettings> tls)
    : timers_(std::move(timers)), tls_(std::move(tls)) {}

std::unique_ptr<PendingConnect> WebsocketTransport::connect_websocket(
    asio::any_io_executor executor, std::string_view url, base::SecretBytes api_key,
    base::Duration connect_timeout, ConnectHandler done) const {
  // The header value is made, and the caller's key wiped, whether the key is valid or not.
  const bool key_valid = is_header_key_text(api_key.bytes());
  auto header =
      std::make_shared<const base::SecretBytes>(key_valid ? api_key.clone() : base::SecretBytes());
  api_key.wipe();

  // A bad address is told before a bad key; neither is logged.
  auto address = parse_address(url);
  if (!address) return Immediate::post(executor, ServiceFailure::Protocol, std::move(done));
  if (!key_valid) return Immediate::post(executor, ServiceFailure::KeyRejected, std::move(done));

  auto tls = tls_ ? tls_ : live_tls_settings();
  if (!tls) {
    base::log::warn(kTarget, "gemini: TLS settings unavailable");
    return Immediate::post(executor, ServiceFailure::Network, std::move(done));
  }
  if (address->scheme == "wss") {
    return start_connect<TlsWs>(executor, timers_, std::move(tls), std::move(*address),
                                std::move(header), connect_timeout, std::move(done));
  }
  if (address->scheme == "ws") {
    return start_connect<PlainWs>(executor, timers_, std::move(tls), std::move(*address),
                                  std::move(header), connect_timeout, std::move(done));
  }
  // Another scheme is refused by the connect itself, as an address error.
  const ServiceFailure kind = classify_connect_error(ConnectError{ConnectError::Url{}});
  base::log::warn(kTarget, "gemini: connection refused or failed ({})",
                  core::service_failure_name(kind));
  return Immediate::post(executor, kind, std::move(done));
}

}  // namespace quorel::gemini
