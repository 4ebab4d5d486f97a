/*
 * Runs a blocking TCP or TLS server on the loopback address and plays a caller-supplied script on
 * each connection it keeps. The constructors bind and listen before starting the accept thread, so
 * clients can connect as soon as they return. The accept loop stores the socket and starts a
 * thread that does any TLS handshake, wraps the stream in a Connection and calls the script. One
 * mutex guards the counters, the stop flag and the lists, and one condition variable announces
 * changes. The destructor sets the flag, shuts the sockets down and joins the threads.
 */
#include "quorel/testing/loopback_server.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Works over a plain or a TLS stream alike. The stream is borrowed, so it has to outlive this
// object; serve declares it first for that reason.
template <class Stream>
class Connection final : public LoopbackConnection {
 public:
  Connection(Stream& stream, std::function<void()> wait_for_stop)
      : stream_(stream), wait_for_stop_(std::move(wait_for_stop)) {}

  std::optional<HttpRequest> read_request() override {
    HttpRequest req;
    error_code ec;
    beast::http::read(stream_, buffer_, req, ec);
    if (ec) return std::nullopt;
    return req;
  }

  // Zero stands for end of stream, for an error and for an empty span alike.
  std::size_t read_some(std::span<char> into) override {
    error_code ec;
    const std::size_t n = stream_.read_some(asio::buffer(into.data(), into.size()), ec);
    return ec ? 0 : n;
  }

  bool write_raw(std::string_view bytes) override {
    error_code ec;
    // asio::write repeats until the whole buffer is sent or an error occurs, so true means no
    // partial write.
    asio::write(stream_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Keeps the connection open and silent until the server's destructor sets the stop flag.
  void hold() override { wait_for_stop_(); }

  // The upgrade request must already have been read with read_request, because accept is given it
  // instead of reading one itself.
  bool accept_websocket(const HttpRequest& request) override {
    ws_.emplace(stream_);
    error_code ec;
    ws_->accept(request, ec);
    return !ec;
  }

  std::optional<WsMessage> ws_read() override {
    if (!ws_) return std::nullopt;
    beast::flat_buffer buffer;
    error_code ec;
    ws_->read(buffer, ec);
    if (ec) {
      // Only a close frame from the peer yields this error. A dropped connection leaves
      // close_code_ empty, which lets a test tell the two apart.
      if (ec == websocket::error::closed)
        close_code_ = static_cast<std::uint16_t>(ws_->reason().code);
      return std::nullopt;
    }
    return WsMessage{beast::buffers_to_string(buffer.data()), ws_->got_text()};
  }

  bool ws_write(std::string_view payload, bool text) override {
    if (!ws_) return false;
    // The stream remembers this setting between messages, so it is set anew for every write.
    ws_->text(text);
    error_code ec;
    ws_->write(asio::buffer(payload.data(), payload.size()), ec);
    return !ec;
  }

  bool ws_close(std::uint16_t code, std::string_view reason) override {
    if (!ws_) return false;
    error_code ec;
    websocket::close_reason cr(code);
    // A control frame carries at most 125 bytes, two of them the code, which leaves 123 for the
    // reason.
    cr.reason = std::string(reason);
    // Blocks until the peer's close frame arrives or the connection fails; close_code_ is not
    // updated here.
    ws_->close(cr, ec);
    return !ec;
  }

  std::optional<std::uint16_t> close_code() const override { return close_code_; }

 private:
  Stream& stream_;
  std::function<void()> wait_for_stop_;
  // A read may fetch bytes beyond the end of one request; they stay here for the next
  // read_request.
  beast::flat_buffer buffer_;
  // Empty until accept_websocket; the other websocket calls report failure while it is.
  std::optional<websocket::stream<Stream&>> ws_;
  std::optional<std::uint16_t> close_code_;
};

}  // namespace

struct LoopbackServer::Impl {
  explicit Impl(Script s) : script(std::move(s)), acceptor(io) {}

  Script script;
  asio::io_context io;  // never run: every call here is a blocking one
  tcp::acceptor acceptor;
  // Set before the accept thread starts and left in place afterwards, so connection threads read
  // it without the mutex.
  std::optional<asio::ssl::context> tls;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::size_t accepted = 0;
  std::size_t tls_failures = 0;
  std::size_t scripts_done = 0;
  // A list, because serve keeps a reference to its element while later connections are appended.
  std::list<tcp::socket> sockets;  // every accepted connection, until the server stops
  // A duplicate of each connection's descriptor, to wake its blocking calls at the stop: the
  // socket objects themselves belong to their scripts, whose websocket may close them meanwhile.
  std::vector<int> wake_fds;
  std::thread acceptor_thread;
  std::vector<std::thread> connection_threads;

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      error_code ec;
      acceptor.accept(socket, ec);
      // Taken only after accept returns, so a blocked accept never holds up the counters or the
      // destructor.
      std::lock_guard lock(mutex);
      // Checked before the error, since the stop itself makes accept fail. A connection that
      // arrives just then is closed unserved as its local socket goes out of scope.
      if (stopping) return;
      if (ec) continue;
      ++accepted;
      tcp::socket& kept = sockets.emplace_back(std::move(socket));
      if (const int fd = ::dup(kept.native_handle()); fd >= 0) wake_fds.push_back(fd);
      connection_threads.emplace_back([this, &kept] { serve(kept); });
      changed.notify_all();
    }
  }

  void serve(tcp::socket& socket) {
    auto wait_for_stop = [this] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopping; });
    };
    try {
      if (tls) {
        asio::ssl::stream<tcp::socket&> stream(socket, *tls);
        error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) {
          std::lock_guard lock(mutex);
          ++tls_failures;
        } else {
          Connection<asio::ssl::stream<tcp::socket&>> c(stream, wait_for_stop);
          script(c);
        }
      } else {
        Connection<tcp::socket> c(socket, wait_for_stop);
        script(c);
      }
    } catch (...) {
      // A script that throws only ends its own connection.
    }
    error_code ignored;
    // The socket object and its duplicated descriptor stay open until the server is destroyed, so
    // this shutdown is what shows the peer the end of the stream.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    std::lock_guard lock(mutex);
    // Failed handshakes and throwing scripts count too, so this is the number of finished
    // connections.
    ++scripts_done;
    changed.notify_all();
  }

  // Waits in real time until the chosen counter is at least n, and returns false if the limit
  // passes first. With n = 0 it succeeds at once.
  bool wait_for(std::size_t n, const std::size_t Impl::*field, int real_limit_ms) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(real_limit_ms),
                            [&] { return this->*field >= n; });
  }
};

namespace {

std::uint16_t listen(LoopbackServer::Impl& impl) {
  // Port 0 lets the system pick a free port, which is read back from the bound socket below.
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl.acceptor.open(at.protocol());
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl.acceptor.bind(at);
  impl.acceptor.listen();
  return impl.acceptor.local_endpoint().port();
}

}  // namespace

LoopbackServer::LoopbackServer(Script script) : impl_(std::make_unique<Impl>(std::move(script))) {
  port_ = listen(*impl_);
  impl_->acceptor_thread = std::thread([this] { impl_->accept_loop(); });
}

LoopbackServer::LoopbackServer(const ServerIdentity& identity, Script script)
    : LoopbackServer(identity, TlsSetup(), std::move(script)) {}

LoopbackServer::LoopbackServer(const ServerIdentity& identity, const TlsSetup& setup,
                               Script script)
    : impl_(std::make_unique<Impl>(std::move(script))) {
  auto& ctx = impl_->tls.emplace(asio::ssl::context::tls_server);
  ctx.use_certificate_chain(asio::buffer(identity.cert_chain_pem));
  ctx.use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  // Received plaintext is cleared from OpenSSL's buffers, so tests that look for secrets in freed
  // memory find only the client's leftovers.
  SSL_CTX_set_options(ctx.native_handle(), SSL_OP_CLEANSE_PLAINTEXT);
  // Runs after the defaults above, so a test can override them, and before any connection can
  // arrive.
  if (setup) setup(ctx.native_handle());
  port_ = listen(*impl_);
  impl_->acceptor_thread = std::thread([this] { impl_->accept_loop(); });
}

// Waits for every script to return, so a script must not block on anything that neither the socket
// shutdown nor the stop flag ends.
LoopbackServer::~LoopbackServer() {
  {
    // accept_loop adds connections only under this mutex and with the flag unset, so none can slip
    // in between setting the flag and the shutdowns.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Shutting the sockets down wakes every blocking call on them; the listening socket's
    // shutdown wakes the accept.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (const int fd : impl_->wake_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  // Joined first: this thread is the only one that appends to connection_threads, so the loop
  // below sees the final list.
  impl_->acceptor_thread.join();
  for (auto& t : impl_->connection_threads) t.join();
  for (const int fd : impl_->wake_fds) ::close(fd);
}

// The path is appended as it is and has to bring its own leading slash.
std::string LoopbackServer::url(std::string_view scheme, std::string_view host,
                                std::string_view path) const {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_) +
         std::string(path);
}

std::size_t LoopbackServer::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::size_t LoopbackServer::tls_failures() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tls_failures;
}

bool LoopbackServer::wait_accepted(std::size_t n, int real_limit_ms) const {
  return impl_->wait_for(n, &Impl::accepted, real_limit_ms);
}

bool LoopbackServer::wait_scripts_done(std::size_t n, int real_limit_ms) const {
  return impl_->wait_for(n, &Impl::scripts_done, real_limit_ms);
}

// The acceptor closes on return, so the port has no listener unless something binds it afterwards.
std::uint16_t unused_loopback_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::string websocket_accept(std::string_view sec_websocket_key) {
  const std::string input = std::string(sec_websocket_key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // Base64 turns the 20-byte digest into 4 * 7 = 28 characters; the extra byte holds the
  // terminating NUL, which len leaves out.
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int len = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
}

// Content-Length counts the body's bytes, so "hello" gives 5. Neither the reason nor the body is
// escaped or checked.
std::string http_answer(unsigned status, std::string_view reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

}  // namespace quorel::testing
