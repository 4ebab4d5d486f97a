// The HTTP agent through its simplest caller, the catalog download, against loopback HTTPS peers
// with a test root; time limits on a fake clock.

#include "quorel/gemini/catalog_download.hpp"

#include <gtest/gtest.h>

#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/gate.hpp"
#include "quorel/testing/loopback_server.hpp"

namespace quorel::gemini {
namespace {

using core::ErrorCode;
using testing::LoopbackConnection;
using testing::LoopbackServer;
using namespace base::literals;
using boost::system::error_code;

constexpr std::string_view kTarget = "quorel_gemini::catalog_download";

// Each agent built from this fixture takes its time from the fake clock, so a time limit passes
// only when a test advances it. The order of the fields matters: tls_ needs the root of ca_, and
// timers_ needs clock_.
class CatalogDownload : public ::testing::Test {
 protected:
  // Builds a new agent for each call, so no test case inherits a connection or state from the one
  // before. The label becomes the prefix of the expected log messages.
  CatalogRequest request(const LoopbackServer& server, std::string_view label,
                         std::string_view host = "localhost") {
    return {server.url("https", host, "/main/data/languages.json"), label,
            build_http_agent(5_s, {timers_, tls_})};
  }

  // The one Info record of the download.
  static std::vector<testing::LogLine> info(std::string message) {
    return {{base::log::Level::Info, std::string(kTarget), std::move(message)}};
  }

  testing::TestCa ca_;
  // The test root is added to the public ones; without it the handshake with the loopback server
  // would fail verification.
  std::shared_ptr<TlsSettings> tls_ = TlsSettings::build(*tls_provider(), {{ca_.root_der()}});
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::shared_ptr<ClockTimers> timers_ = std::make_shared<ClockTimers>(clock_);
};

// Sends the bytes exactly as given, which lets a case spell out its own head and framing. The text
// is moved into the script, so it lives as long as the script does.
LoopbackServer::Script answer_with(std::string raw) {
  return [raw = std::move(raw)](LoopbackConnection& c) {
    if (c.read_request()) c.write_raw(raw);
  };
}

TEST_F(CatalogDownload, AnswersByStatusAndSize) {
  // Exactly at the limit, which must still be accepted; the case with one more byte must be
  // refused.
  const std::string limit_body(kCatalogMaxBytes, 'a');
  struct Case {
    std::string raw;
    std::expected<std::string, ErrorCode> want;
    std::string logged;  // empty: nothing
  };
  // Two distinctions are easy to miss. A 503 counts as Network, while 404 and even the unexpected
  // successes 204 and 206 count as Protocol. Bytes that are not UTF-8 under a 200 count as
  // Network, since FF can't occur in valid text.
  const Case cases[] = {
      {testing::http_answer(200, "OK", R"({"schema":1})"), R"({"schema":1})", ""},
      {testing::http_answer(200, "OK", ""), "", ""},
      {testing::http_answer(200, "OK", limit_body), limit_body, ""},
      {testing::http_answer(200, "OK", limit_body + "a"), std::unexpected(ErrorCode::Protocol),
       "languages: downloaded document too large"},
      {testing::http_answer(200, "OK", "\xFF\xFE"), std::unexpected(ErrorCode::Network),
       "languages: download failed (other)"},
      {testing::http_answer(404, "Not Found", "no"), std::unexpected(ErrorCode::Protocol),
       "languages: download answered with status 404"},
      {testing::http_answer(503, "Service Unavailable", ""), std::unexpected(ErrorCode::Network),
       "languages: download answered with status 503"},
      {testing::http_answer(204, "No Content", ""), std::unexpected(ErrorCode::Protocol),
       "languages: download answered with status 204"},
      {testing::http_answer(206, "Partial Content", "{}"), std::unexpected(ErrorCode::Protocol),
       "languages: download answered with status 206"},
      // Not followed: the one connection is all there is.
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere.json\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       std::unexpected(ErrorCode::Protocol), "languages: download answered with status 301"},
      // A body delimited by chunks.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "abcde", ""},
  };
  for (const auto& c : cases) {
    // The trace is cut because some of the raw answers are as long as the size limit.
    SCOPED_TRACE(c.raw.substr(0, 40));
    // A new server for each case makes the connection count below belong to that case alone.
    LoopbackServer server(ca_.issue_localhost(), answer_with(c.raw));
    testing::CapturedLog log;
    EXPECT_EQ(download_catalog(request(server, "languages")), c.want);
    EXPECT_EQ(log.lines(), c.logged.empty() ? std::vector<testing::LogLine>{} : info(c.logged));
    // The script must have ended before the connections are counted; a count of one then shows
    // that nothing was retried or followed.
    EXPECT_TRUE(server.wait_scripts_done(1));
    EXPECT_EQ(server.accepted(), 1u);
  }
}

TEST_F(CatalogDownload, SendsAPlainGet) {
  std::mutex mutex;
  std::optional<testing::HttpRequest> seen;
  LoopbackServer server(ca_.issue_localhost(), [&](LoopbackConnection& c) {
    auto req = c.read_request();
    if (!req) return;
    {
      // The request is stored before the answer goes out, so it is there once the download has
      // returned. The lock covers only the store, not the write to the connection.
      std::lock_guard lock(mutex);
      seen = *req;
    }
    c.write_raw(testing::http_answer(200, "OK", "{}"));
  });
  ASSERT_EQ(download_catalog(request(server, "model")), "{}");
  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method(), boost::beast::http::verb::get);
  EXPECT_EQ(seen->target(), "/main/data/languages.json");
  EXPECT_TRUE(seen->body().empty());
  // The catalog is fetched without the API key header.
  EXPECT_EQ(seen->find("x-goog-api-key"), seen->end());
}

// All four failures give the same error code; only the word in the log line tells them apart.
TEST_F(CatalogDownload, NoAnswerIsNetworkLoggedAtInfo) {
  testing::TestCa stranger("Not Trusted Root");
  // The script is empty because the client should give up during the handshake, before any request
  // is sent.
  LoopbackServer untrusted(stranger.issue_localhost(), [](LoopbackConnection&) {});
  const std::string refused =
      "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/model.json";
  struct Case {
    std::string url;
    std::string word;
  };
  const Case cases[] = {
      {refused, "connection failed"},
      {untrusted.url("https", "localhost", "/model.json"), "tls"},
      {"http://127.0.0.1/model.json", "other"},  // https only
      {"not a url", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::CapturedLog log;
    // No extra roots are passed, so the certificate from the stranger's root can't be verified.
    CatalogRequest r{c.url, "model",
                     build_http_agent(5_s, {timers_, TlsSettings::build(*tls_provider(), {})})};
    EXPECT_EQ(download_catalog(r), std::unexpected(ErrorCode::Network));
    EXPECT_EQ(log.lines(), info("model: download failed (" + c.word + ")"));
  }
}

TEST_F(CatalogDownload, TheTimeLimitCoversTheWholeExchange) {
  struct Case {
    const char* name;
    // The second case promises 100 bytes and sends 10, so the limit must also hold after the head
    // has arrived.
    std::string sent;  // what the peer sends before it stalls
  };
  const Case cases[] = {
      {"no head", ""},
      {"slow body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"schema\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Gate stalled;
    // Closed before the server exists, so the script can't slip through before the test is waiting
    // for it.
    stalled.close();
    LoopbackServer server(ca_.issue_localhost(), [&](LoopbackConnection& conn) {
      if (!conn.read_request()) return;
      if (!c.sent.empty()) conn.write_raw(c.sent);
      stalled.pass();  // tells the test, which opens the gate right away
      // The connection is held rather than dropped: a closed one could end the download before the
      // time limit does.
      conn.hold();
    });
    testing::CapturedLog log;
    std::expected<std::string, ErrorCode> result;
    // The download blocks, so it runs on its own thread while the test moves the clock.
    std::thread downloader([&] { result = download_catalog(request(server, "languages")); });
    // Reaching the gate proves that the request is under way and its limit is counting. Advancing
    // the clock earlier could move the starting point along with it.
    ASSERT_TRUE(stalled.wait_held());
    stalled.open();
    clock_->advance(5_s);  // counted from the start of the request
    // The result is written by the other thread without a lock, so it may be read only after the
    // join.
    downloader.join();
    EXPECT_EQ(result, std::unexpected(ErrorCode::Network));
    EXPECT_EQ(log.lines(), info("languages: download failed (timeout)"));
  }
}

TEST_F(CatalogDownload, TheTimeLimitCoversASlowNameResolution) {
  LoopbackServer server(ca_.issue_localhost(), answer_with(testing::http_answer(200, "OK", "{}")));
  testing::Gate resolving;
  resolving.close();
  HttpAgentOptions options{timers_, tls_};
  // Replaces the agent's name lookup. The real lookup still follows once the gate opens, and it
  // reports failure through ec instead of throwing.
  options.resolve = [&](const std::string& host, const std::string& port, error_code& ec) {
    resolving.pass();  // held until the test lets it go, long after the time limit
    boost::asio::io_context io;
    return boost::asio::ip::tcp::resolver(io).resolve(host, port, ec);
  };
  testing::CapturedLog log;
  std::expected<std::string, ErrorCode> result;
  std::thread downloader([&] {
    result = download_catalog({server.url("https", "localhost", "/main/data/languages.json"),
                               "languages", build_http_agent(5_s, options)});
  });
  ASSERT_TRUE(resolving.wait_held());
  clock_->advance(5_s);
  downloader.join();  // returns while the resolution still hangs
  // Opened only after the join: were the gate opened first, the test couldn't show that the
  // download returns without waiting for the lookup.
  resolving.open();
  EXPECT_EQ(result, std::unexpected(ErrorCode::Network));
  EXPECT_EQ(log.lines(), info("languages: download failed (timeout)"));
}

}  // namespace
}  // namespace quorel::gemini
