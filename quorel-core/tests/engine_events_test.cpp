// The event forwarder with its overflow queue, and the publish that hands state and events out.

#include <gtest/gtest.h>

#include "quorel/core/engine/engine.hpp"
#include "quorel/core/engine/event_forwarder.hpp"
#include "quorel/core/engine/loop.hpp"
#include "quorel/testing/fake_engine.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

// The number travels as the elapsed seconds, so a test can read order and losses back from the
// events themselves. These events wait in the queue when the channel is full; level frames do not.
EngineEvent numbered(std::uint64_t i) {
  return EngineEvent::TranslationElapsed{base::Duration::from_secs(i)};
}
EngineEvent levels() { return EngineEvent::Levels{{0.5f, 0.25f}, {0.0f, 0.0f}}; }

// The numbers of the events the reader can take now.
std::vector<std::uint64_t> read_all(base::Receiver<EngineEvent>& rx) {
  // Takes without waiting and stops at the first empty read, so events still in the overflow queue
  // are not seen until a flush moves them. Events of another kind are taken too but leave no
  // number.
  std::vector<std::uint64_t> out;
  while (auto e = rx.try_recv()) {
    if (const auto* n = e->get_if<EngineEvent::TranslationElapsed>())
      out.push_back(n->elapsed.secs());
  }
  return out;
}

// Half-open: range(0, 301) ends with 300.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (auto i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(EventForwarder, OverflowWaitsAndLeavesInOrderAsTheReaderReads) {
  auto [fwd, rx] = engine_event_channel();
  for (std::uint64_t i = 0; i < 300; ++i) fwd.forward(numbered(i));
  EXPECT_EQ(rx.size(), kEventChannelSlots);
  // 300 events less the 256 slots leaves 44 waiting.
  EXPECT_EQ(fwd.queued(), 44u);
  EXPECT_EQ(fwd.dropped(), 0u);

  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 10; ++i)
    seen.push_back(rx.try_recv()->get_if<EngineEvent::TranslationElapsed>()->elapsed.secs());
  // Reading alone moves nothing out of the queue. The ten freed slots take 256 to 265 here, and
  // 266 to 299 go on waiting.
  fwd.flush();
  EXPECT_EQ(fwd.queued(), 34u);
  fwd.forward(numbered(300));  // goes behind the waiting ones
  for (auto n : read_all(rx)) seen.push_back(n);
  // The read before this emptied the channel of 10 to 265, so one flush has room for the last 35,
  // ending with 300.
  fwd.flush();
  for (auto n : read_all(rx)) seen.push_back(n);
  EXPECT_EQ(seen, range(0, 301));
  EXPECT_EQ(fwd.queued(), 0u);
}

TEST(EventForwarder, AFullQueueDropsItsOldestAndCountsIt) {
  auto [fwd, rx] = engine_event_channel();
  const std::uint64_t full = kEventChannelSlots + kEventOverflowLimit;
  // 256 + 1024 = 1280 events fit without loss: 0 to 255 lie in the channel, 256 to 1279 in the
  // queue.
  for (std::uint64_t i = 0; i < full; ++i) fwd.forward(numbered(i));
  EXPECT_FALSE(fwd.take_changed());
  fwd.forward(numbered(full));
  EXPECT_EQ(fwd.queued(), kEventOverflowLimit);
  EXPECT_EQ(fwd.dropped(), 1u);
  // Asking also resets the flag, so one drop is reported as a change once.
  EXPECT_TRUE(fwd.take_changed());
  EXPECT_FALSE(fwd.take_changed());

  std::vector<std::uint64_t> seen;
  // Each round reads up to 256 numbers and refills the channel from the queue. The loop ends when
  // a flush had nothing left to move.
  do {
    for (auto n : read_all(rx)) seen.push_back(n);
    fwd.flush();
  } while (rx.size() > 0);
  std::vector<std::uint64_t> expected = range(0, kEventChannelSlots);
  // The channel's own events are older but out of reach of the drop, so the gap lies between 255
  // and 257, and the newest, 1280, is kept.
  for (auto n : range(kEventChannelSlots + 1, full + 1)) expected.push_back(n);  // 256 went
  EXPECT_EQ(seen, expected);
}

TEST(EventForwarder, LevelFramesAreNeverQueued) {
  auto [fwd, rx] = engine_event_channel();
  fwd.forward(levels());
  EXPECT_EQ(rx.size(), 1u) << "with room and nothing waiting, levels go straight through";
  // The level frame holds one slot, so 255 of these 256 fit and the last one waits.
  for (std::uint64_t i = 1; i < kEventChannelSlots + 1; ++i) fwd.forward(numbered(i));
  ASSERT_EQ(fwd.queued(), 1u);
  // An envelope is treated like a level frame: both are refused and counted, and the queue keeps
  // its single event.
  fwd.forward(levels());
  fwd.forward(EngineEvent::Envelope{Direction::Inbound, {}});
  EXPECT_EQ(fwd.queued(), 1u);
  EXPECT_EQ(fwd.dropped(), 2u);
}

TEST(EventForwarder, AGoneReaderStopsTheCountingAndEmptiesTheQueue) {
  auto [fwd, rx] = engine_event_channel();
  for (std::uint64_t i = 0; i < 300; ++i) fwd.forward(numbered(i));
  { auto gone = std::move(rx); }
  // This call finds the reader gone; the 44 waiting events are discarded without being counted as
  // dropped.
  fwd.forward(numbered(300));
  EXPECT_TRUE(fwd.receiver_gone());
  EXPECT_EQ(fwd.queued(), 0u);
  // With a reader that is merely slow, the level frames in this mix would each add to the count.
  for (std::uint64_t i = 0; i < 2000; ++i) fwd.forward(i % 2 ? levels() : numbered(i));
  EXPECT_EQ(fwd.dropped(), 0u);
  EXPECT_FALSE(fwd.take_changed());
}

TEST(EventForwarder, DrainGivesTheReaderAtMostItsTimeThenCountsTheRest) {
  testing::JumpClock clock;
  SharedSnapshot shared;
  auto [fwd, rx] = engine_event_channel();
  for (std::uint64_t i = 0; i < 300; ++i) fwd.forward(numbered(i));
  fwd.drain(shared, kEventDrainTime, clock);
  EXPECT_EQ(clock.elapsed(), 100_ms) << "polled every 1 ms until the time was up";
  EXPECT_EQ(fwd.dropped(), 44u);
  // The drain stores the count in the snapshot itself, with no publish after it.
  EXPECT_EQ(shared.clone().dropped_events, 44u);
  EXPECT_EQ(rx.size(), kEventChannelSlots) << "what is in the channel stays readable";

  // A reader that keeps up: the drain ends at once and touches nothing.
  auto [fwd2, rx2] = engine_event_channel();
  fwd2.forward(numbered(1));
  const auto writes = shared.writes();
  fwd2.drain(shared, kEventDrainTime, clock);
  EXPECT_EQ(clock.elapsed(), 100_ms);
  EXPECT_EQ(shared.writes(), writes);
}

// The engine is optional because the services must be set up before config() is read. The
// references bind to the members of channel, so they have to be declared after it.
struct PublishRig {
  PublishRig() {
    services.clock = std::make_shared<testing::JumpClock>();
    services.app_audio->set_supported(false);  // an empty inventory: no DevicesChanged at start
    engine.emplace(services.config(), default_engine_timings());
  }
  testing::FakeEngineServices services;
  std::optional<Engine> engine;
  SharedSnapshot shared;
  std::pair<EventForwarder, base::Receiver<EngineEvent>> channel = engine_event_channel();
  EventForwarder& fwd = channel.first;
  base::Receiver<EngineEvent>& rx = channel.second;
};

TEST(EnginePublish, CopiesTheSnapshotOnlyWhenItChangedAndPublishesTheDropCount) {
  PublishRig r;
  r.engine->publish(r.shared, r.fwd);  // the start-up state
  const auto writes = r.shared.writes();
  r.engine->publish(r.shared, r.fwd);
  EXPECT_EQ(r.shared.writes(), writes) << "nothing changed, no events: no lock taken";

  // The bound is inclusive: 1281 events, one more than channel and queue hold together, so exactly
  // one is dropped.
  for (std::uint64_t i = 0; i <= kEventChannelSlots + kEventOverflowLimit; ++i) {
    r.engine->queue_event(numbered(i));
  }
  r.engine->publish(r.shared, r.fwd);
  EXPECT_TRUE(r.engine->pending_events().empty());
  EXPECT_EQ(r.shared.clone().dropped_events, 1u);
  EXPECT_EQ(r.shared.writes(), writes + 1) << "only the count was stored";

  r.engine->queue_event(levels());  // the queue still holds 1024
  r.engine->publish(r.shared, r.fwd);
  EXPECT_EQ(r.shared.clone().dropped_events, 2u);
}

}  // namespace
}  // namespace quorel::core
