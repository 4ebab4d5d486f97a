// The session loop driven by hand: the test plays every outcome of its waits and the clock, so
// the order of its branches is checked without timing luck.

#include <gtest/gtest.h>

#include <limits>

#include "quorel/gemini/protocol.hpp"
#include "quorel/gemini/session_task.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::gemini {
namespace {

using base::Duration;
using core::SessionEvent;
using core::SessionPhase;
using testing::CapturedLog;
using F = ServiceFailure;
using Kind = ReceivedFrame::Kind;
using namespace base::literals;

// The smallest acknowledgement: the parser looks at the key alone, whatever its value.
constexpr std::string_view kSetupComplete = R"({"setupComplete":{}})";

std::string usage_message(std::uint64_t prompt, std::uint64_t response) {
  return R"({"usageMetadata":{"promptTokenCount":)" + std::to_string(prompt) +
         R"(,"responseTokenCount":)" + std::to_string(response) + "}}";
}

// Splits the sample into two bytes, low byte first, as pcm_bytes_to_samples reads them: 5 becomes
// 05 00 and -1 becomes FF FF.
std::string audio_message(std::int16_t sample) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(sample & 0xff),
                                static_cast<std::uint8_t>((sample >> 8) & 0xff)};
  return R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")" +
         base64_encode(bytes) + R"("}}]}}})";
}

// Records what the loop asks for; the test answers.
class FakeIo final : public SessionIo {
 public:
  // Takes over the receiving end, while the fixture keeps the sender, so a test can queue audio
  // without a connector.
  explicit FakeIo(OutgoingReceiver rx) : rx_(std::move(rx)) {}

  // Time stands still between calls to advance(), which is why deadlines below can be compared
  // exactly.
  base::Instant now() const override { return now_; }
  void read_key() override { calls.push_back("read_key"); }
  void connect(base::SecretBytes key) override {
    // Records the key with the call, so a test can check that the stored key is the one used.
    calls.push_back("connect " + std::string(key.text()));
  }
  void abandon_connect() override { calls.push_back("abandon_connect"); }
  void write_text(std::string text) override {
    // Only notes the text. The write stays outstanding until the test calls on_written, which lets
    // a test hold a send open for as long as it needs.
    calls.push_back("write");
    written.push_back(std::move(text));
  }
  void read_frame() override {
    // The loop must not ask for a frame while an earlier request is open. The flag is cleared by
    // the fixture's frame(), and this check runs in every test that uses FakeIo.
    EXPECT_FALSE(reading) << "a second read while one is outstanding";
    reading = true;
    ++reads;
  }
  void send_close() override { calls.push_back("send_close"); }
  std::expected<OutgoingAudio, base::RecvError> next_outgoing() override {
    // Counts the attempt even when the channel is empty, so zero means the loop did not look at
    // all.
    ++outgoing_polls;
    return rx_.try_recv();
  }
  // Holds just the latest request; std::nullopt means the loop waits for no deadline.
  void wake_at(base::OptInstant deadline) override { wake = deadline; }
  void end() override { calls.push_back("end"); }

  base::Instant now_ = Duration::from_secs(100);
  std::vector<std::string> calls;
  std::vector<std::string> written;
  bool reading = false;
  int reads = 0;
  int outgoing_polls = 0;
  base::OptInstant wake;

 private:
  OutgoingReceiver rx_;
};

class SessionLoopTest : public ::testing::Test {
 public:
  SessionLoopTest() { reset(); }
  // Checks the session a test leaves behind; earlier ones are checked by reset().
  ~SessionLoopTest() override { check_one_end(); }

  // A fresh session (tables of cases make one per case).
  void reset() {
    // Has to come first: it reads the remaining events through the old shared_, which is replaced
    // below.
    check_one_end();
    events_.clear();
    shared_ = std::make_shared<SessionShared>(256);
    slot_ = std::make_shared<ModelSlot>(gemini_config_defaults().live_model);
    auto [tx, rx] = outgoing_channel(64);
    // The old loop was given the old FakeIo by reference, so it goes before io_.emplace destroys
    // that object.
    loop_.reset();
    tx_.emplace(std::move(tx));
    io_.emplace(std::move(rx));
    // The loop shares shared_ and slot_ with the test, so a test can request a close and see the
    // phase and the rejection mark directly.
    loop_.emplace(SessionLoop::Params{gemini_config_defaults(), {"de", "Puck"}, shared_, slot_},
                  *io_);
  }

  // Exactly one Ended, and it is the last event, whatever the test did.
  void check_one_end() {
    // A session that has not ended is left alone, so tests may stop while it is still running.
    if (!loop_ || !loop_->ended()) return;
    const auto& all = events();
    const auto ends = std::count_if(
        all.begin(), all.end(), [](const SessionEvent& e) { return e.is<SessionEvent::Ended>(); });
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(!all.empty() && all.back().is<SessionEvent::Ended>());
  }

  // Moves the clock and nothing else. A deadline that has passed takes effect at the next poll().
  void advance(Duration d) { io_->now_ = io_->now_ + d; }

  // A frame arrives (it completes the read unless it is a control frame).
  void frame(ReceivedFrame f) {
    // A control frame leaves the read open, so the flag stays set and the loop owes no new
    // read_frame call. Other frames need a read outstanding, and this fails the test if the loop
    // forgot to ask for one.
    if (f.kind != Kind::Control) {
      ASSERT_TRUE(io_->reading) << "no read outstanding";
      io_->reading = false;
    }
    loop_->on_frame(std::move(f));
  }
  void message(std::string_view text) { frame(ReceivedFrame::message(std::string(text))); }

  // Key read, connected, setup written: the loop waits for the acknowledgement.
  void connect_and_set_up() {
    // Each callback only hands the loop an outcome; the poll() after it makes the loop act. Tests
    // that put two outcomes in front of one poll() use this to check which of them wins.
    loop_->start();
    loop_->on_key(base::SecretBytes::from_text("AIza-key"));
    loop_->poll();
    loop_->on_connect({});
    loop_->poll();
    loop_->on_written(true);
    loop_->poll();
    // Exactly one write so far, the setup. Tests that count writes build on this.
    ASSERT_EQ(io_->written.size(), 1u);
    // The clock has not moved during these steps, so this is also the moment from which the setup
    // deadline counts.
    setup_sent_at_ = io_->now_;
  }
  void ready() {
    connect_and_set_up();
    message(kSetupComplete);
    loop_->poll();
    ASSERT_EQ(shared_->phase(), SessionPhase::Ready);
  }

  // Sends one chunk and completes its write.
  void send_chunk() {
    const std::int16_t chunk[] = {1, 2};
    ASSERT_EQ(tx_->try_send(OutgoingAudio::audio({chunk, chunk + 2})), base::SendStatus::Ok);
    // The first poll() takes the chunk and starts the write; the second, after on_written, lets
    // the loop go on to its next work.
    loop_->poll();
    loop_->on_written(true);
    loop_->poll();
  }

  // Our close frame went out; the service answers with its close.
  void complete_close() {
    // Needs a loop that has just asked for the close frame. The reason of the end was fixed when
    // closing began, so the normal code 1000 in the answer does not change it.
    ASSERT_EQ(io_->calls.back(), "send_close");
    loop_->on_close_sent(true);
    loop_->poll();
    frame(ReceivedFrame::close({1000, ""}));
    loop_->poll();
  }

  // Moves what waits in the queue behind what was collected before, so repeated calls return the
  // whole history. It also empties the queue: a later Usage could then no longer merge with a
  // waiting one, and a full audio queue would have room again.
  std::vector<SessionEvent>& events() {
    while (auto e = shared_->try_next()) events_.push_back(std::move(*e));
    return events_;
  }
  std::optional<F> ended_with() {
    // std::nullopt means no Ended has been queued yet, so comparing with a failure also checks
    // that the session is over.
    for (const auto& e : events()) {
      if (const auto* end = e.get_if<SessionEvent::Ended>()) return end->failure;
    }
    return std::nullopt;
  }
  std::size_t count_events(auto pred) {
    const auto& ev = events();
    return static_cast<std::size_t>(std::count_if(ev.begin(), ev.end(), pred));
  }
  bool called(std::string_view what) const {
    return std::find(io_->calls.begin(), io_->calls.end(), what) != io_->calls.end();
  }

  std::shared_ptr<SessionShared> shared_;
  std::shared_ptr<ModelSlot> slot_;
  std::optional<OutgoingSender> tx_;
  std::optional<FakeIo> io_;
  // Declared after io_, so it is destroyed before the FakeIo it was given.
  std::optional<SessionLoop> loop_;
  std::vector<SessionEvent> events_;
  base::Instant setup_sent_at_;
};

// ---- the key
// --------------------------------------------------------------------------------------

TEST_F(SessionLoopTest, EveryFailedKeyReadEndsWithKeyMissing) {
  using Store = core::StoreResult<std::optional<base::SecretBytes>>;
  // A missing key is an ordinary state and logs at Info; a store or job that failed logs at Warn.
  // The engine sees KeyMissing in all four cases, so only the log tells them apart.
  struct Case {
    const char* name;
    std::function<KeyJobResult()> result;
    base::log::Level level;
    std::string message;
  };
  const Case cases[] = {
      {"no key", [] { return KeyJobResult(Store(std::nullopt)); }, base::log::Level::Info,
       "gemini: no API key stored"},
      {"store refused the key",
       [] { return KeyJobResult(Store(std::unexpected(core::ErrorCode::ApiKeyRejected))); },
       base::log::Level::Warn, "gemini: credential store failed (ApiKeyRejected)"},
      {"store unavailable",
       [] { return KeyJobResult(Store(std::unexpected(core::ErrorCode::SecretStoreUnavailable))); },
       base::log::Level::Warn, "gemini: credential store failed (SecretStoreUnavailable)"},
      {"job failed", [] { return KeyJobResult(); }, base::log::Level::Warn,
       "gemini: credential store task failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    CapturedLog log;
    loop_->start();
    loop_->on_key(c.result());
    loop_->poll();
    // The whole list of calls: no connect is tried, and there is no close frame because there is
    // no connection.
    EXPECT_EQ(io_->calls, (std::vector<std::string>{"read_key", "end"}));
    const std::vector<testing::LogLine> want = {
        {c.level, "quorel_gemini::session::task", c.message},
        {base::log::Level::Info, "quorel_gemini::session::task",
         "gemini: session closed (KeyMissing)"}};
    EXPECT_EQ(log.lines(), want);
    EXPECT_EQ(events(), std::vector<SessionEvent>{SessionEvent::Ended{F::KeyMissing}});
  }
}

TEST_F(SessionLoopTest, CloseDuringTheKeyReadEndsLocalWithoutConnecting) {
  loop_->start();
  shared_->request_close();
  loop_->poll();
  // The loop does not wait for the key read to finish. The close request alone ends the session.
  EXPECT_EQ(ended_with(), F::Local);
  // The key arrives after all: thrown away.
  loop_->on_key(base::SecretBytes::from_text("AIza-key"));
  loop_->poll();
  EXPECT_FALSE(called("connect AIza-key"));
}

TEST_F(SessionLoopTest, CloseWhileConnectingAbandonsTheConnect) {
  loop_->start();
  loop_->on_key(base::SecretBytes::from_text("AIza-key"));
  loop_->poll();
  EXPECT_TRUE(called("connect AIza-key"));
  shared_->request_close();
  // The request and the connect result both wait for the same poll(). The request wins, so no
  // setup is written on the new connection.
  loop_->on_connect({});  // came too late
  loop_->poll();
  EXPECT_EQ(io_->calls.back(), "end");
  // The connect is given up even though its result had already come in.
  EXPECT_TRUE(called("abandon_connect"));
  EXPECT_FALSE(called("write"));
  EXPECT_EQ(ended_with(), F::Local);
}

TEST_F(SessionLoopTest, FailedConnectEndsWithItsKindWithoutAClose) {
  loop_->start();
  loop_->on_key(base::SecretBytes::from_text("AIza-key"));
  loop_->poll();
  loop_->on_connect(std::unexpected(F::Offline));
  loop_->poll();
  // The failure of the connect is passed on as it is, here Offline, and not folded into Network.
  EXPECT_EQ(ended_with(), F::Offline);
  EXPECT_FALSE(called("send_close"));
}

// ---- setup and the branch order
// --------------------------------------------------------------------

TEST_F(SessionLoopTest, SetupIsTheFirstMessageAndTheReadIsOutstanding) {
  CapturedLog log;
  connect_and_set_up();
  EXPECT_EQ(io_->written[0], build_setup_message("models/gemini-4-live-translate", {"de", "Puck"}));
  // The read is requested without waiting for the acknowledgement, so a refusal from the service
  // in answer to the setup can be received.
  EXPECT_TRUE(io_->reading);
  EXPECT_EQ(log.count("gemini: connected, sending setup"), 1u);
  // The loop asks to be woken 10 s after the setup was written.
  EXPECT_EQ(io_->wake, setup_sent_at_ + 10_s);
}

TEST_F(SessionLoopTest, ACloseBeatsAWaitingFrame) {
  ready();
  // The frame completes its read but is not handled before poll(), so it and the close request are
  // waiting together.
  message(audio_message(5));
  shared_->request_close();
  loop_->poll();
  EXPECT_EQ(io_->calls.back(), "send_close");
  // Answering the close needs a fresh read, so the loop must have taken the waiting frame and
  // asked for the next one by then.
  complete_close();
  EXPECT_EQ(ended_with(), F::Local);
  // The waiting frame was read during the close: audio there is not passed on.
  EXPECT_EQ(count_events([](const SessionEvent& e) { return e.is<SessionEvent::Audio>(); }), 0u);
}

TEST_F(SessionLoopTest, AWaitingAcknowledgementBeatsTheSetupDeadline) {
  connect_and_set_up();
  // Exactly 10 s is already due, so both branches could run at the next poll(). If the deadline
  // were looked at first, a session that was acknowledged would be closed.
  advance(10_s);  // the deadline has passed, and the acknowledgement waits
  message(kSetupComplete);
  loop_->poll();
  EXPECT_FALSE(loop_->ended());
  EXPECT_EQ(shared_->phase(), SessionPhase::Ready);
  // Once ready the setup deadline no longer applies.
  advance(60_s);
  loop_->poll();
  EXPECT_FALSE(loop_->ended());
}

TEST_F(SessionLoopTest, OtherFramesDoNotStopTheSetupDeadline) {
  CapturedLog log;
  connect_and_set_up();
  advance(5_s);
  message(audio_message(3));
  loop_->poll();
  message(usage_message(4, 0));
  loop_->poll();
  frame(ReceivedFrame::control());
  loop_->poll();
  // 5 s and 4.999999999 s leave the clock 1 ns short of the 10 s deadline. The three frames before
  // it must not have moved the deadline, or the next nanosecond would not trigger it.
  advance(Duration::from_nanos(4'999'999'999));
  loop_->poll();
  EXPECT_FALSE(called("send_close"));
  advance(1_ns);
  loop_->poll();
  EXPECT_EQ(log.count("gemini: setup not acknowledged in time"), 1u);
  complete_close();
  // The end is ServiceUnavailable and not Network: the connection worked, but the service did not
  // accept the setup in time.
  EXPECT_EQ(ended_with(), F::ServiceUnavailable);
  EXPECT_EQ(count_events([](const SessionEvent& e) { return e.is<SessionEvent::Ready>(); }), 0u);
}

TEST_F(SessionLoopTest, NothingIsReadFromTheOutgoingChannelBeforeReady) {
  const std::int16_t chunk[] = {7};
  // Goes straight into the channel. The session's send_audio would answer NotReady at this point.
  ASSERT_EQ(tx_->try_send(OutgoingAudio::audio({chunk, chunk + 1})), base::SendStatus::Ok);
  connect_and_set_up();
  message(audio_message(1));
  loop_->poll();
  advance(3_s);
  loop_->poll();
  EXPECT_EQ(io_->outgoing_polls, 0);
  EXPECT_EQ(io_->written.size(), 1u);  // the setup only

  message(kSetupComplete);
  // One poll() handles the acknowledgement and goes on to write the queued chunk, so audio that
  // waited is not held back until another wake-up.
  loop_->poll();
  ASSERT_EQ(io_->written.size(), 2u);
  EXPECT_EQ(io_->written[1], build_audio_message(chunk));
}

TEST_F(SessionLoopTest, ASecondSetupCompleteQueuesNoSecondReady) {
  CapturedLog log;
  ready();
  message(kSetupComplete);
  loop_->poll();
  // Both acknowledgements are logged, but mark_ready succeeds only the first time and the event
  // goes with it.
  EXPECT_EQ(log.count("gemini: session ready"), 2u);
  EXPECT_EQ(count_events([](const SessionEvent& e) { return e.is<SessionEvent::Ready>(); }), 1u);
}

TEST_F(SessionLoopTest, ServerMessagesBecomeEventsInTheirOrder) {
  CapturedLog log;
  ready();
  message(
      R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQA="}}]}},"usageMetadata":{"promptTokenCount":10,"responseTokenCount":20},"goAway":{"timeLeft":"12.5s"}})");
  loop_->poll();
  message(usage_message(1, 2));
  loop_->poll();
  // Usage carries session totals, not the counts of one message: 10 + 1 = 11 and 20 + 2 = 22. It
  // stands before GoAway because the second message updated the waiting entry. That works here
  // because events() is not called between the two messages.
  const std::vector<SessionEvent> want = {
      SessionEvent::Ready{},
      SessionEvent::Audio{{1}},
      SessionEvent::Usage{11, 22},  // a waiting Usage takes the new totals in place
      SessionEvent::GoAway{Duration(12, 500'000'000)},
  };
  EXPECT_EQ(events(), want);
  EXPECT_EQ(log.count("gemini: goAway received"), 1u);
  // One read from the connect and one after each of the three messages, the acknowledgement
  // included.
  EXPECT_EQ(io_->reads, 4);  // from the connect on, one outstanding after each message
}

TEST_F(SessionLoopTest, UsageTotalsSaturate) {
  ready();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Wrapping round would leave 1 for the prompt total (2^64 - 2 + 3) and 4 for the response total
  // (5 + 2^64 - 1). Both stay at the maximum instead.
  message(usage_message(kMax - 1, 5));
  loop_->poll();
  message(usage_message(3, kMax));
  loop_->poll();
  EXPECT_EQ(loop_->prompt_tokens(), kMax);
  EXPECT_EQ(loop_->response_tokens(), kMax);
}

// ---- the silence watch
// ------------------------------------------------------------------------------

TEST_F(SessionLoopTest, SilenceIsWatchedOnlyAfterASendAndAnyFrameStopsIt) {
  CapturedLog log;
  ready();
  // A service that has been sent nothing has nothing to answer, so a quiet session may last far
  // beyond 30 s.
  advance(100_s);  // nothing sent: no watch
  loop_->poll();
  EXPECT_FALSE(called("send_close"));

  send_chunk();
  EXPECT_EQ(io_->wake, io_->now_ + 30_s);
  advance(29_s);
  frame(ReceivedFrame::control());  // a ping clears the mark
  loop_->poll();
  // With the mark cleared and the setup deadline gone, no deadline is left to wait for.
  EXPECT_EQ(io_->wake, std::nullopt);
  // 34 s after the send, past the old limit; the ping has to have ended that watch and not merely
  // delayed it.
  advance(5_s);
  loop_->poll();
  EXPECT_FALSE(called("send_close"));

  send_chunk();
  advance(10_s);
  send_chunk();  // the watch runs from the first send after the last frame
  // 10 s and 19.999999999 s put the clock 1 ns short of 30 s after the first send. Had the second
  // send restarted the watch, about 10 s would still be left.
  advance(Duration::from_nanos(19'999'999'999));
  loop_->poll();
  EXPECT_FALSE(called("send_close"));
  advance(1_ns);
  loop_->poll();
  EXPECT_EQ(log.count("gemini: no answer from the server in time, connection considered lost"), 1u);
  // The connection is only presumed lost here, so the close frame is still sent, unlike after a
  // failed write or a lost stream.
  complete_close();
  EXPECT_EQ(ended_with(), F::Network);
}

TEST_F(SessionLoopTest, AWaitingFrameBeatsTheSilenceDeadline) {
  ready();
  send_chunk();
  advance(30_s);
  // At 30 s the deadline is due, but the waiting frame is handled first and clears the mark. A
  // late wake-up of the task must not count as silence of the service.
  message(usage_message(1, 1));
  loop_->poll();
  EXPECT_FALSE(loop_->ended());
  EXPECT_FALSE(called("send_close"));
}

// ---- sends
// ----------------------------------------------------------------------------------------

// A failed send, a send that times out and a lost stream end at once, without a close handshake.
TEST_F(SessionLoopTest, ConnectionLossEndsWithNetworkWithoutAClose) {
  struct Case {
    const char* name;
    // Brings the loop up to the loss and leaves the outcome waiting; the poll() after the call
    // makes the loop react to it.
    std::function<void(SessionLoopTest&)> lose;
    base::log::Level level;
    std::string message;
  };
  const Case cases[] = {
      {"send failed",
       [](SessionLoopTest& t) {
         const std::int16_t chunk[] = {1};
         t.tx_->try_send(OutgoingAudio::audio({chunk, chunk + 1}));
         t.loop_->poll();
         t.loop_->on_written(false);
       },
       base::log::Level::Info, "gemini: connection lost while sending"},
      {"send timed out",
       [](SessionLoopTest& t) {
         t.tx_->try_send(OutgoingAudio::stream_end());
         t.loop_->poll();
         EXPECT_EQ(t.io_->written.back(), build_stream_end_message());
         // A write has 5 s to complete, a shorter limit than the 30 s silence watch. The test
         // leaves on_written out, so this limit is the one that runs out.
         EXPECT_EQ(t.io_->wake, t.io_->now_ + 5_s);
         t.advance(5_s);
       },
       base::log::Level::Warn, "gemini: send timed out, connection considered lost"},
      {"stream lost", [](SessionLoopTest& t) { t.frame(ReceivedFrame::lost()); },
       base::log::Level::Info, "gemini: connection lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ready();
    // Starts after ready(), so the lines about connecting and setup stay out of the exact
    // comparison.
    CapturedLog log;
    c.lose(*this);
    loop_->poll();
    const std::vector<testing::LogLine> want = {
        {c.level, "quorel_gemini::session::task", c.message},
        {base::log::Level::Info, "quorel_gemini::session::task",
         "gemini: session closed (Network)"}};
    EXPECT_EQ(log.lines(), want);
    EXPECT_EQ(ended_with(), F::Network);
    EXPECT_FALSE(called("send_close"));
  }
}

TEST_F(SessionLoopTest, ACloseDuringASlowSendIsLocalNotATimeOut) {
  ready();
  tx_->try_send(OutgoingAudio::stream_end());
  loop_->poll();
  // The stream end is never reported as written, so without the request this poll() would end with
  // Network.
  advance(5_s);  // the send's deadline is due too: the close request comes first
  shared_->request_close();
  loop_->poll();
  complete_close();
  EXPECT_EQ(ended_with(), F::Local);
}

TEST_F(SessionLoopTest, ASetupThatCannotBeSentEndsWithNetwork) {
  loop_->start();
  loop_->on_key(base::SecretBytes::from_text("AIza-key"));
  loop_->poll();
  loop_->on_connect({});
  loop_->poll();
  // The setup gets no special treatment: a write that fails before the session is ready counts as
  // a lost connection too.
  loop_->on_written(false);
  loop_->poll();
  EXPECT_EQ(ended_with(), F::Network);
}

TEST_F(SessionLoopTest, TheEngineLettingGoOfTheChannelEndsLocal) {
  ready();
  // A channel without a sender means that no one can send any more. The loop takes that as a close
  // request and still goes through the close handshake.
  tx_->release();
  loop_->poll();
  complete_close();
  EXPECT_EQ(ended_with(), F::Local);
}

// ---- the ends
// -------------------------------------------------------------------------------------

TEST_F(SessionLoopTest, ServerCloseFramesAreClassified) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::string reason;
    bool ready;
    F want;
    std::string logged;
  };
  // The reason text is looked at as well as the code, and so is the phase. An empty 1008 means
  // RegionUnsupported before the session is ready and Protocol after it, while a reason about the
  // key gives KeyRejected. A close frame without a code is logged as 1005, the WebSocket number
  // for "no status received".
  const Case cases[] = {
      {1008, "API Key not valid. Please pass a valid API key.", false, F::KeyRejected, "1008"},
      {1008, "", false, F::RegionUnsupported, "1008"},
      {1008, "", true, F::Protocol, "1008"},
      {std::nullopt, "", true, F::Network, "1005"},
      {1007, "Invalid value at setup.model", false, F::ModelUnavailable, "1007"},
      {1011, "RESOURCE_EXHAUSTED", true, F::Quota, "1011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged + " " + c.reason);
    reset();
    CapturedLog log;
    connect_and_set_up();
    if (c.ready) {
      message(kSetupComplete);
      loop_->poll();
    }
    frame(ReceivedFrame::close({c.code, c.reason}));
    loop_->poll();
    EXPECT_EQ(log.count("gemini: server closed with code " + c.logged), 1u);
    // The rest is dropped unread: usage after the service's close is not counted.
    message(usage_message(5, 5));
    loop_->poll();
    // The lost stream ends the drain. The result stays the one taken from the close frame and does
    // not turn into Network.
    frame(ReceivedFrame::lost());
    loop_->poll();
    // The service closed first, so the loop only reads to the end and starts no close of its own.
    EXPECT_FALSE(called("send_close"));
    EXPECT_EQ(loop_->prompt_tokens(), 0u);
    EXPECT_EQ(count_events([](const SessionEvent& e) { return e.is<SessionEvent::Usage>(); }), 0u);
    EXPECT_EQ(ended_with(), c.want);
    // Only a refused model marks the slot.
    EXPECT_EQ(slot_->wait_rejected(*base::system_clock(), Duration::zero()),
              c.want == F::ModelUnavailable);
  }
}

TEST_F(SessionLoopTest, TheDrainAfterTheServersCloseIsBounded) {
  ready();
  frame(ReceivedFrame::close({1000, ""}));
  loop_->poll();
  // The wait for the stream to end after the service's close gets 2 s, so a peer that keeps the
  // connection open cannot hold the session.
  EXPECT_EQ(io_->wake, io_->now_ + 2_s);
  advance(2_s);
  loop_->poll();
  // Code 1000 from the service in a ready session that no one asked to close counts as a lost
  // connection.
  EXPECT_EQ(ended_with(), F::Network);
}

TEST_F(SessionLoopTest, UsageReadDuringOurCloseIsCounted) {
  ready();
  shared_->request_close();
  loop_->poll();
  loop_->on_close_sent(true);
  loop_->poll();
  // Tokens spent up to the close still belong in the totals, so usage is read on while the close
  // is under way and is queued ahead of Ended.
  message(usage_message(7, 8));
  loop_->poll();
  message(audio_message(1));  // dropped
  loop_->poll();
  frame(ReceivedFrame::close({1000, ""}));
  loop_->poll();
  const std::vector<SessionEvent> want = {SessionEvent::Ready{}, SessionEvent::Usage{7, 8},
                                          SessionEvent::Ended{F::Local}};
  EXPECT_EQ(events(), want);
}

TEST_F(SessionLoopTest, OurCloseStopsAtItsDeadlineOrAFailedCloseFrame) {
  ready();
  shared_->request_close();
  loop_->poll();
  // The 2 s run from the start of the close and cover both sending the frame and waiting for the
  // answer.
  EXPECT_EQ(io_->wake, io_->now_ + 2_s);
  loop_->on_close_sent(true);
  loop_->poll();
  advance(2_s);  // the service never closes
  loop_->poll();
  EXPECT_EQ(ended_with(), F::Local);

  reset();
  connect_and_set_up();
  shared_->request_close();
  loop_->poll();
  // When the close frame cannot be sent no answer can be expected, so the loop ends without
  // waiting out the 2 s. Here the session was not ready yet, and the result is Local all the same.
  loop_->on_close_sent(false);
  loop_->poll();
  EXPECT_EQ(ended_with(), F::Local);
}

TEST_F(SessionLoopTest, UnreadableMessageClosesWithProtocol) {
  CapturedLog log;
  ready();
  // One frame that does not parse is enough to give up the session; the loop does not skip it and
  // read on.
  message("not json");
  loop_->poll();
  EXPECT_EQ(log.count("gemini: unreadable server message"), 1u);
  complete_close();
  EXPECT_EQ(ended_with(), F::Protocol);
}

TEST_F(SessionLoopTest, DroppedAudioIsReportedAtTheEnd) {
  CapturedLog log;
  ready();
  // events() is not called in this loop, so nothing leaves the queue. 256 blocks fit and 258 - 256
  // = 2 are dropped, which shows that the waiting Ready takes none of the audio places.
  for (int i = 0; i < 258; ++i) {
    message(audio_message(1));
    loop_->poll();
  }
  frame(ReceivedFrame::lost());
  loop_->poll();
  EXPECT_EQ(log.count("gemini: 2 received audio blocks were dropped, queue full"), 1u);
  EXPECT_EQ(ended_with(), F::Network);  // Ended is queued past the full queue
}

}  // namespace
}  // namespace quorel::gemini
