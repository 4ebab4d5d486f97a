/*
 * Drives the websocket transport's connect against loopback servers and checks its outcome, its
 * log lines and whether the key is left in freed memory. The fixture runs an io_context on a
 * second thread, posts work on the transport to one strand and gets the outcome back through a
 * oneshot, so a test body reads as a plain sequence: start, perhaps move the fake clock, then
 * result or failure. Waits for an outcome are bounded in real time, while the connect's own
 * deadline passes only when a test advances the fake clock. The tests that need no server check
 * the TLS settings, the compiled-in roots, the classification of connect errors and the key's
 * header text.
 */
#include "quorel/gemini/transport.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "quorel/base/channel.hpp"
#include "quorel/gemini/root_authorities.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/freed_memory_scan.hpp"
#include "quorel/testing/gemini_frames.hpp"
#include "quorel/testing/loopback_server.hpp"

namespace quorel::gemini {
namespace {

using base::SecretBytes;
using testing::LoopbackConnection;
using testing::LoopbackServer;
using F = ServiceFailure;
using namespace base::literals;

// Also the text the freed-memory scans search for, so a test that scans must connect with this
// same key.
constexpr std::string_view kKey = "AIzaTestKey-0123456789abcdefghijklmnop";
// Ends at the open bracket: the user appends the failure's name and the closing bracket to get the
// whole log line.
constexpr std::string_view kRefusedOrFailed = "gemini: connection refused or failed (";

// One io_context on a thread of its own, the connect's strand, timers on a fake clock and a
// transport that also trusts the test root.
class Transport : public ::testing::Test {
 public:
  Transport()
      : work_(boost::asio::make_work_guard(io_)),
        strand_(boost::asio::make_strand(io_)),
        clock_(std::make_shared<testing::FakeClock>()),
        timers_(std::make_shared<ClockTimers>(clock_)),
        transport_(timers_, TlsSettings::build(*tls_provider(), {{ca_.root_der()}})) {
    // Started last, when the members the handlers use exist. The work guard keeps run() from
    // returning while nothing is queued, so a test can pause between posts.
    runner_ = std::thread([this] { io_.run(); });
  }
  // The order matters. The pending connect is released on its strand while the thread still serves
  // it; after the guard is gone run() may return, and a post would then wait for ever. The join
  // comes before the members are destroyed, since handlers use them and a joinable std::thread
  // must not be destroyed.
  ~Transport() override {
    run_on_strand([this] { pending_.reset(); });
    timers_.reset();
    work_.reset();
    runner_.join();
  }

  // Starts a connect; the result arrives with `result`.
  void start(std::string_view url, std::string_view key = kKey) {
    // A fresh channel for each connect: replacing the receiver drops the one before, so an outcome
    // nobody collected cannot be taken for the new one.
    auto [tx, rx] = base::oneshot<ConnectResult>();
    result_ = std::move(rx);
    // The callback is passed on as an lvalue and so is copied; the shared pointer lets the copies
    // share one sender. When the last copy goes without a call, the receiver sees a disconnect,
    // which the release test relies on.
    auto done = [tx = std::make_shared<base::ReplySender<ConnectResult>>(std::move(tx))](
                    ConnectResult r) { tx->send(std::move(r)); };
    std::string url_copy(url);
    auto key_bytes = SecretBytes::from_text(key);
    // Capturing the locals by reference, and moving the key out of one, is sound because this call
    // does not return before the lambda has run. Assigning the new connect also releases the
    // previous one, on the strand.
    run_on_strand([&] {
      pending_ = transport_.connect_websocket(strand_, url_copy, std::move(key_bytes), 10_s, done);
    });
  }

  // Waits (in real time, bounded) for the connect's outcome.
  ConnectResult result() {
    // Bounded by the system clock, because the fake one stands still unless a test moves it: a
    // stuck connect fails the test after 20 seconds instead of hanging it.
    auto r = result_.recv_until(*base::system_clock(), base::system_clock()->elapsed() + 20_s);
    EXPECT_TRUE(r.has_value()) << "no connect result";
    if (!r) return std::unexpected(F::Local);
    return std::move(*r);
  }
  // Local doubles as the answer for "connected" and for "no result". No test here expects it, so
  // the caller's comparison fails too in both cases.
  F failure() {
    auto r = result();
    EXPECT_FALSE(r.has_value()) << "connected";
    return r ? F::Local : r.error();
  }

  // Runs `fn` on the strand and blocks until it is done, which makes references to the caller's
  // locals valid inside it. Never call it from a handler on the strand: it would wait for a turn
  // that cannot come while it blocks.
  template <class Fn>
  void run_on_strand(Fn fn) {
    auto [tx, rx] = base::oneshot<bool>();
    boost::asio::post(strand_, [&, tx = std::move(tx)]() mutable {
      fn();
      tx.send(true);
    });
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(rx.recv());
  }

  // Declaration order is part of the setup: the guard and the strand are built from the
  // io_context, and the transport from the timers and the test root. Destruction runs backwards,
  // so the io_context outlives what is bound to it.
  testing::TestCa ca_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::shared_ptr<testing::FakeClock> clock_;
  std::shared_ptr<ClockTimers> timers_;
  WebsocketTransport transport_;
  std::thread runner_;
  // Owns the connect under way; resetting it gives the connect up, so it is set and reset on the
  // strand only.
  std::unique_ptr<PendingConnect> pending_;
  base::ReplyReceiver<ConnectResult> result_;
};

// A websocket peer that records the upgrade request and echoes one message.
struct EchoPeer {
  // Guards `request`, which the server's script writes and the test body reads.
  std::mutex mutex;
  std::optional<testing::HttpRequest> request;

  // The script keeps a pointer to this peer, so the peer must be declared before the servers that
  // run it and outlive them.
  LoopbackServer::Script script() {
    return [this](LoopbackConnection& c) {
      auto req = c.read_request();
      if (!req) return;
      {
        std::lock_guard lock(mutex);
        // Each upgrade overwrites the last one, so a test must look at the request before it
        // starts the next connect.
        request = *req;
      }
      if (!c.accept_websocket(*req)) return;
      if (auto m = c.ws_read()) c.ws_write(m->payload, m->text);
      c.ws_read();  // until the client's close
    };
  }
};

// Writes, reads the echo and closes, all on the strand.
void exchange_hello(Transport& t, LiveSocket& socket) {
  // A chain in which each step starts from the handler of the one before: write, read, close, read
  // again. An error in the write or the first read drops the reply, so the wait at the end gets no
  // "hello" and fails. The caller must keep the socket alive until this returns, as the handlers
  // hold only a reference.
  auto [tx, rx] = base::oneshot<std::string>();
  auto reply = std::make_shared<base::ReplySender<std::string>>(std::move(tx));
  t.run_on_strand([&] {
    socket.async_write_text("hello", [&socket, reply](boost::system::error_code ec) {
      if (ec) return;
      socket.async_read([&socket, reply](boost::system::error_code ec, LiveSocket::Message m) {
        if (ec) return;
        // The echoed message is copied into the handlers, because the last read delivers a message
        // of its own. Errors are ignored from here on: the echo has already arrived, and the last
        // read is expected to end with the close.
        socket.async_send_close(1000, [&socket, reply, m](boost::system::error_code) {
          // Until the peer's close.
          socket.async_read([reply, m](boost::system::error_code, LiveSocket::Message) {
            reply->send(m.payload);
          });
        });
      });
    });
  });
  EXPECT_EQ(rx.recv_until(*base::system_clock(), base::system_clock()->elapsed() + 20_s), "hello");
}

TEST_F(Transport, ConnectsAndSendsTheKeyHeader) {
  EchoPeer peer;
  LoopbackServer tls(ca_.issue_localhost(), peer.script());
  LoopbackServer plain(peer.script());
  struct Case {
    LoopbackServer& server;
    std::string_view scheme;
    std::string_view host;
    std::string_view key;
  };
  // The two TLS cases reach the server by name and by address, so the certificate has to match
  // both. The plain ones carry the edge cases of the key: empty, and with a tab, the one control
  // character a key may hold.
  const Case cases[] = {
      {tls, "wss", "localhost", kKey},
      {tls, "wss", "127.0.0.1", kKey},
      {plain, "ws", "127.0.0.1", ""},  // an empty key goes out as an empty header
      {plain, "ws", "localhost", "a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + "://" + std::string(c.host));
    start(c.server.url(c.scheme, c.host, "/ws/live.Service?ignored=1"), c.key);
    auto socket = result();
    ASSERT_TRUE(socket.has_value());
    exchange_hello(*this, **socket);
    // Empties the pointer inside the result, so the socket itself is destroyed on the strand
    // rather than on the test's thread.
    run_on_strand([&] { socket->reset(); });

    std::lock_guard lock(peer.mutex);
    ASSERT_TRUE(peer.request);
    EXPECT_EQ(peer.request->target(), "/ws/live.Service?ignored=1");
    const auto key = peer.request->find("x-goog-api-key");
    ASSERT_NE(key, peer.request->end());
    EXPECT_EQ(key->value(), c.key);
    // The Host header names the port as well: for localhost on port 40123 it must read
    // "localhost:40123".
    EXPECT_EQ(peer.request->at(boost::beast::http::field::host),
              std::string(c.host) + ":" + std::to_string(c.server.port()));
  }
}

// Completes the upgrade by hand, then holds the connection: the server's side leaves no copy of
// the key in freed memory.
LoopbackServer::Script upgrade_by_hand_then_hold() {
  return [](LoopbackConnection& c) {
    if (testing::upgrade_by_hand(c)) c.hold();
  };
}

TEST_F(Transport, NoCopyOfTheKeyIsLeftInFreedMemory) {
  for (std::string_view scheme : {"ws", "wss"}) {
    SCOPED_TRACE(scheme);
    // Optional, because the TLS and the plain server come from different constructors; it is
    // declared outside the scan's block and so outlives the scan.
    std::optional<LoopbackServer> server;
    if (scheme == "wss") {
      server.emplace(ca_.issue_localhost(), upgrade_by_hand_then_hold());
    } else {
      server.emplace(upgrade_by_hand_then_hold());
    }
    {
      // Begins before the connect, so that buffers freed while connecting are looked at too.
      testing::FreedMemoryScan scan(kKey);
      start(server->url(scheme, "localhost"));
      auto socket = result();
      ASSERT_TRUE(socket.has_value());
      // The socket and the pending connect are destroyed before the counts are read; a key in a
      // buffer they still held would otherwise go unseen.
      run_on_strand([&] {
        socket->reset();
        pending_.reset();
      });
      // Shows that the scan saw memory being freed at all; without it, zero hits would prove
      // nothing.
      EXPECT_GE(scan.blocks_freed(), 1u);
      EXPECT_EQ(scan.hits(), 0u);
    }
  }
  // Refused before any traffic, valid or not.
  for (std::string key : {std::string(kKey), std::string(kKey) + "\n"}) {
    // The loop's own plain copy of the key is declared outside the scan and freed only after the
    // hits are read, so it does not count. Both keys end as Protocol, since the address without a
    // host is refused before the key is looked at.
    testing::FreedMemoryScan scan(kKey);
    start("wss:///no-host", key);
    EXPECT_EQ(failure(), F::Protocol);
    run_on_strand([&] { pending_.reset(); });
    EXPECT_EQ(scan.hits(), 0u);
  }
}

// A connect given up after its upgrade request went out but before the end of that write was
// handled: the library's copy of the request still leaves no key behind. The connect runs on an
// executor driven here one handler at a time, so the moment is chosen exactly.
TEST(TransportKey, AConnectGivenUpWhileItsRequestIsOnItsWayLeavesNoKeyInFreedMemory) {
  boost::asio::io_context io;
  auto clock = std::make_shared<testing::FakeClock>();
  // Built without TLS settings, as this test connects over plain ws only.
  WebsocketTransport transport(std::make_shared<ClockTimers>(clock));
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  LoopbackServer server([&](LoopbackConnection& c) {
    std::array<char, 64> some{};
    // A first piece of the request is enough to show that it has left the client; the connection
    // is then held without an answer, so the upgrade cannot complete.
    if (c.read_some(some) > 0) {
      std::lock_guard lock(mutex);
      arrived = true;
      changed.notify_all();
    }
    c.hold();
  });
  testing::FreedMemoryScan scan(kKey);
  bool called = false;
  auto pending = transport.connect_websocket(io.get_executor(), server.url("ws", "localhost"),
                                             SecretBytes::from_text(kKey), 10_s,
                                             [&](ConnectResult) { called = true; });
  for (int i = 0; i < 20 && !arrived; ++i) {
    // Exactly one handler runs in each round. A return of 0 would mean that the connect ran out of
    // work before its request reached the server.
    ASSERT_EQ(io.run_one(), 1u);
    // The handler that wrote the request sent it at once; the end of its write is queued.
    std::unique_lock lock(mutex);
    // For handlers that come before the write, such as the one that ends the TCP connect, this
    // wait simply runs out and the next round goes on. If the third handler writes the request,
    // the first two rounds cost 200 milliseconds each and the third ends as soon as bytes arrive.
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return arrived; });
  }
  ASSERT_TRUE(arrived);
  // No post is needed here: this thread is the only one that runs the io_context, so no handler
  // can be running at the same time.
  pending.reset();  // given up, on the connect's executor
  // Returns once no work is left, so the buffers of the abandoned write are released before the
  // hits are counted. The callback must stay uncalled through it.
  io.run();         // what was under way ends
  EXPECT_FALSE(called);
  EXPECT_EQ(scan.hits(), 0u);
}

TEST_F(Transport, AddressAndKeyRefusedBeforeAnyTraffic) {
  LoopbackServer server([](LoopbackConnection&) {});
  struct Case {
    std::string url;
    std::string key;
    F want;
    bool logged;
  };
  const Case cases[] = {
      {server.url("ws"), "bad\nkey", F::KeyRejected, false},
      {server.url("ws"), "caf\xC3\xA9", F::KeyRejected, false},
      {server.url("ws"), std::string(70'000, 'a'), F::KeyRejected, false},  // no header holds it
      {"wss:///path", "bad\nkey", F::Protocol, false},  // the address is told first
      {"wss://:443/path", std::string(kKey), F::Protocol, false},
      {"not a url", std::string(kKey), F::Protocol, false},
      {"", std::string(kKey), F::Protocol, false},
      {"wss://host:99999/", std::string(kKey), F::Protocol, false},
      // Another scheme is refused by the connect itself, so a bad key still comes first.
      {"http://127.0.0.1/ws", "bad\nkey", F::KeyRejected, false},
      {"http://127.0.0.1/ws", std::string(kKey), F::Protocol, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::CapturedLog log;
    start(c.url, c.key);
    EXPECT_EQ(failure(), c.want);
    // Only a refusal by the connect itself is logged; a malformed address or a bad key is reported
    // through the result alone.
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(log.count("gemini: connection refused or failed (Protocol)"), 1u);
    }
  }
  // Read once after the loop, so it covers every case above that names this server.
  EXPECT_EQ(server.accepted(), 0u);
}

// A refused port means that the host was reached but nothing listens there, hence
// ServiceUnavailable and not Offline.
TEST_F(Transport, RefusedPortIsServiceUnavailable) {
  testing::CapturedLog log;
  const std::uint16_t port = testing::unused_loopback_port();
  start("wss://127.0.0.1:" + std::to_string(port) + "/ws");
  EXPECT_EQ(failure(), F::ServiceUnavailable);
  // Comparing the whole list also proves that there is exactly one line, with this level and
  // target.
  EXPECT_EQ(log.lines(),
            (std::vector<testing::LogLine>{{base::log::Level::Warn, "quorel_gemini::transport",
                                            "gemini: connection refused or failed "
                                            "(ServiceUnavailable)"}}));
}

TEST_F(Transport, UnknownHostIsOffline) {
  testing::CapturedLog log;
  // A reserved name that no resolver knows. Should a resolver not answer, the connect's own
  // deadline still ends it as Offline.
  start("wss://quorel-loopback-test.invalid/ws");
  auto r = result_.recv_until(*base::system_clock(), base::system_clock()->elapsed() + 5_s);
  if (!r) {
    // The clock may move only once the connect's timer waits on it. Advanced earlier, the 10
    // seconds would be gone before the deadline was set, and it would never be reached.
    ASSERT_TRUE(clock_->wait_for_waiters(1));
    clock_->advance(10_s);
    r = result_.recv_until(*base::system_clock(), base::system_clock()->elapsed() + 20_s);
  }
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(), F::Offline);
  // Only the prefix is compared, since the line says "refused or failed" after a failed lookup but
  // "timed out" after the deadline.
  EXPECT_EQ(log.count_prefix("gemini: connection"), 1u);
}

TEST_F(Transport, UntrustedCertificateIsOffline) {
  testing::TestCa stranger("Not Trusted Root");
  LoopbackServer server(stranger.issue_localhost(), [](LoopbackConnection&) {});
  testing::CapturedLog log;
  start(server.url("wss", "localhost"));
  EXPECT_EQ(failure(), F::Offline);
  EXPECT_EQ(log.count("gemini: connection refused or failed (Offline)"), 1u);
  // The client can have its result before the server has finished with the connection, so the
  // server's count is read only after this wait.
  EXPECT_TRUE(server.wait_scripts_done(1));
  EXPECT_EQ(server.tls_failures(), 1u);
}

// The certificate comes from the trusted test root and only its name is wrong, so it is the check
// of the host name that refuses it.
TEST_F(Transport, CertificateForAnotherNameIsOffline) {
  LoopbackServer server(ca_.issue_server({"service.example"}, {}), [](LoopbackConnection&) {});
  start(server.url("wss", "localhost"));
  EXPECT_EQ(failure(), F::Offline);
}

TEST_F(Transport, SilentServerIsOfflineAtTheDeadline) {
  // Held in the TLS handshake (a plain TCP peer that never speaks) and in the upgrade.
  LoopbackServer silent([](LoopbackConnection& c) { c.hold(); });
  for (std::string_view scheme : {"wss", "ws"}) {
    SCOPED_TRACE(scheme);
    testing::CapturedLog log;
    // One server serves both rounds, so the wait is for one connection more than before: the first
    // with wss, the second with ws.
    const std::size_t before = silent.accepted();
    start(silent.url(scheme));
    ASSERT_TRUE(silent.wait_accepted(before + 1));
    ASSERT_TRUE(clock_->wait_for_waiters(1));
    clock_->advance(10_s);
    EXPECT_EQ(failure(), F::Offline);
    // A deadline has its own text, and no "refused or failed" line may come with it.
    EXPECT_EQ(log.lines(),
              (std::vector<testing::LogLine>{{base::log::Level::Warn, "quorel_gemini::transport",
                                              "gemini: connection timed out"}}));
  }
}

TEST_F(Transport, RefusedUpgradeIsClassifiedOnItsAnswer) {
  struct Case {
    unsigned status;
    std::string reason;
    std::string body;
    F want;
  };
  // The status alone does not decide: the two 403 answers differ only in their body, and so do the
  // two 400 ones. "API KEY" in capitals still counts as a rejected key, and the stray bytes before
  // it do not hide it.
  const Case cases[] = {
      {403, "Forbidden", R"({"error":{"message":"API key not valid."}})", F::KeyRejected},
      {403, "Forbidden", "FREE_TIER_VERIFICATION_REQUIRED", F::VerificationRequired},
      {429, "Too Many Requests", "", F::Quota},
      {503, "Service Unavailable", "overloaded", F::ServiceUnavailable},
      {404, "Not Found", "", F::Protocol},
      // A body that is not UTF-8 is repaired, not refused.
      {400, "Bad Request", "\xFF\xFE API KEY invalid", F::KeyRejected},
      {400, "Bad Request", "\xFF bad", F::Configuration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Declared before the server, because its script holds a reference to this text.
    const std::string answer = testing::http_answer(c.status, c.reason, c.body);
    LoopbackServer server(ca_.issue_localhost(), [&](LoopbackConnection& conn) {
      if (conn.read_request()) conn.write_raw(answer);
    });
    testing::CapturedLog log;
    start(server.url("wss", "localhost"));
    EXPECT_EQ(failure(), c.want);
    // For the 503 case the line looked for is "gemini: connection refused or failed
    // (ServiceUnavailable)".
    EXPECT_EQ(log.count(std::string(kRefusedOrFailed) +
                        std::string(core::service_failure_name(c.want)) + ")"),
              1u);
  }
}

TEST_F(Transport, UpgradeAnswerThatIsNoWebsocketIsNetwork) {
  // 101 without the websocket headers, and a connection closed before any answer.
  const std::string bad_101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  LoopbackServer server([&](LoopbackConnection& c) {
    // Any other target, such as "/closed", falls through: the script ends without having written
    // an answer.
    if (auto req = c.read_request(); req && req->target() == "/bad-accept") c.write_raw(bad_101);
  });
  start(server.url("ws", "127.0.0.1", "/bad-accept"));
  EXPECT_EQ(failure(), F::Network);
  start(server.url("ws", "127.0.0.1", "/closed"));
  EXPECT_EQ(failure(), F::Network);
}

TEST_F(Transport, ReleasingThePendingConnectClosesItSilently) {
  LoopbackServer server([](LoopbackConnection& c) { c.hold(); });
  testing::CapturedLog log;
  start(server.url("wss"));
  ASSERT_TRUE(server.wait_accepted(1));
  run_on_strand([&] { pending_.reset(); });
  // The deadline would have passed by now: the handler never runs.
  ASSERT_TRUE(clock_->wait_for_waiters(1));
  clock_->advance(60_s);
  // An empty turn on the strand: when it returns, handlers queued there earlier have run, so a
  // late callback would show in the checks below.
  run_on_strand([] {});
  // Disconnected, unlike a merely empty channel, shows that the callback was destroyed without
  // being called.
  EXPECT_EQ(result_.try_recv().error(), base::RecvError::Disconnected);
  EXPECT_TRUE(log.lines().empty());
}

// The DER forms of the certificates in the "*.crt" files of `folder`.
std::set<std::vector<std::uint8_t>> certificates_in(const std::filesystem::path& folder) {
  std::set<std::vector<std::uint8_t>> out;
  std::error_code ec;
  // The error_code forms turn a folder that is missing or unreadable into an empty set instead of
  // an exception. The local folder need not exist; for the public one the test asserts that
  // something was found.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != ".crt") continue;
    BIO* in = BIO_new_file(it->path().c_str(), "r");
    if (in == nullptr) continue;
    // A file may hold several certificates one after another; the read returns null when there is
    // no further one.
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
      // A null pointer makes i2d_X509 allocate the buffer itself, which is why it is released with
      // OPENSSL_free below.
      unsigned char* der = nullptr;
      const int len = i2d_X509(cert, &der);
      if (len > 0) out.emplace(der, der + len);
      OPENSSL_free(der);
      X509_free(cert);
    }
    BIO_free(in);
  }
  return out;
}

TEST(TlsSettings, TheCompiledInRootsAreDebiansPublicSetAndNoLocalAddition) {
  const auto expected = certificates_in("/usr/share/ca-certificates/mozilla");
  // Without this, a machine that lacks the certificate package would show up only as a puzzling
  // difference between the sets.
  ASSERT_FALSE(expected.empty());
  std::set<std::vector<std::uint8_t>> compiled;
  for (const auto& root : public_root_authorities()) {
    compiled.emplace(root.der.begin(), root.der.end());
  }
  // The set drops duplicates, so a repeated root makes it smaller than the list: three entries
  // with one repeated leave two.
  EXPECT_EQ(compiled.size(), public_root_authorities().size()) << "no root twice";
  // Compared inside EXPECT_TRUE so that a mismatch prints the two counts and not the bytes of
  // every certificate.
  EXPECT_TRUE(compiled == expected)
      << compiled.size() << " compiled in, " << expected.size() << " in the public set";
  for (const auto& local : certificates_in("/usr/local/share/ca-certificates")) {
    EXPECT_FALSE(compiled.contains(local)) << "a root the machine's owner added";
  }
}

TEST(TlsSettings, ProviderAndRoots) {
  const auto provider = tls_provider();
  // A second call must return the very same provider, not an equal one; the live settings are held
  // to the same rule below.
  EXPECT_EQ(provider, tls_provider());
  EXPECT_EQ(provider->tls13_suites,
            "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256");
  EXPECT_EQ(provider->groups, "X25519:P-256:P-384");
  EXPECT_GT(public_root_authorities().size(), 50u);
  for (const auto& root : public_root_authorities()) EXPECT_FALSE(root.name.empty());
  ASSERT_NE(live_tls_settings(), nullptr);
  EXPECT_EQ(live_tls_settings(), live_tls_settings());

  // Each broken copy differs from the working provider in one field, so a null result can only
  // come from that field. It is copied afresh before the next change for the same reason.
  TlsProvider unusable = *provider;
  unusable.tls12_suites = "NO-SUCH-SUITE";
  EXPECT_EQ(TlsSettings::build(unusable), nullptr);
  unusable = *provider;
  unusable.groups = "no-such-group";
  EXPECT_EQ(TlsSettings::build(unusable), nullptr);
  const std::vector<std::uint8_t> not_a_certificate = {0x30, 0x03, 0x02, 0x01, 0x00};
  // An extra root that cannot be read fails the whole build; it is not skipped with the others
  // kept.
  EXPECT_EQ(TlsSettings::build(*provider, {{not_a_certificate}}), nullptr);
}

TEST(ConnectErrors, OwnKindsThenTheTable) {
  namespace ae = boost::asio::error;
  namespace ws = boost::beast::websocket;
  namespace http = boost::beast::http;
  using S = ConnectStage;
  const boost::system::error_code tls_failure(1, ae::get_ssl_category());
  struct Case {
    S stage;
    boost::system::error_code ec;
    F want;
  };
  // The stage matters as much as the code: an eof during the TLS handshake is Offline, but during
  // the upgrade it is Network. A reset or an aborted connection gives ServiceUnavailable, yet a
  // broken pipe gives Offline.
  const Case cases[] = {
      {S::Resolve, ae::host_not_found, F::Offline},
      {S::Resolve, ae::host_not_found_try_again, F::Offline},
      {S::TcpConnect, ae::connection_refused, F::ServiceUnavailable},
      {S::TcpConnect, ae::network_unreachable, F::Offline},
      {S::TcpConnect, ae::host_unreachable, F::Offline},
      {S::TcpConnect, ae::timed_out, F::Offline},
      {S::TlsHandshake, ae::connection_reset, F::ServiceUnavailable},
      {S::TlsHandshake, tls_failure, F::Offline},
      {S::TlsHandshake, boost::asio::ssl::error::stream_truncated, F::Offline},
      {S::TlsHandshake, ae::eof, F::Offline},
      {S::Upgrade, ae::connection_aborted, F::ServiceUnavailable},
      {S::Upgrade, ae::broken_pipe, F::Offline},
      {S::Upgrade, ae::eof, F::Network},
      {S::Upgrade, http::error::end_of_stream, F::Network},
      {S::Upgrade, http::error::bad_version, F::Network},
      {S::Upgrade, ws::error::bad_sec_accept, F::Network},
      {S::Upgrade, ws::error::no_upgrade_websocket, F::Network},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_connect_error(to_connect_error(c.stage, c.ec)), c.want)
        << static_cast<int>(c.stage) << " " << c.ec.message();
  }
  EXPECT_EQ(classify_connect_error({ConnectError::Url{}}), F::Protocol);
  // With an empty body the status alone decides.
  EXPECT_EQ(classify_connect_error({ConnectError::Refused{401, ""}}), F::KeyRejected);
  EXPECT_EQ(classify_connect_error({ConnectError::Refused{402, ""}}), F::BillingStopped);
}

TEST(HeaderKeyText, VisibleAsciiAndTab) {
  const auto ok = [](std::string_view s) {
    return is_header_key_text({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_TRUE(ok(""));
  // Space and "~" are the two ends of the printable ASCII range, so this pins both limits; 0x7F,
  // one past "~", is refused below.
  EXPECT_TRUE(ok("AIza-_ ~!\t"));
  EXPECT_FALSE(ok("a\nb"));
  EXPECT_FALSE(ok("a\rb"));
  // The length is given because a view made from the bare literal would stop at the NUL and test
  // just "a", which is accepted.
  EXPECT_FALSE(ok(std::string_view("a\0b", 3)));
  EXPECT_FALSE(ok("\x7f"));
  EXPECT_FALSE(ok("caf\xC3\xA9"));
  // The limit is inclusive: a key of exactly this many bytes passes and one byte more does not.
  EXPECT_TRUE(ok(std::string(kMaxHeaderKeyBytes, 'a')));
  EXPECT_FALSE(ok(std::string(kMaxHeaderKeyBytes + 1, 'a')));
}

}  // namespace
}  // namespace quorel::gemini
