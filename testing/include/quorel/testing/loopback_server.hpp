#pragma once
// Loopback peers for the service client's tests: a server on 127.0.0.1 (plain TCP, or TLS with a
// certificate of a TestCa) that runs a test's script on each accepted connection, on a thread of
// its own, with blocking calls. Scripts speak HTTP and websocket on the server side.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorel/testing/test_ca.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace quorel::testing {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct WsMessage {
  std::string payload;
  bool text = true;
};

// The server side of one connection. Every call blocks; a failed call answers false or nothing
// (the peer left, or the server is stopping).
class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;

  // One HTTP request (an upgrade request has no body).
  virtual std::optional<HttpRequest> read_request() = 0;
  // Reads what is there (at least one byte); 0 once the peer left.
  virtual std::size_t read_some(std::span<char> into) = 0;
  virtual bool write_raw(std::string_view bytes) = 0;
  // Answers nothing until the server stops or the peer leaves.
  virtual void hold() = 0;

  // Completes the websocket upgrade of `request` (read with `read_request`).
  virtual bool accept_websocket(const HttpRequest& request) = 0;
  // The next message; none once the peer closed (see `close_code`) or left.
  virtual std::optional<WsMessage> ws_read() = 0;
  virtual bool ws_write(std::string_view payload, bool text = true) = 0;
  virtual bool ws_close(std::uint16_t code, std::string_view reason) = 0;
  // The code of the peer's close frame, once `ws_read` met it.
  virtual std::optional<std::uint16_t> close_code() const = 0;
};

class LoopbackServer {
 public:
  using Script = std::function<void(LoopbackConnection&)>;

  // Plain TCP.
  explicit LoopbackServer(Script script);
  // TLS with `identity`; a connection whose TLS handshake fails never reaches the script.
  LoopbackServer(const ServerIdentity& identity, Script script);
  // The same, with the server's TLS context then changed by `setup` (versions, suites, groups).
  using TlsSetup = std::function<void(ssl_ctx_st*)>;
  LoopbackServer(const ServerIdentity& identity, const TlsSetup& setup, Script script);
  // Stops: unblocks every connection, waits for the scripts to end.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "<scheme>://<host>:<port><path>".
  std::string url(std::string_view scheme, std::string_view host = "127.0.0.1",
                  std::string_view path = "/ws") const;

  std::size_t accepted() const;
  std::size_t tls_failures() const;
  // Waits (in real time, bounded) until `n` connections were accepted.
  bool wait_accepted(std::size_t n, int real_limit_ms = 10000) const;
  // Waits until `n` scripts have returned.
  bool wait_scripts_done(std::size_t n, int real_limit_ms = 10000) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t unused_loopback_port();

// The Sec-WebSocket-Accept value that answers a Sec-WebSocket-Key.
std::string websocket_accept(std::string_view sec_websocket_key);

// "HTTP/1.1 <status> <reason>" with Content-Length, Connection: close and `body`.
std::string http_answer(unsigned status, std::string_view reason, std::string_view body);

}  // namespace quorel::testing
