// The engine on its own thread: start, commands and replies from other threads, snapshot readers,
// the ways it ends, and what it undoes when it ends.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quorel/base/panic.hpp"
#include "quorel/core/engine/thread.hpp"
#include "quorel/testing/fake_engine.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

// Holds the test's ends of the engine's channels plus the fakes, so a test can pick how the engine
// ends: through a handle, by dropping the senders or by a command. Call start first and handle at
// most once, since handle moves the sender and the thread out.
struct EngineStart {
  EngineStart() { services.clock = clock; }

  // Spawns the thread; true once the engine reported ready.
  bool start() {
    auto [tx, rx] = base::channel<EngineCommand>();
    auto [forwarder, events_rx] = engine_event_channel();
    auto [ready_tx, ready_rx] = base::channel<EngineReady>();
    // A copy stays with the test while the original goes to handle_sender, so the command channel
    // has two senders until one is dropped.
    commands = tx;
    events = std::move(events_rx);
    auto spawned = spawn_engine_thread(
        EngineThreadContext{std::move(forwarder), std::move(ready_tx), std::move(rx),
                            services.config(), default_engine_timings(), shared, scheduling});
    EXPECT_TRUE(spawned.has_value());
    thread = std::move(*spawned);
    handle_sender = std::move(tx);
    return ready_rx.recv().has_value();
  }
  EngineHandle handle() {
    return EngineHandle(std::move(handle_sender), shared, std::move(thread));
  }
  // Every event until the channel closes (the engine thread has released its forwarder).
  std::vector<EngineEvent> all_events() {
    // Blocks until the engine lets go of its forwarder, so something must have told it to stop
    // first.
    std::vector<EngineEvent> out;
    while (auto e = events.recv()) out.push_back(std::move(*e));
    return out;
  }

  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  testing::FakeEngineServices services;
  std::shared_ptr<SharedSnapshot> shared = std::make_shared<SharedSnapshot>();
  std::shared_ptr<RecordedScheduling> scheduling = std::make_shared<RecordedScheduling>();
  base::Sender<EngineCommand> commands;  // the Shell's clone
  base::Sender<EngineCommand> handle_sender;
  base::Receiver<EngineEvent> events;
  base::JoinHandle thread;
};

template <class K>
std::size_t count(const std::vector<EngineEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.is<K>();
  return n;
}

// Settings and the failing credential store are set up before start, so ready must find both the
// loaded snapshot and the start-up error already there.
TEST(EngineThread, ReadyComesAfterTheFirstPublish) {
  EngineStart s;
  Settings french;
  french.ui_language = "fr";
  s.services.settings_file->store(french);
  s.services.credentials->fail_with(ErrorCode::SecretStoreUnavailable);
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.shared->clone().settings.ui_language, "fr") << "the stored settings, not defaults";
  auto first = s.events.try_recv();
  ASSERT_TRUE(first.has_value()) << "start-up events are on their way before ready";
  EXPECT_EQ(first->get_if<EngineEvent::Error>()->code, ErrorCode::SecretStoreUnavailable);

  { auto h = s.handle(); }
  // Releasing the handle has joined the thread, so these counters no longer change.
  EXPECT_EQ(s.scheduling->timer_begins, 1);
  EXPECT_EQ(s.scheduling->timer_ends, 1);
  EXPECT_EQ(s.scheduling->registrations, 1);
  EXPECT_EQ(s.scheduling->reverts, 1);
}

// Volumes from four threads, a key command from this one and two snapshot readers overlap, while
// the bridge thread keeps draining events.
TEST(EngineThread, CommandsFromManyThreadsWithReadersCloningAllTheWhile) {
  EngineStart s;
  s.services.credentials->put(KeySlot::Free, "free-key");
  ASSERT_TRUE(s.start());
  auto handle = s.handle();

  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const EngineSnapshot snap = handle.snapshot();
        EXPECT_LE(snap.settings.translation_volume_percent, 100);
      }
    });
  }
  std::thread bridge([&] {
    while (s.events.recv()) {
    }
  });

  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t, tx = s.commands]() mutable {
      for (int i = 0; i < 100; ++i) {
        // The modulo keeps the volume within 0 to 100, the bound the readers check: thread 3 at i
        // = 99 sends (75 + 99) % 101 = 73.
        EXPECT_TRUE(send_engine_command(tx, EngineCommand::SetTranslationVolume{
                                                static_cast<std::uint8_t>((t * 25 + i) % 101)}));
      }
    });
  }
  auto [reply, answer] = base::oneshot<std::uint8_t>();
  ASSERT_TRUE(handle.send_command(EngineCommand::StoreApiKey{
      KeySlot::Paid, base::SecretBytes::from_text("paid"), std::move(reply)}));
  EXPECT_EQ(answer.recv(), kNoError);
  EXPECT_TRUE(handle.snapshot().api_keys.paid_present) << "the reply came after the publish";
  for (auto& t : senders) t.join();

  // The readers use handle by reference, so they are joined before it is moved away; the bridge
  // ends only afterwards, when the engine closes the event channel.
  done = true;
  for (auto& t : readers) t.join();
  s.commands = {};
  { auto gone = std::move(handle); }
  bridge.join();
}

// The handle's end alone stops the engine: s.commands still holds a live sender here.
TEST(EngineThread, ReleasingTheHandleStopsTranslationAndJoins) {
  EngineStart s;
  ASSERT_TRUE(s.start());
  {
    auto handle = s.handle();
    handle.send_command(EngineCommand::SetTranslationEnabled{true});
  }
  const auto events = s.all_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events.back().is<EngineEvent::TranslationEnabledChanged>());
  EXPECT_FALSE(events.back().get_if<EngineEvent::TranslationEnabledChanged>()->enabled);
  EXPECT_FALSE(s.shared->clone().translation_enabled);
  EXPECT_EQ(s.scheduling->timer_ends, 1);
}

TEST(EngineThread, AllSendersGoneRunsTheShutdownSteps) {
  EngineStart s;
  ASSERT_TRUE(s.start());
  send_engine_command(s.commands, EngineCommand::SetTranslationEnabled{true});
  // Both senders have to go: with either one alive the command channel stays open and all_events
  // would keep waiting.
  s.commands = {};
  s.handle_sender = {};
  const auto events = s.all_events();
  ASSERT_TRUE(s.thread.join());
  EXPECT_EQ(count<EngineEvent::TranslationEnabledChanged>(events), 2u) << "on, then off";
  EXPECT_FALSE(s.shared->clone().translation_enabled);
}

TEST(EngineThread, AHandleOfAnEndedEngineFailsItsSendsAndJoinsAtOnce) {
  EngineStart s;
  ASSERT_TRUE(s.start());
  auto handle = s.handle();
  send_engine_command(s.commands, EngineCommand::Shutdown{});
  s.all_events();
  // The receiver goes last, right after the event channel closed.
  while (handle.send_command(EngineCommand::SetTheme{Theme::Dark})) std::this_thread::yield();
  EXPECT_FALSE(send_engine_command(s.commands, EngineCommand::SetTheme{Theme::Dark}));
}

TEST(EngineThread, EventsTheBridgeNeverReadAreCountedAfterTheDrainTime) {
  EngineStart s;
  ASSERT_TRUE(s.start());
  // Start-up events are taken out so that the channel is empty before the commands below.
  while (s.events.try_recv()) {
  }
  auto handle = s.handle();
  // Alternating 0 and 1 makes each command a change from the one before, so events keep coming
  // while nobody reads them.
  for (int i = 0; i < 300; ++i) {
    handle.send_command(EngineCommand::SetTranslationVolume{static_cast<std::uint8_t>(i % 2)});
  }
  // Its reply shows that the 300 commands before it were handled; what the full channel could not
  // take is not counted as dropped yet.
  auto [reply, answer] = base::oneshot<std::uint8_t>();
  handle.send_command(EngineCommand::SelectApiKey{KeySlot::Free, std::move(reply)});
  ASSERT_TRUE(answer.recv().has_value());
  EXPECT_EQ(s.shared->clone().dropped_events, 0u);

  std::atomic<bool> released{false};
  // Releasing the handle waits for the engine thread, whose drain waits for virtual time, so it
  // runs on a helper thread while this one moves the clock.
  std::thread release([&] {
    { auto gone = std::move(handle); }
    released = true;
  });
  // The drain polls every 1 ms of the engine's clock, for at most 100 ms of it.
  while (!released) {
    // Time moves only after a waiter is reported on the clock, so no steps are spent before the
    // drain has begun to wait.
    if (s.clock->wait_for_waiters(1, 10)) s.clock->advance(1_ms);
  }
  release.join();
  EXPECT_GE(s.clock->elapsed(), 100_ms);
  // The 44 events left when the drain gave up are counted; those that fitted in the channel can
  // still be read after the thread has ended.
  EXPECT_EQ(s.shared->clone().dropped_events, 44u);
  EXPECT_EQ(s.all_events().size(), kEventChannelSlots);
}

struct PanickingSettings final : SettingsFile {
  StoreResult<std::optional<Settings>> load() override { base::panic("settings: test fault"); }
  StoreOutcome save(const Settings&) override { return {}; }
};

TEST(EngineThread, AFatalStartUndoesTheSchedulingAndNeverReportsReady) {
  // Silences the panic report for this expected fault; the previous hook is put back at the end.
  auto previous = base::set_panic_hook([](const base::PanicInfo&) {});
  EngineStart s;
  auto config = s.services.config();
  // EngineStart::start takes its config straight from the services, so the thread is spawned by
  // hand to swap in the panicking file.
  config.settings_file = std::make_shared<PanickingSettings>();
  auto [tx, rx] = base::channel<EngineCommand>();
  auto [forwarder, events_rx] = engine_event_channel();
  auto [ready_tx, ready_rx] = base::channel<EngineReady>();
  auto spawned = spawn_engine_thread(
      EngineThreadContext{std::move(forwarder), std::move(ready_tx), std::move(rx),
                          std::move(config), default_engine_timings(), s.shared, s.scheduling});
  ASSERT_TRUE(spawned.has_value());
  // The thread's end drops ready_tx unsent, which a waiting caller sees as Disconnected rather
  // than a hang.
  EXPECT_EQ(ready_rx.recv().error(), base::RecvError::Disconnected);
  EXPECT_FALSE(spawned->join());
  EXPECT_EQ(s.scheduling->timer_ends, 1);
  EXPECT_EQ(s.scheduling->reverts, 1);
  EngineHandle handle(std::move(tx), s.shared, std::move(*spawned));
  EXPECT_FALSE(handle.send_command(EngineCommand::ToggleTranslation{}));
  base::set_panic_hook(std::move(previous));
}

TEST(EngineThread, RefusedSchedulingIsNotUndone) {
  EngineStart s;
  // Both requests are refused: each is still counted as attempted, but with nothing granted there
  // is nothing to revert.
  s.scheduling = std::make_shared<RecordedScheduling>(false, false);
  ASSERT_TRUE(s.start());
  { auto h = s.handle(); }
  EXPECT_EQ(s.scheduling->timer_begins, 1);
  EXPECT_EQ(s.scheduling->registrations, 1);
  EXPECT_EQ(s.scheduling->timer_ends, 0);
  EXPECT_EQ(s.scheduling->reverts, 0);
}

}  // namespace
}  // namespace quorel::core
