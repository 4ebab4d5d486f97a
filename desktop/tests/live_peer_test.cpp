// The loopback live peer on its own, driven through the service client's websocket transport and
// protocol messages: what the end-to-end test relies on it to do.
#include "quorel/testing/live_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cmath>
#include <numbers>
#include <thread>

#include "quorel/base/channel.hpp"
#include "quorel/gemini/failure.hpp"
#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/transport.hpp"

namespace quorel::desktop {
namespace {

using namespace base::literals;
using gemini::LiveSocket;
using testing::LivePeer;
using testing::LivePeerOptions;
using testing::LivePeerRecord;

constexpr std::string_view kKey = "AIzaPeerTestKey-0123456789";
constexpr base::Duration kWait = 20_s;  // bound of every real-time wait here

// A tone burst of `ms` milliseconds at 16 kHz, then `quiet_ms` of silence.
std::vector<std::int16_t> burst(int ms, int quiet_ms, double hz = 300.0) {
  // One millisecond is 16 samples, so burst(400, 1000) makes 22400. The vector starts zeroed and
  // the loop writes only the first 6400, which leaves the rest as the silence.
  std::vector<std::int16_t> out(static_cast<std::size_t>((ms + quiet_ms) * 16));
  for (std::size_t i = 0; i < static_cast<std::size_t>(ms * 16); ++i) {
    // The peak of 10000 is well inside the 16-bit range, so the cast cannot overflow.
    out[i] = static_cast<std::int16_t>(
        10000.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return out;
}

// Both the length and the sample value depend on the turn, so a reply given to the wrong turn
// cannot compare equal: turn 0 is 6000 samples of 100, turn 1 is 7000 samples of 101.
std::vector<std::int16_t> reply_of(std::size_t turn) {
  return std::vector<std::int16_t>(6000 + 1000 * turn, static_cast<std::int16_t>(100 + turn));
}

// What the client side saw, one message or the end of the connection.
struct Received {
  std::optional<std::string> text;     // a message
  std::optional<std::uint16_t> close;  // the peer's close code
  std::string close_reason;
  // True when the connection ended without a close code from the peer; in that case `close` is
  // empty too.
  bool broken = false;
};

// One websocket client over the transport, made synchronous: every call waits (bounded) for its
// outcome; reading runs all the time and queues what comes.
class Client {
 public:
  Client(gemini::WebsocketTransport& transport, const std::string& url, std::string_view key)
      : work_(boost::asio::make_work_guard(io_)), strand_(boost::asio::make_strand(io_)) {
    // The thread starts in the constructor's body, when every member is initialised, including the
    // channel declared after `runner_`. The work guard keeps run() from returning while nothing is
    // queued yet.
    runner_ = std::thread([this] { io_.run(); });
    auto [tx, rx] = base::oneshot<gemini::ConnectResult>();
    // Holding the sender through a shared pointer keeps the callback copyable, whatever the sender
    // itself allows.
    auto done = [tx = std::make_shared<base::ReplySender<gemini::ConnectResult>>(std::move(tx))](
                    gemini::ConnectResult r) { tx->send(std::move(r)); };
    // The connect is only started on the strand; the wait below is on the test's thread, which
    // leaves the io thread free to complete it.
    on_strand([&] {
      pending_ =
          transport.connect_websocket(strand_, url, base::SecretBytes::from_text(key), 10_s, done);
    });
    // There are three outcomes: a socket, a recorded failure, or neither when the wait runs out.
    // In the last case connected() is false and failure() is empty.
    auto result = rx.recv_until(clock_, clock_.elapsed() + kWait);
    if (result && *result) {
      socket_ = std::move(**result);
      on_strand([&] { read_loop(); });
    } else if (result) {
      failure_ = result->error();
    }
  }
  ~Client() {
    // The socket is dropped on the strand, where the read handler runs, so the two cannot overlap.
    // This must come before the guard is released and the thread joined, because on_strand needs a
    // running io thread.
    on_strand([&] {
      socket_.reset();
      pending_.reset();
    });
    // Without the guard, run() returns once its remaining handlers are done, and the join then
    // ends before any member is destroyed.
    work_.reset();
    runner_.join();
  }

  bool connected() const { return socket_ != nullptr; }
  std::optional<gemini::ServiceFailure> failure() const { return failure_; }

  // Needs a connected client, since `socket_` is used without a check. Returns true only if the
  // write completed without an error within the wait.
  bool send(std::string text) {
    auto [tx, rx] = base::oneshot<bool>();
    // The completion handler shares ownership of the sender, so a write that finishes after the
    // wait has expired still has a live object to answer to.
    auto reply = std::make_shared<base::ReplySender<bool>>(std::move(tx));
    on_strand([&] {
      socket_->async_write_text(std::move(text),
                                [reply](boost::system::error_code ec) { reply->send(!ec); });
    });
    return rx.recv_until(clock_, clock_.elapsed() + kWait).value_or(false);
  }
  // Sends our close frame and waits for the peer's.
  std::optional<Received> close() {
    // The write's own outcome is ignored: the end of the connection arrives through the read loop
    // like any other event.
    on_strand([&] { socket_->async_send_close(1000, [](boost::system::error_code) {}); });
    // Messages still queued ahead of the close are read and discarded. The time limit applies to
    // each next(), not to the whole loop.
    while (auto r = next()) {
      if (!r->text) return r;
    }
    return std::nullopt;
  }
  std::optional<Received> next() {
    auto r = incoming_rx_.recv_timeout(clock_, kWait);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // The next message's parsed items; none when the connection ended instead.
  std::optional<std::vector<gemini::ServerItem>> next_items() {
    auto r = next();
    if (!r || !r->text) return std::nullopt;
    auto items = gemini::parse_server_message(*r->text);
    // A message that does not parse gives the same empty result as an ended connection or a
    // timeout.
    if (!items) return std::nullopt;
    return std::move(*items);
  }

 private:
  // Runs `fn` on the strand and blocks until it has finished, which is why capturing the caller's
  // locals by reference is sound here. It must not be called from the strand itself: the only io
  // thread would wait for work that it has to run.
  template <class Fn>
  void on_strand(Fn fn) {
    auto [tx, rx] = base::oneshot<bool>();
    boost::asio::post(strand_, [&, tx = std::move(tx)]() mutable {
      fn();
      tx.send(true);
    });
    (void)rx.recv();
  }

  // Keeps one read outstanding. Each message is queued before the next read starts, so messages
  // keep their order; the end of the connection is queued once and stops the loop.
  void read_loop() {
    socket_->async_read([this](boost::system::error_code ec, LiveSocket::Message m) {
      // The destructor may have reset the socket before this handler ran; there is then nothing to
      // query or read from.
      if (!socket_) return;
      if (ec) {
        Received end;
        const auto frame = socket_->close_frame();
        end.close = frame.code;
        end.close_reason = frame.reason;
        end.broken = !frame.code;
        incoming_tx_.send(std::move(end));
        return;
      }
      incoming_tx_.send(Received{std::move(m.payload), {}, {}, false});
      read_loop();
    });
  }

  base::SteadyClock clock_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::thread runner_;
  std::unique_ptr<gemini::PendingConnect> pending_;
  std::unique_ptr<LiveSocket> socket_;
  std::optional<gemini::ServiceFailure> failure_;
  // The two references below are bound to this pair, so it has to be declared before them.
  std::pair<base::Sender<Received>, base::Receiver<Received>> incoming_ = base::channel<Received>();
  base::Sender<Received>& incoming_tx_ = incoming_.first;
  base::Receiver<Received>& incoming_rx_ = incoming_.second;
};

class LivePeerTest : public ::testing::Test {
 protected:
  explicit LivePeerTest(LivePeerOptions options = default_options())
      : peer_(ca_.issue_localhost(), std::move(options), clock_) {}

  // Static because it serves as a constructor's default argument and is called by the derived
  // fixture before any fixture object exists.
  static LivePeerOptions default_options() {
    LivePeerOptions o;
    o.api_key = std::string(kKey);
    o.reply = reply_of;
    o.reply_interval = 10_ms;
    return o;
  }

  std::unique_ptr<Client> connect(std::string_view key = kKey) {
    return std::make_unique<Client>(transport_, peer_.url(), key);
  }

  static std::string setup(std::optional<std::string> voice = "Kore") {
    return gemini::build_setup_message("models/test-live", {"fr-FR", std::move(voice)});
  }

  // Sends 16 kHz audio as 100 ms chunks.
  static void stream(Client& c, const std::vector<std::int16_t>& samples) {
    // 1600 samples are 100 ms at 16 kHz; a remainder goes out as a shorter last chunk. The 1400 ms
    // of burst(400, 1000) make exactly 14 chunks.
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
      const auto n = std::min<std::size_t>(1600, samples.size() - at);
      // A failed ASSERT here leaves only this helper; the calling test goes on.
      ASSERT_TRUE(c.send(gemini::build_audio_message(std::span(samples).subspan(at, n))));
    }
  }

  // Reads until a message holds a usage item; the audio samples that came before it.
  static std::vector<std::int16_t> read_reply(Client& c, gemini::ServerItem::Usage* usage) {
    std::vector<std::int16_t> audio;
    while (auto items = c.next_items()) {
      for (auto& item : *items) {
        if (auto* a = std::get_if<gemini::ServerItem::Audio>(&item.kind)) {
          audio.insert(audio.end(), a->samples.begin(), a->samples.end());
        }
        if (auto* u = std::get_if<gemini::ServerItem::Usage>(&item.kind)) {
          *usage = *u;
          return audio;
        }
      }
    }
    // Reached on a timeout, an ended connection or an unreadable message. The test is marked
    // failed, `*usage` stays as it was, and the partial audio is returned.
    ADD_FAILURE() << "the reply never ended with a usage message";
    return audio;
  }

  std::shared_ptr<base::SteadyClock> clock_ = std::make_shared<base::SteadyClock>();
  testing::TestCa ca_;
  std::shared_ptr<gemini::ClockTimers> timers_ = std::make_shared<gemini::ClockTimers>(clock_);
  // The transport is given the root of the same test CA that issues the peer's localhost
  // certificate.
  gemini::WebsocketTransport transport_{
      timers_, gemini::TlsSettings::build(*gemini::tls_provider(), {{ca_.root_der()}})};
  // Declared last because its initialiser uses `ca_` and `clock_`, and members are built in
  // declaration order.
  LivePeer peer_;
};

TEST_F(LivePeerTest, AnswersEachTurnWithItsAudioAndUsage) {
  auto c = connect();
  ASSERT_TRUE(c->connected());
  ASSERT_TRUE(c->send(setup()));
  auto first = c->next_items();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<gemini::ServerItem::SetupComplete>((*first)[0].kind));

  // Two turns of 400 ms speech with 1 s pauses; a short click in between is no turn.
  for (std::size_t turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    stream(*c, burst(400, 1000));
    // The click and its pause last 800 ms, which adds 8 full chunks to the stream without adding a
    // turn.
    if (turn == 0) stream(*c, burst(50, 750));
    gemini::ServerItem::Usage usage;
    const auto audio = read_reply(*c, &usage);
    EXPECT_EQ(audio, reply_of(turn));
    EXPECT_EQ(usage.prompt_tokens, 25u);  // 1 s from the first speech frame to the end of the pause
    // Rounds up at 25 tokens per 24000 samples: 6000 samples are 6.25, so 7 tokens, and 7000 are
    // about 7.29, so 8.
    EXPECT_EQ(usage.response_tokens, (reply_of(turn).size() * 25 + 23999) / 24000);
  }
  const auto end = c->close();
  ASSERT_TRUE(end && end->close);
  EXPECT_EQ(*end->close, 1000);

  // The peer records the end on its own side, which may come after the client has seen the close,
  // so the record is read only once `ended_at` is set.
  ASSERT_TRUE(peer_.wait_until(
      [](const LivePeerRecord& r) {
        return r.connections.size() == 1 && r.connections[0].ended_at;
      },
      kWait));
  const auto rec = peer_.record();
  const auto& conn = rec.connections[0];
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(conn.problems.empty()) << conn.problems.front();
  EXPECT_EQ(conn.path, testing::kLivePath);
  EXPECT_EQ(conn.api_key, kKey);
  EXPECT_EQ(conn.model, "models/test-live");
  EXPECT_EQ(conn.language, "fr-FR");
  EXPECT_EQ(conn.voice, "Kore");
  EXPECT_EQ(conn.client_close_code, 1000);
  EXPECT_FALSE(conn.closed_by_peer);
  ASSERT_EQ(rec.turns.size(), 2u);
  for (const auto& chunk : conn.chunks) {
    EXPECT_EQ(chunk.mime_type, "audio/pcm;rate=16000");
    EXPECT_EQ(chunk.samples, 1600u);
  }
  // The first turn's speech begins in its first chunk, the second one after 14 + 8 chunks.
  EXPECT_EQ(rec.turns[0].first_chunk, 0u);
  EXPECT_EQ(rec.turns[1].first_chunk, 22u);
  for (const auto& t : rec.turns) {
    EXPECT_TRUE(t.first_block_sent_at && t.usage_sent);
    EXPECT_GE(t.ended_at, t.first_speech_chunk_at);
    EXPECT_GE(*t.first_block_sent_at, t.ended_at);
  }
}

TEST_F(LivePeerTest, ServesSeveralConnectionsAtOnce) {
  auto a = connect();
  auto b = connect();
  ASSERT_TRUE(a->connected() && b->connected());
  ASSERT_TRUE(a->send(setup()));
  ASSERT_TRUE(b->send(setup(std::nullopt)));
  ASSERT_TRUE(a->next_items());
  ASSERT_TRUE(b->next_items());
  // b's turn comes while a's is still open; each connection answers its own.
  stream(*a, burst(400, 0));
  // a has sent speech but no pause, so its turn stays open, while b's second of silence completes
  // b's turn first.
  stream(*b, burst(400, 1000));
  gemini::ServerItem::Usage usage;
  EXPECT_EQ(read_reply(*b, &usage), reply_of(0));
  stream(*a, burst(0, 1000));
  // Replies are numbered across connections in the order in which turns end: a spoke first but
  // finished second, so it gets reply 1.
  EXPECT_EQ(read_reply(*a, &usage), reply_of(1));

  const auto rec = peer_.record();
  ASSERT_EQ(rec.connections.size(), 2u);
  EXPECT_EQ(rec.connections[1].voice, std::nullopt);
  ASSERT_EQ(rec.turns.size(), 2u);
  EXPECT_EQ(rec.turns[0].connection, 1u);
  EXPECT_EQ(rec.turns[1].connection, 0u);
}

TEST_F(LivePeerTest, BreakingDropsTheOpenConnectionsWithoutACloseAndKeepsListening) {
  auto a = connect();
  ASSERT_TRUE(a->connected());
  ASSERT_TRUE(a->send(setup()));
  ASSERT_TRUE(a->next_items());
  peer_.break_connections();
  const auto end = a->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->text);
  EXPECT_TRUE(end->broken) << "the peer sent a close frame";

  auto b = connect();
  ASSERT_TRUE(b->connected());
  ASSERT_TRUE(b->send(setup()));
  ASSERT_TRUE(b->next_items());
  stream(*b, burst(400, 1000));
  gemini::ServerItem::Usage usage;
  // The broken connection carried no speech, so it used up no turn and b still gets reply 0.
  EXPECT_EQ(read_reply(*b, &usage), reply_of(0));
  // A deliberate break does not count as a close by the peer, as no close frame was sent.
  EXPECT_FALSE(peer_.record().connections[0].closed_by_peer);
}

TEST_F(LivePeerTest, RefusesAWrongKeyAndABadSetupAsTheServiceDoes) {
  auto wrong_key = connect("AIzaSomethingElse");
  // The wrong key does not fail the handshake. The refusal comes afterwards as a close frame, so
  // the test looks for it in next() and not in failure().
  ASSERT_TRUE(wrong_key->connected());
  auto end = wrong_key->next();
  ASSERT_TRUE(end && end->close);
  EXPECT_EQ(gemini::classify_close_reason(*end->close, end->close_reason, false),
            gemini::ServiceFailure::KeyRejected);

  auto bad_setup = connect();
  ASSERT_TRUE(bad_setup->connected());
  ASSERT_TRUE(bad_setup->send(R"({"setup":{"model":"models/x","generationConfig":{}}})"));
  end = bad_setup->next();
  ASSERT_TRUE(end && end->close);
  EXPECT_EQ(gemini::classify_close_reason(*end->close, end->close_reason, false),
            gemini::ServiceFailure::Configuration);

  const auto rec = peer_.record();
  ASSERT_EQ(rec.connections.size(), 2u);
  EXPECT_EQ(rec.connections[0].problems, std::vector<std::string>{"wrong API key"});
  EXPECT_FALSE(rec.connections[1].problems.empty());
}

// A fixture of its own because the peer takes its options at construction, before a test body
// could change them.
class LivePeerGoAway : public LivePeerTest {
 protected:
  static LivePeerOptions options() {
    auto o = default_options();
    // Turns count from 0, so this is the first one.
    o.go_away_after_turn = 0;
    o.go_away_time_left = 300_ms;
    return o;
  }
  LivePeerGoAway() : LivePeerTest(options()) {}
};

TEST_F(LivePeerGoAway, SendsOneGoAwayAfterTheChosenTurnThenClosesAtItsDeadline) {
  auto c = connect();
  ASSERT_TRUE(c->send(setup()));
  ASSERT_TRUE(c->next_items());
  stream(*c, burst(400, 1000));
  gemini::ServerItem::Usage usage;
  // The whole reply has to be consumed first, so that the next message read is the GoAway.
  read_reply(*c, &usage);
  auto go_away = c->next_items();
  ASSERT_TRUE(go_away);
  ASSERT_EQ(go_away->size(), 1u);
  const auto* g = std::get_if<gemini::ServerItem::GoAway>(&(*go_away)[0].kind);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->time_left, 300_ms);

  // The close must be the very next event, which also shows that no second GoAway was sent.
  auto end = c->next();
  ASSERT_TRUE(end && end->close);
  EXPECT_EQ(gemini::classify_close_reason(*end->close, end->close_reason, true),
            gemini::ServiceFailure::Deadline);
  const auto rec = peer_.record();
  ASSERT_EQ(rec.connections.size(), 1u);
  EXPECT_TRUE(rec.connections[0].closed_by_peer);
  EXPECT_TRUE(rec.connections[0].go_away_sent_at);
}

}  // namespace
}  // namespace quorel::desktop
