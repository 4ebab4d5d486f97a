#include "quorel/gemini/http_agent.hpp"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <limits>
#include <mutex>
#include <optional>

#include "quorel/base/thread.hpp"
#include "transport/address.hpp"

namespace quorel::gemini {

namespace {

// The short-lived thread of one name resolution.
constexpr std::string_view kResolveThreadName = "quorel-resolve";

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

std::shared_ptr<ClockTimers> process_timers() {
  static const auto timers = std::make_shared<ClockTimers>(base::system_clock());
  return timers;
}

// Lets the timer thread end a request whose operations run on the requesting thread: the expiry
// is posted to the request's own context for as long as that context exists.
class Watchdog {
 public:
  Watchdog(asio::io_context& io, std::function<void()> expire)
      : io_(&io), expire_(std::move(expire)) {}
  void fire() { post(expire_); }
  void post(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    if (io_ != nullptr) asio::post(*io_, std::move(f));
  }
  void detach() {
    std::lock_guard lock(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  asio::io_context* io_;
  std::function<void()> expire_;
};

tcp::resolver::results_type system_resolve(const std::string& host, const std::string& port,
                                           error_code& ec) {
  // No "address configured" filter: a machine with only a loopback interface must still find its
  // own names.
  asio::io_context io;
  tcp::resolver resolver(io);
  return resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
}

// A resolution in flight. Written by its thread before it tells the exchange.
struct Lookup {
  error_code ec;
  tcp::resolver::results_type results;
};

bool is_header_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void append(base::SecretBytes& out, std::string_view text) {
  out.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The request's head and body in one buffer that is wiped when freed: the key is in it.
std::optional<base::SecretBytes> serialize(const HttpRequest& r, const Address& a) {
  if (!is_header_text(r.method) || r.method.find(' ') != std::string::npos) return std::nullopt;
  base::SecretBytes out = base::SecretBytes::with_capacity(512 + r.body.size());
  append(out, r.method);
  append(out, " ");
  append(out, a.target);
  append(out, " HTTP/1.1\r\nHost: ");
  append(out, a.host_header);
  append(out, "\r\nAccept: */*\r\nConnection: close\r\n");
  for (const HttpHeader& h : r.headers) {
    if (h.name.empty() || !is_header_text(h.name) || !is_header_text(h.value.text())) {
      return std::nullopt;
    }
    append(out, h.name);
    append(out, ": ");
    out.append(h.value.bytes());
    append(out, "\r\n");
  }
  if (!r.body.empty() || r.method != "GET") {
    append(out, "Content-Length: " + std::to_string(r.body.size()) + "\r\n");
  }
  append(out, "\r\n");
  append(out, r.body);
  return out;
}

}  // namespace

std::string_view download_failure_kind(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::Io:
      return "i/o";
    case HttpFailure::Timeout:
      return "timeout";
    case HttpFailure::HostNotFound:
      return "host not found";
    case HttpFailure::ConnectionFailed:
      return "connection failed";
    case HttpFailure::Tls:
      return "tls";
    case HttpFailure::Other:
      break;
  }
  return "other";
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

namespace {

// "Never" stands for no limit: the earlier of the two that exist.
base::OptInstant earliest(base::OptInstant a, base::OptInstant b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// ---- one exchange
// ----------------------------------------------------------------------------------

struct HttpResponse::Exchange {
  Exchange(std::shared_ptr<TlsSettings> tls_settings, std::shared_ptr<ClockTimers> clock_timers,
           NameResolver name_resolver)
      : tls(std::move(tls_settings)),
        stream(io, tls->context()),
        timers(std::move(clock_timers)),
        resolve_name(std::move(name_resolver)),
        watchdog(std::make_shared<Watchdog>(io, [this] { expire(); })) {
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // our own limit applies
  }

  // Nothing is posted to the context once it is detached; then the context goes.
  ~Exchange() {
    if (ticket) timers->cancel(*ticket);
    watchdog->detach();
  }

  void arm(base::OptInstant deadline) {
    if (!deadline) return;
    ticket = timers->start(*deadline, [w = watchdog] { w->fire(); });
  }

  void disarm() {
    if (ticket) timers->cancel(*ticket);
    ticket.reset();
  }

  void rearm(base::OptInstant deadline) {
    disarm();
    arm(deadline);
  }

  // Before each wait for more of the answer: a bounded wait ends sooner than the exchange. The
  // wait before goes first, so that it cannot fire once the time of the new one was read; and an
  // exchange past its end ends here, as pieces that keep coming would cancel its timer each time.
  void arm_wait() {
    if (!read_timeout) return;
    disarm();
    const base::Instant now = timers->clock().elapsed();
    if (deadline && now >= *deadline) return expire();
    arm(earliest(deadline, base::checked_add(now, *read_timeout)));
  }

  void expire() {
    expired = true;
    resolving.reset();
    error_code ignored;
    stream.lowest_layer().close(ignored);
  }

  // Runs what `start` began until it completes; the handler given to `start` keeps its error.
  template <class Start>
  error_code run(Start start) {
    error_code result;
    io.restart();
    start(result);
    io.run();
    return result;
  }

  HttpFailure failure(HttpFailure otherwise) const {
    return expired ? HttpFailure::Timeout : otherwise;
  }

  std::expected<void, HttpFailure> open(const Address& address) {
    const auto endpoints = resolve(address);
    if (!endpoints) return std::unexpected(endpoints.error());
    error_code ec;
    ec = run([&](error_code& out) {
      asio::async_connect(stream.lowest_layer(), *endpoints,
                          [&](error_code e, const tcp::endpoint&) { out = e; });
    });
    if (ec) return std::unexpected(failure(HttpFailure::ConnectionFailed));
    if (!prepare_tls_client(stream.native_handle(), address)) {
      return std::unexpected(HttpFailure::Tls);
    }
    ec = run([&](error_code& out) {
      stream.async_handshake(asio::ssl::stream_base::client, [&](error_code e) { out = e; });
    });
    if (ec) return std::unexpected(failure(HttpFailure::Tls));
    return {};
  }

  // A resolution cannot be cancelled: it runs on a thread of its own, which owns what it uses, and
  // the exchange stops waiting for it at its deadline like for any other step.
  std::expected<tcp::resolver::results_type, HttpFailure> resolve(const Address& address) {
    auto lookup = std::make_shared<Lookup>();
    bool answered = false;
    run([&](error_code&) {
      resolving.emplace(io.get_executor());
      auto thread =
          base::spawn(std::string(kResolveThreadName), 0,
                      [lookup, poster = watchdog, resolve = resolve_name, host = address.host,
                       port = address.port, done = [this, &answered] {
                         answered = true;
                         resolving.reset();
                       }]() mutable {
                        lookup->results = resolve(host, port, lookup->ec);
                        poster->post([done = std::move(done)] { done(); });
                      });
      if (thread) {
        thread->detach();
      } else {
        lookup->ec = asio::error::no_memory;
        answered = true;
        resolving.reset();
      }
    });
    if (!answered || lookup->ec) return std::unexpected(failure(HttpFailure::HostNotFound));
    return std::move(lookup->results);
  }

  std::expected<void, HttpFailure> exchange_head(const base::SecretBytes& request) {
    error_code ec = run([&](error_code& out) {
      asio::async_write(stream, asio::buffer(request.data(), request.size()),
                        [&](error_code e, std::size_t) { out = e; });
    });
    if (ec) return std::unexpected(failure(HttpFailure::Io));
    arm_wait();
    ec = run([&](error_code& out) {
      http::async_read_header(stream, buffer, parser, [&](error_code e, std::size_t) { out = e; });
    });
    if (ec) {
      // A connection lost on the way is I/O; an answer that is no HTTP is something else.
      const bool lost =
          ec.category() != http::make_error_code(http::error::bad_version).category() ||
          ec == http::error::end_of_stream || ec == http::error::partial_message;
      return std::unexpected(failure(lost ? HttpFailure::Io : HttpFailure::Other));
    }
    return {};
  }

  std::expected<void, BodyError> read_pieces(
      std::size_t limit, const std::function<void(std::string_view)>& on_piece) {
    std::size_t total = 0;
    std::array<char, 16384> chunk{};
    while (!parser.is_done()) {
      // One byte beyond the limit tells a body too large.
      const std::size_t room = limit - total;
      const std::size_t want = std::min(chunk.size(), room < chunk.size() ? room + 1 : room);
      parser.get().body().data = chunk.data();
      parser.get().body().size = want;
      arm_wait();
      // Whatever has come, so that each arrival counts as new data for the wait's limit.
      error_code ec = run([&](error_code& out) {
        http::async_read_some(stream, buffer, parser, [&](error_code e, std::size_t) { out = e; });
      });
      if (ec == http::error::need_buffer) ec = {};
      const std::size_t got = want - parser.get().body().size;
      total += got;
      if (total > limit) {
        return std::unexpected(BodyError{BodyError::Kind::TooLarge, HttpFailure::Other});
      }
      if (got > 0) on_piece(std::string_view(chunk.data(), got));
      if (ec) return std::unexpected(BodyError{BodyError::Kind::Failed, failure(HttpFailure::Io)});
    }
    return {};
  }

  std::expected<std::string, BodyError> read_body(std::size_t limit) {
    std::string body;
    auto done = read_pieces(limit, [&](std::string_view piece) { body.append(piece); });
    if (!done) return std::unexpected(done.error());
    return body;
  }

  asio::io_context io;
  // Keeps the context running while a resolution is waited for.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> resolving;
  std::shared_ptr<TlsSettings> tls;  // outlives the stream that uses its context
  asio::ssl::stream<tcp::socket> stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::shared_ptr<ClockTimers> timers;
  NameResolver resolve_name;
  std::shared_ptr<Watchdog> watchdog;
  std::optional<ClockTimers::Ticket> ticket;
  base::OptInstant deadline;  // of the whole exchange
  std::optional<base::Duration> read_timeout;
  bool expired = false;
};

HttpResponse::HttpResponse(std::unique_ptr<Exchange> exchange) : x_(std::move(exchange)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const {
  return static_cast<std::uint16_t>(x_->parser.get().result_int());
}

std::expected<std::string, BodyError> HttpResponse::read_body(std::size_t limit) {
  return x_->read_body(limit);
}

std::expected<void, BodyError> HttpResponse::read_body_pieces(
    std::size_t limit, const std::function<void(std::string_view)>& on_piece) {
  return x_->read_pieces(limit, on_piece);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto& fields = x_->parser.get();
  const auto it = fields.find(beast::string_view(name.data(), name.size()));
  if (it == fields.end()) return std::nullopt;
  return std::string(it->value());
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  const auto length = x_->parser.content_length();
  if (!length) return std::nullopt;
  return *length;
}

// ---- the agent
// -------------------------------------------------------------------------------------

struct HttpAgent::Settings {
  base::Duration timeout;
  std::optional<base::Duration> connect_timeout;
  std::optional<base::Duration> read_timeout;
  std::shared_ptr<ClockTimers> timers;
  std::shared_ptr<TlsSettings> tls;  // null: the settings could not be built
  NameResolver resolve;
};

HttpAgent build_http_agent(base::Duration timeout, HttpAgentOptions options) {
  HttpAgent agent;
  agent.settings_ = std::make_shared<const HttpAgent::Settings>(HttpAgent::Settings{
      timeout,
      std::nullopt,
      std::nullopt,
      options.timers ? std::move(options.timers) : process_timers(),
      // The websocket's settings: the same provider, the same roots, verification on.
      options.tls ? std::move(options.tls) : live_tls_settings(),
      options.resolve ? std::move(options.resolve) : NameResolver(system_resolve),
  });
  return agent;
}

base::Duration HttpAgent::timeout() const { return settings_->timeout; }

HttpAgent HttpAgent::with(const std::function<void(Settings&)>& change) const {
  auto settings = std::make_shared<Settings>(*settings_);
  change(*settings);
  HttpAgent agent;
  agent.settings_ = std::move(settings);
  return agent;
}

HttpAgent HttpAgent::with_timeout(base::Duration limit) const {
  return with([limit](Settings& s) { s.timeout = limit; });
}

HttpAgent HttpAgent::with_connect_timeout(base::Duration limit) const {
  return with([limit](Settings& s) { s.connect_timeout = limit; });
}

HttpAgent HttpAgent::with_read_timeout(base::Duration limit) const {
  return with([limit](Settings& s) { s.read_timeout = limit; });
}
const base::Clock& HttpAgent::clock() const { return settings_->timers->clock(); }

std::expected<HttpResponse, HttpFailure> HttpAgent::send(HttpRequest request) const {
  const Settings& s = *settings_;
  const base::OptInstant deadline = base::checked_add(s.timers->clock().elapsed(), s.timeout);
  const auto address = parse_address(request.url);
  if (!address || address->scheme != "https") return std::unexpected(HttpFailure::Other);
  if (!s.tls) return std::unexpected(HttpFailure::Tls);
  const auto bytes = serialize(request, *address);
  request.headers.clear();  // the key's copy goes at once
  if (!bytes) return std::unexpected(HttpFailure::Other);

  auto x = std::make_unique<HttpResponse::Exchange>(s.tls, s.timers, s.resolve);
  x->deadline = deadline;
  x->read_timeout = s.read_timeout;
  const base::OptInstant connect_deadline =
      s.connect_timeout ? base::checked_add(s.timers->clock().elapsed(), *s.connect_timeout)
                        : deadline;
  const base::OptInstant first = earliest(connect_deadline, deadline);
  x->arm(first);
  if (auto opened = x->open(*address); !opened) return std::unexpected(opened.error());
  if (first != deadline) x->rearm(deadline);
  if (auto head = x->exchange_head(*bytes); !head) return std::unexpected(head.error());
  return HttpResponse(std::move(x));
}

}  // namespace quorel::gemini
