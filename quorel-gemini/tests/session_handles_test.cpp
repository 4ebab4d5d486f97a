/*
 * Tests what the engine holds of a live session, its audio and events halves, against the state
 * shared with the session task. The connector's spawner stores the task's inputs in the fixture
 * instead of starting anything, so a test calls open() first and then acts as the task through
 * task and shared(). Audio travels from send_audio through the outgoing channel to task->outgoing,
 * and events travel back from push_session_event to try_next. Phase changes, close requests and
 * wake-ups are made by direct calls in the test, so nothing depends on timing.
 */
#include <gtest/gtest.h>

#include <optional>

#include "quorel/gemini/connector.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/gemini_fakes.hpp"

namespace quorel::gemini {
namespace {

using core::SendRefusal;
using core::SessionEvent;
using core::SessionPhase;
using namespace base::literals;

// A connector whose spawner keeps the task's inputs, so the test plays the task.
class SessionHandles : public ::testing::Test {
 protected:
  // The spawner has run by the time this returns, so task is filled and shared() may be used. A
  // second open() replaces the stored inputs, and with them the receiving end of the earlier
  // session's channel.
  core::LiveSession open(std::shared_ptr<ModelSlot> slot = nullptr,
                         core::SessionRequest request = {"de", "Puck"}) {
    GeminiLiveConnector connector([this](SessionTaskInputs in) { task.emplace(std::move(in)); },
                                  gemini_endpoints(), gemini_config_defaults(),
                                  testing::ScriptedKeySource::none(), std::move(slot));
    return connector.open_live_session(request);
  }
  // Needs an open() before it and no task.reset() since, because it dereferences the optional
  // without a check.
  SessionShared& shared() { return *task->shared; }
  void push_audio(std::int16_t v) { push_session_event(shared(), SessionEvent::Audio{{v}}); }

  std::optional<SessionTaskInputs> task;
};

// Ended and a close request both outrank the ready phase, and a session that ended before it was
// ready answers Closed, not NotReady. An empty chunk gets the same answer as a full one, so it can
// serve to ask whether sending is possible.
TEST_F(SessionHandles, SendAnswersByPhase) {
  const std::int16_t chunk[] = {1, 2, 3};
  struct Case {
    const char* name;
    bool ready;
    bool ended;
    bool close;
    std::optional<SendRefusal> want;  // none: ok
  };
  const Case cases[] = {
      {"connecting", false, false, false, SendRefusal::NotReady},
      {"ready", true, false, false, std::nullopt},
      {"ended", true, true, false, SendRefusal::Closed},
      {"ended before ready", false, true, false, SendRefusal::Closed},
      {"ready, asked to close", true, false, true, SendRefusal::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open();
    if (c.ready) {
      ASSERT_TRUE(shared().mark_ready());
    }
    if (c.ended) shared().mark_ended();
    if (c.close) session.audio->close();
    // Turns the result round: std::nullopt stands for success, so it can be compared with want
    // directly.
    const auto refusal = [](core::SendResult r) {
      return r ? std::nullopt : std::optional(r.error());
    };
    EXPECT_EQ(refusal(session.audio->send_audio({})), c.want);
    EXPECT_EQ(refusal(session.audio->send_audio(chunk)), c.want);
    EXPECT_EQ(refusal(session.audio->end_audio_stream()), c.want);
    // An empty slice never queues anything.
    std::size_t queued = 0;
    while (task->outgoing.try_recv()) ++queued;
    // Three calls succeed in the ready case but two items arrive, the chunk and the stream end. A
    // refused call leaves nothing in the channel.
    EXPECT_EQ(queued, c.want ? 0u : 2u);
  }
}

TEST_F(SessionHandles, OutgoingItemsInOrderAndTheSixtyFifthIsFull) {
  auto session = open();
  ASSERT_TRUE(shared().mark_ready());
  // 63 chunks and the stream end fill the 64 places. The stream end has no place of its own, so it
  // is refused as Full like a chunk.
  for (std::int16_t i = 0; i < 63; ++i) {
    const std::int16_t chunk[] = {i};
    ASSERT_TRUE(session.audio->send_audio(chunk)) << i;
  }
  ASSERT_TRUE(session.audio->end_audio_stream());
  const std::int16_t more[] = {99};
  EXPECT_EQ(session.audio->send_audio(more), std::unexpected(SendRefusal::Full));
  EXPECT_EQ(session.audio->end_audio_stream(), std::unexpected(SendRefusal::Full));

  for (std::int16_t i = 0; i < 63; ++i) {
    auto item = task->outgoing.try_recv();
    ASSERT_TRUE(item);
    ASSERT_EQ(item->kind, OutgoingAudio::Kind::Samples);
    ASSERT_EQ(item->samples, std::vector<std::int16_t>{i});
  }
  auto last = task->outgoing.try_recv();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, OutgoingAudio::Kind::StreamEnd);
  // Empty, not Disconnected, because the session still holds the sender. It also shows that the
  // two refused calls left nothing behind.
  EXPECT_EQ(task->outgoing.try_recv().error(), base::RecvError::Empty);

  // The task let go of its end: the channel is closed.
  task.reset();
  EXPECT_EQ(session.audio->send_audio(more), std::unexpected(SendRefusal::Closed));
}

TEST_F(SessionHandles, SendWakesTheTaskAndTheLastSenderClosesTheChannel) {
  auto session = open();
  ASSERT_TRUE(shared().mark_ready());
  int wakes = 0;
  // The callback serves for one wake-up, so the test registers it again below before it expects
  // the second.
  task->outgoing.wait([&] { ++wakes; });
  const std::int16_t chunk[] = {5};
  ASSERT_TRUE(session.audio->send_audio(chunk));
  EXPECT_EQ(wakes, 1);
  // Takes the chunk out first. What wakes the receiver next can then only be the sender going
  // away, and the last check finds no item in front of Disconnected.
  ASSERT_TRUE(task->outgoing.try_recv());

  task->outgoing.wait([&] { ++wakes; });
  session.audio.reset();
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(shared().close_requested());
  EXPECT_EQ(task->outgoing.try_recv().error(), base::RecvError::Disconnected);
}

TEST_F(SessionHandles, AudioIsCappedAndDropsAreCounted) {
  auto session = open();
  // Created after open(), which logs a line of its own; the exact comparison of log.lines() below
  // would otherwise see it.
  testing::CapturedLog log;
  int notified = 0;
  session.events->set_notifier([&] { ++notified; });
  for (int i = 0; i < 300; ++i) push_audio(static_cast<std::int16_t>(i));

  // Of 300 blocks 256 fit and 44 are dropped. Only the first drop is logged, so a stalled reader
  // does not flood the log.
  EXPECT_EQ(session.events->dropped_audio_blocks(), 44u);
  EXPECT_EQ(notified, 256);  // dropped blocks do not notify
  EXPECT_EQ(
      log.lines(),
      (std::vector<testing::LogLine>{{base::log::Level::Warn, "quorel_gemini::session::shared",
                                      "gemini: event queue full, 1 audio blocks dropped so far"}}));
  int read = 0;
  while (auto e = session.events->try_next()) {
    ASSERT_TRUE(e->is<SessionEvent::Audio>());
    // The blocks kept are the oldest, 0 to 255: a full queue refuses the new block and does not
    // push out a waiting one.
    EXPECT_EQ(e->get_if<SessionEvent::Audio>()->samples[0], read);
    ++read;
  }
  EXPECT_EQ(read, 256);

  // Room again after reading; the next warning comes with the 257th drop.
  for (int i = 0; i < 256 + 213; ++i) push_audio(0);
  // The count goes on over the session and is not cleared by reading: 256 of the 469 blocks fit,
  // 213 are dropped, and 44 + 213 = 257 brings the second warning.
  EXPECT_EQ(session.events->dropped_audio_blocks(), 44u + 213u);
  EXPECT_EQ(log.count("gemini: event queue full, 257 audio blocks dropped so far"), 1u);
  EXPECT_EQ(log.lines().size(), 2u);
}

// The cap holds for audio only. Ended must get through a full queue, or the reader would never
// learn that the session is over.
TEST_F(SessionHandles, EndedIsQueuedBehindAFullAudioQueue) {
  auto session = open();
  for (int i = 0; i < 256; ++i) push_audio(1);
  push_session_event(shared(), SessionEvent::Ended{core::ServiceFailure::Network});
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(session.events->try_next()->is<SessionEvent::Audio>());
  EXPECT_EQ(session.events->try_next(),
            SessionEvent(SessionEvent::Ended{core::ServiceFailure::Network}));
  EXPECT_FALSE(session.events->try_next());
}

TEST_F(SessionHandles, UsageAndGoAwayWaitOnceEachInPlace) {
  auto session = open();
  using U = SessionEvent::Usage;
  using G = SessionEvent::GoAway;
  push_session_event(shared(), G{30_s});
  push_audio(1);
  push_session_event(shared(), U{1, 2});
  push_audio(2);
  push_session_event(shared(), U{3, 4});
  push_session_event(shared(), G{10_s});
  push_session_event(shared(), G{20_s});  // the earlier deadline stays

  std::vector<SessionEvent> got;
  while (auto e = session.events->try_next()) got.push_back(std::move(*e));
  // The two kinds merge differently. Usage{3, 4} replaces the waiting {1, 2}, while GoAway keeps
  // the smaller time: 30 s falls to 10 s and the later 20 s changes nothing. Both stay at the
  // place where they first queued, so neither moves behind audio that came later.
  EXPECT_EQ(got, (std::vector<SessionEvent>{G{10_s}, SessionEvent::Audio{{1}}, U{3, 4},
                                            SessionEvent::Audio{{2}}}));

  // Once taken, the next one queues behind what came meanwhile.
  push_audio(3);
  push_session_event(shared(), U{5, 6});
  push_session_event(shared(), G{5_s});
  ASSERT_TRUE(session.events->try_next()->is<SessionEvent::Audio>());
  // Usage{5, 6} is still waiting, so {7, 8} takes its place in front of GoAway.
  push_session_event(shared(), U{7, 8});
  EXPECT_EQ(session.events->try_next(), SessionEvent(U{7, 8}));
  EXPECT_EQ(session.events->try_next(), SessionEvent(G{5_s}));
  EXPECT_FALSE(session.events->try_next());
}

TEST_F(SessionHandles, RepeatedGoAwayDoesNotGrowTheQueue) {
  auto session = open();
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    // i % 50 runs from 0 to 49, so the times run from 60 s down to 11 s, and the one event left
    // holds 11 s.
    push_session_event(shared(), SessionEvent::GoAway{base::Duration::from_secs(60 - i % 50)});
  }
  EXPECT_EQ(session.events->try_next(), SessionEvent(SessionEvent::GoAway{11_s}));
  EXPECT_FALSE(session.events->try_next());
}

TEST_F(SessionHandles, SetNotifierCallsOnceWhenEventsWait) {
  auto session = open();
  int first = 0;
  session.events->set_notifier([&] { ++first; });
  EXPECT_EQ(first, 0);  // nothing waits

  push_session_event(shared(), SessionEvent::Ready{});
  EXPECT_EQ(first, 1);

  int second = 0;
  std::optional<SessionEvent> taken;
  // The notifier runs outside every lock, so it may read the queue itself.
  session.events->set_notifier([&] {
    ++second;
    taken = session.events->try_next();
  });
  // Called during set_notifier because Ready was already waiting. Without that call a reader that
  // registers late would sleep on a queue that is not empty.
  EXPECT_EQ(second, 1);
  EXPECT_EQ(taken, SessionEvent(SessionEvent::Ready{}));
  push_session_event(shared(), SessionEvent::Usage{1, 1});
  EXPECT_EQ(second, 2);
  EXPECT_EQ(first, 1);  // the replaced one is no longer called
}

TEST_F(SessionHandles, ReleasingOnlyTheEventsHalfAsksToCloseOnce) {
  auto session = open();
  ASSERT_TRUE(shared().mark_ready());
  int wakes = 0;
  shared().close_notify().wait([&] { ++wakes; });
  // Letting go of one half is enough to ask for the close, even though the audio half is still
  // held.
  session.events.reset();
  EXPECT_TRUE(shared().close_requested());
  EXPECT_EQ(wakes, 1);

  session.audio->close();
  const std::int16_t chunk[] = {1};
  EXPECT_EQ(session.audio->send_audio(chunk), std::unexpected(SendRefusal::Closed));
  session.audio.reset();
  // The request was already made, so neither close() nor the release of the audio half leaves
  // another permit for the task.
  EXPECT_FALSE(shared().close_notify().take_permit());  // no second wake-up
  EXPECT_EQ(wakes, 1);
}

TEST_F(SessionHandles, CloseRequestBeforeTheTaskWaitsIsKept) {
  auto session = open();
  session.audio->close();
  session.audio->close();
  int wakes = 0;
  // Two close() calls before anyone waits leave a single permit. This wait uses it up at once, and
  // the next one stays pending.
  shared().close_notify().wait([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  shared().close_notify().wait([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);  // one permit only
}

TEST_F(SessionHandles, PhaseMovesOnceEachWay) {
  auto session = open();
  EXPECT_EQ(shared().phase(), SessionPhase::Connecting);
  EXPECT_TRUE(shared().mark_ready());
  EXPECT_FALSE(shared().mark_ready());
  // mark_ended returns the phase it replaced, so a caller can tell whether the session had been
  // ready and whether it was the first to end it.
  EXPECT_EQ(shared().mark_ended(), SessionPhase::Ready);
  EXPECT_EQ(shared().mark_ended(), SessionPhase::Ended);
  EXPECT_FALSE(shared().mark_ready());
}

TEST_F(SessionHandles, ConnectorHandsTheTaskCopiesAndTheSlotsModel) {
  testing::CapturedLog log;
  auto slot = std::make_shared<ModelSlot>("models/other-live");
  auto session = open(slot, {"ja", std::nullopt});
  ASSERT_TRUE(task);
  // The slot's name wins over the default in the configuration. The second half of the test opens
  // without a slot and gets the default back.
  EXPECT_EQ(task->config.live_model, "models/other-live");
  EXPECT_EQ(task->config.connect_timeout, 10_s);
  EXPECT_EQ(task->request, (core::SessionRequest{"ja", std::nullopt}));
  EXPECT_EQ(task->endpoints, gemini_endpoints());
  // The very same slot object, not a copy, so a rejection marked by the task is seen by whoever
  // holds the slot.
  EXPECT_EQ(task->model_slot, slot);
  EXPECT_TRUE(task->key_source);
  EXPECT_EQ(shared().phase(), SessionPhase::Connecting);
  EXPECT_EQ(log.count("gemini: opening a session"), 1u);

  task.reset();
  auto plain = open();
  EXPECT_EQ(task->config.live_model, "models/gemini-4-live-translate");
  EXPECT_EQ(task->model_slot, nullptr);
}

TEST(ModelSlot, MarkOnlyTheNameItHolds) {
  testing::FakeClock clock;
  ModelSlot slot("models/a");
  // A mark for a name the slot does not hold is ignored, so a late rejection of an old model
  // cannot hit its replacement. The zero wait only asks for the mark and does not block.
  slot.mark_rejected("models/b");
  EXPECT_FALSE(slot.wait_rejected(clock, base::Duration::zero()));
  slot.mark_rejected("models/a");
  EXPECT_TRUE(slot.wait_rejected(clock, base::Duration::zero()));
  EXPECT_FALSE(slot.wait_rejected(clock, base::Duration::zero()));  // taking the mark clears it

  slot.mark_rejected("models/a");
  slot.replace("models/a");  // the same name keeps a pending mark
  EXPECT_TRUE(slot.wait_rejected(clock, base::Duration::zero()));
  slot.mark_rejected("models/a");
  slot.replace("models/c");  // another name clears it
  EXPECT_EQ(slot.current(), "models/c");
  EXPECT_FALSE(slot.wait_rejected(clock, base::Duration::zero()));
}

}  // namespace
}  // namespace quorel::gemini
