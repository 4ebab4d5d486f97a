// Whole sessions against loopback websocket peers over TLS with a test root: the connector, the
// runtime, the session task and the transport together. Deadlines run on a fake clock.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/runtime.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/gemini_fakes.hpp"
#include "quorel/testing/gemini_frames.hpp"
#include "quorel/testing/loopback_server.hpp"

namespace quorel::gemini {
namespace {

using core::SessionEvent;
using testing::LoopbackConnection;
using testing::LoopbackServer;
using testing::ScriptedKeySource;
using F = ServiceFailure;
using namespace base::literals;

// The default key source in open() hands this out, and HappyPath expects it unchanged in the
// request header.
constexpr std::string_view kKey = "AIzaLoopbackKey-0123456789";
constexpr std::string_view kPath =
    "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
constexpr std::string_view kSetupComplete = R"({"setupComplete":{}})";

// Wakes a test thread when the session queues an event.
class EventWaiter {
 public:
  explicit EventWaiter(core::SessionEvents& events) : events_(events) {
    // The callback runs on the thread that queues the event, hence the mutex around the counter.
    events_.set_notifier([this] {
      std::lock_guard lock(mutex_);
      ++wakes_;
      cv_.notify_all();
    });
  }
  // The next event, waiting in real time (bounded) for it.
  std::optional<SessionEvent> next(int real_limit_ms = 10000) {
    // One deadline covers the whole loop, so wakes that bring no event cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_limit_ms);
    for (;;) {
      std::unique_lock lock(mutex_);
      // The count is read before the queue is. If an event lands between an empty try_next() and
      // the wait, wakes_ has gone from, say, 4 to 5, the predicate already holds and the wait
      // returns at once. Reading it afterwards could miss that wake and sleep until the limit. The
      // lock is released around try_next() so that the mutex is not held during a call into the
      // session.
      const int seen = wakes_;
      lock.unlock();
      if (auto e = events_.try_next()) return e;
      lock.lock();
      if (!cv_.wait_until(lock, until, [&] { return wakes_ != seen; })) return std::nullopt;
    }
  }
  // Events up to and including Ended.
  std::vector<SessionEvent> until_ended() {
    // If next() times out, the list comes back without Ended, and comparisons against an expected
    // end fail instead of hanging.
    std::vector<SessionEvent> got;
    while (auto e = next()) {
      got.push_back(std::move(*e));
      if (got.back().is<SessionEvent::Ended>()) break;
    }
    return got;
  }

 private:
  core::SessionEvents& events_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int wakes_ = 0;
};

// Looks at the last event only, so a Ready or Usage before the end does not matter. An empty list,
// or one cut short by a timeout, gives nullopt, which differs from every expected failure.
std::optional<F> end_of(const std::vector<SessionEvent>& events) {
  if (events.empty()) return std::nullopt;
  const auto* end = events.back().get_if<SessionEvent::Ended>();
  return end ? std::optional(end->failure) : std::nullopt;
}

// Runs real sessions on a two-worker runtime whose deadlines follow clock_. The order of the
// members matters: runtime_ is built from ca_ and clock_, so it has to be declared after them, and
// it is destroyed before them.
class LiveSessionTest : public ::testing::Test {
 protected:
  // Opens a session against `server`; `shared_` is its shared record.
  core::LiveSession open(LoopbackServer& server, std::shared_ptr<KeySource> key = nullptr,
                         std::shared_ptr<ModelSlot> slot = nullptr) {
    Endpoints endpoints = gemini_endpoints();
    endpoints.live_websocket = server.url("wss", "localhost", kPath);
    // Wraps the runtime's spawner to keep a reference to the shared record. The copy has to be
    // made before the inputs are moved on. A later open() replaces it, so shared_ belongs to the
    // latest session.
    SessionSpawner spawn = [this, inner = runtime_.session_spawner()](SessionTaskInputs in) {
      shared_ = in.shared;
      inner(std::move(in));
    };
    // The connector is local and gone when open() returns; the session carries on in the runtime
    // without it.
    GeminiLiveConnector connector(std::move(spawn), endpoints, gemini_config_defaults(),
                                  key ? std::move(key) : ScriptedKeySource::key(kKey),
                                  std::move(slot));
    return connector.open_live_session({"fr", "Kore"});
  }

  testing::TestCa ca_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  ClientRuntime runtime_{{.workers = 2,
                          .clock = clock_,
                          .tls = TlsSettings::build(*tls_provider(), {{ca_.root_der()}})}};
  std::shared_ptr<SessionShared> shared_;
};

// What a scripted peer saw.
struct PeerLog {
  // Guards the fields below, which the server's script fills in while the test has its own thread.
  std::mutex mutex;
  std::optional<std::string> api_key;
  std::vector<std::string> messages;
  std::optional<std::uint16_t> close_code;

  // A read without a message means that the connection ended, so the close code is taken then. It
  // stays empty if the peer left without one.
  void record(LoopbackConnection& c, const std::optional<testing::WsMessage>& m) {
    std::lock_guard lock(mutex);
    if (m) {
      messages.push_back(m->payload);
    } else {
      close_code = c.close_code();
    }
  }
};

enum class PeerAfter : std::uint8_t { ReadsUntilWeLeave, Holds };

// A raw peer that reads the setup, acknowledges it if asked, sends `last` and then reads until we
// leave, or holds the connection without reading or closing it.
LoopbackServer::Script last_frame_after_setup(bool acknowledge, std::string last, PeerAfter after) {
  // Captures by value, because the script runs after this function has returned and its arguments
  // are gone.
  return [=](LoopbackConnection& conn) {
    if (!testing::upgrade_by_hand(conn)) return;
    testing::RawFrameReader frames(conn);
    if (!frames.next()) return;  // the setup
    if (acknowledge) conn.write_raw(testing::server_frame(1, kSetupComplete));
    conn.write_raw(last);
    if (after == PeerAfter::Holds) return conn.hold();
    // Drops whatever we send and finishes when no further frame can be read.
    while (frames.next()) {
    }
  };
}

TEST_F(LiveSessionTest, HappyPath) {
  PeerLog peer;
  const std::int16_t reply[] = {1, -2, 300};
  // The samples as 16-bit little-endian: 1 is 01 00, -2 is fe ff, and 300 is 0x012c, so 2c 01. A
  // decoder with swapped bytes would fail on each of them.
  const std::uint8_t reply_bytes[] = {1, 0, 0xfe, 0xff, 0x2c, 0x01};
  const std::string reply_message =
      R"({"serverContent":{"modelTurn":{"parts":[{"text":"bonjour"},{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")" +
      base64_encode(reply_bytes) + R"("}}]}}})";
  LoopbackServer server(ca_.issue_localhost(), [&](LoopbackConnection& c) {
    auto req = c.read_request();
    if (!req) return;
    {
      std::lock_guard lock(peer.mutex);
      if (auto it = req->find("x-goog-api-key"); it != req->end()) peer.api_key = it->value();
    }
    if (!c.accept_websocket(*req)) return;
    peer.record(c, c.ws_read());  // the setup
    c.ws_write(kSetupComplete);
    // This read also orders the test: the reply goes out only after a chunk has arrived, so the
    // audio event cannot overtake Ready or the send.
    peer.record(c, c.ws_read());  // one chunk
    c.ws_write(reply_message);
    c.ws_write(R"({"usageMetadata":{"promptTokenCount":12,"responseTokenCount":30}})");
    c.ws_write(R"({"goAway":{"timeLeft":"50s"}})");
    peer.record(c, c.ws_read());  // our close
  });

  testing::CapturedLog log;
  auto session = open(server);
  EventWaiter waiter(*session.events);
  EXPECT_EQ(waiter.next(), SessionEvent(SessionEvent::Ready{}));
  const std::int16_t chunk[] = {5, 6, 7, -8};
  ASSERT_TRUE(session.audio->send_audio(chunk));
  EXPECT_EQ(waiter.next(), SessionEvent(SessionEvent::Audio{{reply, reply + 3}}));
  EXPECT_EQ(waiter.next(), SessionEvent(SessionEvent::Usage{12, 30}));
  EXPECT_EQ(waiter.next(), SessionEvent(SessionEvent::GoAway{50_s}));
  session.audio->close();
  // An exact list, so a stray event between GoAway and the end fails here as well.
  EXPECT_EQ(waiter.until_ended(), std::vector<SessionEvent>{SessionEvent::Ended{F::Local}});
  // The close code is stored by the script's last read. Waiting for the script comes before taking
  // the lock, since record() needs the same mutex to finish.
  ASSERT_TRUE(server.wait_scripts_done(1));
  EXPECT_EQ(session.events->try_next(), std::nullopt);

  std::lock_guard lock(peer.mutex);
  EXPECT_EQ(peer.api_key, kKey);
  ASSERT_EQ(peer.messages.size(), 2u);
  EXPECT_EQ(peer.messages[0],
            build_setup_message("models/gemini-4-live-translate", {"fr", "Kore"}));
  EXPECT_EQ(peer.messages[1], build_audio_message(chunk));
  EXPECT_EQ(peer.close_code, 1000);
  EXPECT_EQ(log.count("gemini: session ready"), 1u);
  EXPECT_EQ(log.count("gemini: session closed (Local)"), 1u);
}

TEST_F(LiveSessionTest, ServiceClosesAreClassified) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> code;
    std::string reason;
    F want;
    bool model_rejected;
  };
  const Case cases[] = {
      {"key refused", 1008, "API Key not found. Please pass a valid API KEY.", F::KeyRejected,
       false},
      {"no payload", std::nullopt, "", F::Network, false},
      {"model refused", 1008, "models/gemini-4-live-translate is not found for this model",
       F::ModelUnavailable, true},
      // Codes the websocket library refuses as reserved are still the server's.
      {"reserved 1004", 1004, "", F::Protocol, false},
      {"reserved 1014", 1014, "bad gateway", F::Network, false},
      {"reserved 1015", 1015, "", F::Protocol, false},
      {"unassigned 2999", 2999, "", F::Protocol, false},
  };
  // The setup is never acknowledged here, so each close is judged as coming before ready. That
  // matters for code 1008, whose meaning depends on readiness.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Raw frames, so that the close can come without any payload at all.
    LoopbackServer server(
        ca_.issue_localhost(),
        last_frame_after_setup(false, testing::server_close_frame(c.code, c.reason),
                               PeerAfter::ReadsUntilWeLeave));
    // A fresh slot for each case keeps a rejection in one from being seen in the next.
    auto slot = std::make_shared<ModelSlot>("models/gemini-4-live-translate");
    testing::CapturedLog log;
    auto session = open(server, nullptr, slot);
    EventWaiter waiter(*session.events);
    EXPECT_EQ(end_of(waiter.until_ended()), c.want);
    // A close frame without a payload carries no code and is logged as 1005, the value the
    // websocket standard reserves for that.
    EXPECT_EQ(log.count("gemini: server closed with code " + std::to_string(c.code.value_or(1005))),
              1u);
    // A zero wait only polls. It follows Ended, so the mark has to be in place by the time the end
    // can be read.
    EXPECT_EQ(slot->wait_rejected(*base::system_clock(), base::Duration::zero()), c.model_rejected);
    EXPECT_EQ(session.events->try_next(), std::nullopt);
  }
}

TEST_F(LiveSessionTest, APeerThatHoldsTheConnectionAfterItsLastFrameEndsTheSessionAtOnce) {
  struct Case {
    const char* name;
    bool after_ready;
    std::string last_frame;
    F want;
    bool model_rejected;
  };
  const std::string masked =
      std::string("\x81\x85", 2) + std::string("\x01\x02\x03\x04", 4) + std::string("hello");
  // The explicit size of 10 keeps the zero bytes, where a plain literal would stop at the first.
  // The 1 stands third of eight big-endian length bytes, so it weighs 256^5 = 2^40. No payload
  // follows, so a session that waited for one would not end.
  const std::string huge = std::string("\x82\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10);
  const Case cases[] = {
      {"key refused when idle", true,
       testing::server_close_frame(1008, "API key not valid. Please pass a valid API key."),
       F::KeyRejected, false},
      {"model refused before ready", false,
       testing::server_close_frame(1007, "Invalid value at 'setup.model'"), F::ModelUnavailable,
       true},
      {"a masked server frame", true, masked, F::Network, false},
      {"a length of 2^40", true, huge, F::Network, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer neither reads nor hangs up after its last frame, so the end has to come from the
    // session's own reading of that frame.
    LoopbackServer server(ca_.issue_localhost(),
                          last_frame_after_setup(c.after_ready, c.last_frame, PeerAfter::Holds));
    auto slot = std::make_shared<ModelSlot>("models/gemini-4-live-translate");
    auto session = open(server, nullptr, slot);
    EventWaiter waiter(*session.events);
    // The clock never moves: every end here is due at once.
    EXPECT_EQ(end_of(waiter.until_ended()), c.want);
    EXPECT_EQ(slot->wait_rejected(*base::system_clock(), base::Duration::zero()), c.model_rejected);
  }
}

TEST_F(LiveSessionTest, UsageInFramesReadDuringOurCloseIsCounted) {
  LoopbackServer server(ca_.issue_localhost(), [](LoopbackConnection& c) {
    if (!testing::upgrade_by_hand(c)) return;
    testing::RawFrameReader frames(c);
    if (!frames.next()) return;
    c.write_raw(testing::server_frame(1, kSetupComplete));
    // Frames other than a close are skipped; opcode 8 is the websocket close.
    for (auto f = frames.next(); f; f = frames.next()) {
      if (f->opcode != 8) continue;
      // Our close: the service still reports usage, then closes.
      c.write_raw(testing::server_frame(
          1, R"({"usageMetadata":{"promptTokenCount":3,"responseTokenCount":4}})"));
      c.write_raw(testing::server_close_frame(1000));
      // Sent after the server's close frame, so it must leave no trace: the expected list holds
      // the 3 and 4 from before the close and nothing of the 100.
      c.write_raw(testing::server_frame(1, R"({"usageMetadata":{"promptTokenCount":100}})"));
      break;
    }
    // Holding the connection open shows that the close frame is enough to finish, without the peer
    // disconnecting.
    c.hold();
  });
  auto session = open(server);
  EventWaiter waiter(*session.events);
  ASSERT_EQ(waiter.next(), SessionEvent(SessionEvent::Ready{}));
  session.audio->close();
  const std::vector<SessionEvent> want = {SessionEvent::Usage{3, 4}, SessionEvent::Ended{F::Local}};
  EXPECT_EQ(waiter.until_ended(), want);
}

TEST_F(LiveSessionTest, ReleasingOnlyTheEventsEndsTheSessionLocal) {
  PeerLog peer;
  LoopbackServer server(ca_.issue_localhost(), [&](LoopbackConnection& c) {
    auto req = c.read_request();
    if (!req || !c.accept_websocket(*req)) return;
    peer.record(c, c.ws_read());
    c.ws_write(kSetupComplete);
    // Gets no message when our close arrives, which makes record() store the close code checked at
    // the end.
    peer.record(c, c.ws_read());
  });
  testing::CapturedLog log;
  auto session = open(server);
  {
    EventWaiter waiter(*session.events);
    ASSERT_EQ(waiter.next(), SessionEvent(SessionEvent::Ready{}));
  }
  session.events.reset();
  // The task's side of the record still takes its last event.
  auto events = make_session_events(shared_);
  EventWaiter waiter(*events);
  EXPECT_EQ(waiter.until_ended(), std::vector<SessionEvent>{SessionEvent::Ended{F::Local}});
  EXPECT_EQ(log.count("gemini: session closed (Local)"), 1u);
  // The audio half outlives the events and reports Closed, as the session did end. A session that
  // was never started answers NotReady.
  EXPECT_EQ(session.audio->send_audio({}), std::unexpected(core::SendRefusal::Closed));
  ASSERT_TRUE(server.wait_scripts_done(1));
  std::lock_guard lock(peer.mutex);
  // Releasing the events sends the same normal close, 1000, as calling close() on the audio half
  // does in HappyPath.
  EXPECT_EQ(peer.close_code, 1000);
}

TEST_F(LiveSessionTest, ACloseDuringTheKeyReadEndsLocalWithoutConnecting) {
  LoopbackServer server(ca_.issue_localhost(), [](LoopbackConnection&) {});
  auto key = ScriptedKeySource::key(kKey);
  // Closed before the session opens, so that the key read cannot slip through ahead of the test.
  key->gate().close();
  auto session = open(server, key);
  EventWaiter waiter(*session.events);
  // Makes sure that the close below falls into the key read and not before it has begun.
  ASSERT_TRUE(key->gate().wait_held());
  session.audio->close();
  EXPECT_EQ(waiter.until_ended(), std::vector<SessionEvent>{SessionEvent::Ended{F::Local}});
  key->gate().open();  // the job still finishes; its key is thrown away
  // The count is of accepted connections, so it also rules out an attempt that was given up before
  // the websocket upgrade.
  EXPECT_EQ(server.accepted(), 0u);
  EXPECT_EQ(session.events->try_next(), std::nullopt);
}

TEST_F(LiveSessionTest, AKeyTheStoreRefusesEndsWithKeyMissing) {
  LoopbackServer server(ca_.issue_localhost(), [](LoopbackConnection&) {});
  testing::CapturedLog log;
  // The store's own error is named ApiKeyRejected, yet the session ends with KeyMissing: no key
  // was obtained, so the service had none to reject. The original error survives only in the log
  // line.
  auto session = open(server, ScriptedKeySource::failing(core::ErrorCode::ApiKeyRejected));
  EventWaiter waiter(*session.events);
  EXPECT_EQ(waiter.until_ended(), std::vector<SessionEvent>{SessionEvent::Ended{F::KeyMissing}});
  EXPECT_EQ(log.count("gemini: credential store failed (ApiKeyRejected)"), 1u);
  EXPECT_EQ(server.accepted(), 0u);
}

TEST_F(LiveSessionTest, AnUnacknowledgedSetupEndsAtItsDeadline) {
  // Atomic because the server's script sets it while the test thread reads it.
  std::atomic<bool> setup_seen{false};
  LoopbackServer server(ca_.issue_localhost(), [&](LoopbackConnection& c) {
    auto req = c.read_request();
    if (!req || !c.accept_websocket(*req)) return;
    if (c.ws_read()) setup_seen = true;
    c.ws_write(R"({"usageMetadata":{"promptTokenCount":1}})");  // not an acknowledgement
    // Keeps the connection up. If the script returned here, the session could end by a lost
    // connection instead of its deadline.
    c.ws_read();
  });
  testing::CapturedLog log;
  auto session = open(server);
  EventWaiter waiter(*session.events);
  // Usage is reported even before Ready, and the count missing from the message is read as 0.
  // Receiving it also tells the test that the peer has answered the setup.
  ASSERT_EQ(waiter.next(), SessionEvent(SessionEvent::Usage{1, 0}));
  ASSERT_TRUE(setup_seen);
  // The deadline was set when the setup went out, before this frame was handled.
  clock_->advance(10_s);
  EXPECT_EQ(waiter.until_ended(),
            std::vector<SessionEvent>{SessionEvent::Ended{F::ServiceUnavailable}});
  EXPECT_EQ(log.count("gemini: setup not acknowledged in time"), 1u);
}

}  // namespace
}  // namespace quorel::gemini
