#pragma once
// The one way the program makes blocking HTTPS requests: TLS over the compiled-in roots with the
// websocket's provider, one time limit for each whole exchange (name resolution to the last byte
// of the body), optionally shorter ones for reaching the server and for each wait for more of the
// answer, no redirect followed, and error statuses returned as ordinary answers. A request blocks
// the calling thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/secret_bytes.hpp"
#include "quorel/base/time.hpp"
#include "quorel/gemini/clock_timers.hpp"
#include "quorel/gemini/transport.hpp"

namespace quorel::gemini {

// Why an exchange gave no answer, or why the body of one could not be read.
enum class HttpFailure : std::uint8_t {
  Io,
  Timeout,  // the agent's time limit
  HostNotFound,
  ConnectionFailed,
  Tls,
  Other,  // an unusable URL, an unreadable answer and the rest
};

// The failure's word in log records ("i/o", "timeout", "host not found", "connection failed",
// "tls", "other").
std::string_view download_failure_kind(HttpFailure failure);

struct HttpHeader {
  std::string name;
  base::SecretBytes value;  // an API key goes here: wiped when the request is done with it
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // https only
  std::vector<HttpHeader> headers;
  std::string body;
};

struct BodyError {
  enum class Kind : std::uint8_t { TooLarge, Failed };
  Kind kind = Kind::Failed;
  HttpFailure cause = HttpFailure::Other;
};

// An answer whose head has arrived. Its body is read on demand, within what is left of the
// exchange's time limit. Releasing it closes the connection and drops what was not read.
class HttpResponse {
 public:
  struct Exchange;
  explicit HttpResponse(std::unique_ptr<Exchange> exchange);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  std::uint16_t status() const;
  // The rest of the body, at most `limit` bytes; reading stops at the first byte beyond, which
  // gives TooLarge.
  std::expected<std::string, BodyError> read_body(std::size_t limit);
  // The same, handing each piece to `on_piece` as it arrives instead of keeping the body.
  std::expected<void, BodyError> read_body_pieces(
      std::size_t limit, const std::function<void(std::string_view piece)>& on_piece);
  // The first field of that name (letter case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The length the head announces, if any.
  std::optional<std::uint64_t> content_length() const;

 private:
  std::unique_ptr<Exchange> x_;
};

// Resolves a host and a numeric port; blocks. It may go on after the request gave up on it.
using NameResolver = std::function<boost::asio::ip::tcp::resolver::results_type(
    const std::string& host, const std::string& port, boost::system::error_code& ec)>;

// What tests replace: the clock of the time limits, TLS settings that trust their test root, and
// the name resolution.
struct HttpAgentOptions {
  std::shared_ptr<ClockTimers> timers;  // null: the process's timers on the system clock
  std::shared_ptr<TlsSettings> tls;     // null: `live_tls_settings()`
  NameResolver resolve = nullptr;       // null: the system's resolver
};

// Copies share the settings. Any thread; several requests may run at once.
class HttpAgent {
 public:
  // Blocks until the answer's head arrived or the exchange failed.
  std::expected<HttpResponse, HttpFailure> send(HttpRequest request) const;

  base::Duration timeout() const;
  // A copy whose whole exchange may take `limit`.
  HttpAgent with_timeout(base::Duration limit) const;
  // A copy that must also reach the server (name, connection, TLS) within `limit`.
  HttpAgent with_connect_timeout(base::Duration limit) const;
  // A copy that also gives up when the answer's head or the next bytes of its body take longer
  // than `limit` to come.
  HttpAgent with_read_timeout(base::Duration limit) const;
  const base::Clock& clock() const;

  struct Settings;

 private:
  friend HttpAgent build_http_agent(base::Duration, HttpAgentOptions);
  HttpAgent() = default;
  HttpAgent with(const std::function<void(Settings&)>& change) const;
  std::shared_ptr<const Settings> settings_;
};

HttpAgent build_http_agent(base::Duration timeout, HttpAgentOptions options = {});

// A query value in percent-encoded form: every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") as %XX.
std::string percent_encode(std::string_view value);

}  // namespace quorel::gemini
