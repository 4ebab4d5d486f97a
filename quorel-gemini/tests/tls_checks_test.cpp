// The TLS clients against bad servers on the loopback: each refused at the handshake, classified
// Offline by the websocket and `network` (logged as "tls") through the HTTP agent; the right
// certificate accepted over TLS 1.3 and over TLS 1.2 by both. For the servers that offer only what
// the clients do not take, a client that does take it handshakes with the same server, so the
// refusal is the client's.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "quorel/gemini/catalog_download.hpp"
#include "quorel/gemini/transport.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/loopback_server.hpp"

namespace quorel::gemini {
namespace {

using testing::LoopbackConnection;
using testing::LoopbackServer;
using ServerSetup = LoopbackServer::TlsSetup;
using namespace base::literals;

// One connect of the websocket transport, trusting `root`, run to its end on this thread; a
// socket it opens is released again.
std::expected<void, ServiceFailure> connect_once(const std::string& url,
                                                 const std::vector<std::uint8_t>& root) {
  boost::asio::io_context io;
  auto timers = std::make_shared<ClockTimers>(std::make_shared<testing::FakeClock>());
  const WebsocketTransport transport(timers, TlsSettings::build(*tls_provider(), {{root}}));
  std::optional<ConnectResult> result;
  auto pending = transport.connect_websocket(io.get_executor(), url,
                                             base::SecretBytes::from_text("AIzaTlsCheck"), 10_s,
                                             [&](ConnectResult r) { result = std::move(r); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!result && std::chrono::steady_clock::now() < give_up) {
    if (io.stopped()) io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
  pending.reset();
  if (!result) return std::unexpected(ServiceFailure::Local);
  if (!*result) return std::unexpected(result->error());
  return {};
}

// A plain OpenSSL client with `setup` on its context and no verification: can anything complete
// a handshake with the server?
bool permissive_client_handshakes(std::uint16_t port, const ServerSetup& setup) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);
  setup(ctx.native_handle());
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, ctx);
  boost::system::error_code ec;
  stream.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
  return !ec;
}

ServerSetup only_version(int version, const char* cipher_list = nullptr) {
  return [=](SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    if (cipher_list != nullptr) SSL_CTX_set_cipher_list(ctx, cipher_list);
  };
}

ServerSetup with(int version, const char* tls13_suites, const char* tls12_suites,
                 const char* groups) {
  return [=](SSL_CTX* ctx) {
    only_version(version)(ctx);
    if (tls13_suites != nullptr) SSL_CTX_set_ciphersuites(ctx, tls13_suites);
    if (tls12_suites != nullptr) SSL_CTX_set_cipher_list(ctx, tls12_suites);
    if (groups != nullptr) SSL_CTX_set1_groups_list(ctx, groups);
  };
}

// One download through an HTTP agent that trusts `root`.
std::expected<std::string, core::ErrorCode> download_once(const std::string& url,
                                                          const std::vector<std::uint8_t>& root) {
  auto timers = std::make_shared<ClockTimers>(std::make_shared<testing::FakeClock>());
  const CatalogRequest request{
      url, "languages",
      build_http_agent(5_s, {timers, TlsSettings::build(*tls_provider(), {{root}})})};
  return download_catalog(request);
}

struct BadServer {
  const char* what;
  testing::ServerIdentity identity;
  ServerSetup setup = nullptr;
  ServerSetup client = nullptr;  // for the permissive client, when not the server's own
};

std::vector<BadServer> bad_servers(const testing::TestCa& ca, const testing::TestCa& stranger) {
  const auto localhost = ca.issue_localhost();
  return {
      {"a certificate for another name", ca.issue_server({"service.example"}, {}), nullptr},
      {"an expired certificate",
       ca.issue_server({"localhost"}, {"127.0.0.1"}, {-2 * 86400, -86400}), nullptr},
      {"a certificate not valid yet", ca.issue_server({"localhost"}, {}, {86400, 2 * 86400}),
       nullptr},
      {"a certificate from an untrusted root", stranger.issue_localhost(), nullptr},
      // TLS 1.1 needs the lowest security level in OpenSSL 3 (its signatures use SHA-1).
      {"only TLS 1.1", localhost, only_version(TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0")},
      {"only a TLS 1.3 suite outside the list", localhost,
       with(TLS1_3_VERSION, "TLS_AES_128_CCM_SHA256", nullptr, nullptr)},
      {"only TLS 1.2 suites outside the list", localhost,
       with(TLS1_2_VERSION, nullptr, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA", nullptr)},
      {"only a group outside the list, TLS 1.3", localhost,
       with(TLS1_3_VERSION, nullptr, nullptr, "P-521:ffdhe2048")},
      // In TLS 1.2 the client's groups also name the curves it takes certificates on.
      {"only a group outside the list, TLS 1.2", localhost,
       with(TLS1_2_VERSION, nullptr, nullptr, "P-521"),
       with(TLS1_2_VERSION, nullptr, nullptr, "P-521:P-256")},
  };
}

TEST(TlsChecks, BadServersAreRefusedByTheWebsocketAndTheHttpAgent) {
  testing::TestCa ca;
  testing::TestCa stranger("Not Trusted Root");
  for (const BadServer& bad : bad_servers(ca, stranger)) {
    SCOPED_TRACE(bad.what);
    LoopbackServer server(bad.identity, bad.setup, [](LoopbackConnection&) {});
    testing::CapturedLog log;
    const auto result = connect_once(server.url("wss", "localhost"), ca.root_der());
    ASSERT_FALSE(result.has_value()) << "connected";
    EXPECT_EQ(result.error(), ServiceFailure::Offline);
    EXPECT_EQ(log.count("gemini: connection refused or failed (Offline)"), 1u);
    log.clear();
    EXPECT_EQ(download_once(server.url("https", "localhost", "/languages.json"), ca.root_der()),
              std::unexpected(core::ErrorCode::Network));
    EXPECT_EQ(log.lines(), (std::vector<testing::LogLine>{{base::log::Level::Info,
                                                           "quorel_gemini::catalog_download",
                                                           "languages: download failed (tls)"}}));
    EXPECT_TRUE(server.wait_scripts_done(2));
    EXPECT_EQ(server.tls_failures(), 2u) << "refused elsewhere than in the handshake";
    if (bad.setup) {
      EXPECT_TRUE(permissive_client_handshakes(server.port(), bad.client ? bad.client : bad.setup))
          << "the server itself cannot complete a handshake";
    }
  }
}

TEST(TlsChecks, TheRightCertificateIsAcceptedOverTls13AndTls12) {
  testing::TestCa ca;
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2");
    LoopbackServer server(ca.issue_localhost(), only_version(version), [](LoopbackConnection& c) {
      const auto request = c.read_request();
      if (!request) return;
      if (!boost::beast::websocket::is_upgrade(*request)) {
        c.write_raw(testing::http_answer(200, "OK", R"({"schema":1})"));
      } else if (c.accept_websocket(*request)) {
        c.ws_read();
      }
    });
    for (const char* host : {"localhost", "127.0.0.1"}) {
      SCOPED_TRACE(host);
      const auto result = connect_once(server.url("wss", host), ca.root_der());
      EXPECT_TRUE(result.has_value()) << static_cast<int>(result.error());
      EXPECT_EQ(download_once(server.url("https", host, "/languages.json"), ca.root_der()),
                R"({"schema":1})");
    }
    EXPECT_EQ(server.tls_failures(), 0u);
  }
}

}  // namespace
}  // namespace quorel::gemini
