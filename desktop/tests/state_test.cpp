#include "quorel/desktop/shell/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorel/testing/freed_memory_scan.hpp"
#include "shell_fixture.hpp"

namespace quorel::desktop {
namespace {

using C = core::EngineCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A tag names the kind of command and leaves out its value, so subscribing to levels and
// unsubscribing have the same tag.
std::uint8_t tag_of(const core::EngineCommand& c) { return c.tag(); }

TEST(SendUnlessUpdateBusy, TheGuardRefusesOnlyStartsDuringAnUpdate) {
  struct Case {
    // A function and not a command, because each case needs one command to send and another to
    // take the tag from.
    std::function<core::EngineCommand()> make;
    bool start;
  };
  const Case cases[] = {
      {[] { return C::SetTranslationEnabled{true}; }, true},
      {[] { return C::SetTranslationEnabled{false}; }, false},
      {[] { return C::ToggleTranslation{}; }, true},  // also when it would stop translation
      {[] { return C::SetMode{core::EngineMode::TryVoice}; }, true},
      {[] { return C::SetMode{core::EngineMode::Call}; }, false},
      {[] { return C::SetMode{core::EngineMode::Listen}; }, false},
      {[] { return C::SetMode{core::EngineMode::Speak}; }, false},
      {[] { return C::SetLevelsSubscribed{true}; }, false},
  };
  // Without an update all eight commands arrive, followed by Shutdown. During one the three starts
  // are refused, so five commands and Shutdown remain.
  for (const bool updating : {false, true}) {
    fixture::StandInEngine engine;
    EngineStart start = engine.start();
    Shell shell(start.commands, start.snapshot);
    shell.update_installing->store(updating);
    std::vector<std::uint8_t> sent;
    for (const auto& c : cases) {
      const auto r = send_unless_update_busy(shell, c.make());
      if (updating && c.start) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), "update_busy");
      } else {
        EXPECT_TRUE(r);
        sent.push_back(tag_of(c.make()));
      }
    }
    start = EngineStart{};  // Shutdown and join: every command sent has arrived
    sent.push_back(core::kShutdownTag);
    EXPECT_EQ(engine.tags(), sent) << "updating " << updating;
  }
}

TEST(SendUnlessUpdateBusy, AfterTheEngineEndedEveryCommandIsEngineStoppedAndKeysAreWiped) {
  fixture::StandInEngine engine;
  EngineStart start = engine.start();
  Shell shell(start.commands, start.snapshot);
  // Destroying the handle ends the engine thread, while the Shell still holds a sender to the
  // closed channel.
  start.engine.reset();
  ASSERT_TRUE(engine.ended());
  EXPECT_EQ(send_unless_update_busy(shell, C::SetTranslationEnabled{false}).error().code(),
            "engine_stopped");

  constexpr std::string_view kKey = "AIzaDroppedKey-shell-0123456789abcdef";
  // Looks for the key's text in memory blocks as they are freed. It has to exist before the
  // command is made, and the block below ends the lives of the command, the reply and the result
  // before the counts are read.
  testing::FreedMemoryScan scan(kKey);
  {
    auto [reply, answer] = base::oneshot<std::uint8_t>();
    const auto r = send_unless_update_busy(
        shell,
        C::StoreApiKey{core::KeySlot::Free, base::SecretBytes::from_text(kKey), std::move(reply)});
    EXPECT_EQ(r.error().code(), "engine_stopped");
  }
  // At least one freed block shows that the scan was really watching. Without this, zero hits
  // would prove nothing.
  EXPECT_GE(scan.blocks_freed(), 1u);
  EXPECT_EQ(scan.hits(), 0u);
}

// A release with no owner, or with a label that differs only in case, returns false and leaves the
// owner as it was. Setting an empty owner clears it whatever the label.
TEST(ModeOwner, ReleasesOnlyTheSameLabelByteForByte) {
  ModeOwner owner;
  EXPECT_FALSE(owner.release_if("main"));
  owner.set("main");
  EXPECT_FALSE(owner.release_if("Main"));
  EXPECT_FALSE(owner.release_if("bubble"));
  EXPECT_EQ(owner.get(), "main");
  EXPECT_TRUE(owner.release_if("main"));
  EXPECT_EQ(owner.get(), std::nullopt);
  owner.set("bubble");
  owner.set(std::nullopt);
  EXPECT_EQ(owner.get(), std::nullopt);
}

TEST(LevelsSubscribers, TheEngineHearsOnlyTheFirstJoinAndTheLastLeave) {
  fixture::StandInEngine engine;
  EngineStart start = engine.start();
  Shell shell(start.commands, start.snapshot);
  LevelsSubscribers& levels = *shell.levels;
  EXPECT_TRUE(levels.add("main"));    // true sent
  EXPECT_TRUE(levels.add("bubble"));  // nothing
  EXPECT_TRUE(levels.add("bubble"));  // once only
  EXPECT_THAT(levels.labels(), UnorderedElementsAre("main", "bubble"));
  EXPECT_TRUE(levels.remove("main"));    // nothing
  EXPECT_TRUE(levels.remove("other"));   // not there: nothing
  EXPECT_TRUE(levels.remove("bubble"));  // false sent
  EXPECT_THAT(levels.labels(), IsEmpty());
  start = EngineStart{};
  const std::uint8_t subscribe = tag_of(C::SetLevelsSubscribed{true});
  // Three joins and three removals lead to just two messages: true for the first join and false
  // when the last label leaves. They show as the same tag twice.
  EXPECT_THAT(engine.tags(), ElementsAre(subscribe, subscribe, core::kShutdownTag));

  // The engine gone: the set keeps the change and the caller hears engine_stopped.
  EXPECT_EQ(levels.add("main").error().code(), "engine_stopped");
  EXPECT_THAT(levels.labels(), ElementsAre("main"));
  EXPECT_TRUE(levels.add("bubble"));  // the set was not empty: nothing to send
  EXPECT_TRUE(levels.remove("main"));
  // This removal empties the set, so it has to send and fails, while the one before left "bubble"
  // in place and had nothing to send.
  EXPECT_EQ(levels.remove("bubble").error().code(), "engine_stopped");
}

TEST(RunningEngine, IsTakenOnceAndReleasedInOrder) {
  fixture::StandInEngine engine;
  EngineStart start = engine.start();
  std::atomic<bool> bridge_saw_engine_end{false};
  auto bridge = base::spawn(
      "quorel-bridge", base::kStack2MiB,
      [events = std::make_shared<base::Receiver<core::EngineEvent>>(std::move(start.events)),
       &engine, &bridge_saw_engine_end] {
        // Receiving ends only when the engine thread lets go of its sender, which it does after
        // marking itself ended.
        while (events->recv()) {
        }
        // The channel closes when the engine thread has ended.
        bridge_saw_engine_end = engine.ended();
      });
  RunningEngine running({.runtime = std::move(start.runtime),
                         .bridge = std::move(*bridge),
                         .engine = std::move(start.engine)});
  auto first = running.take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(running.take());
  // The engine has to be stopped before the bridge is waited for: the bridge loops until the event
  // channel closes, so waiting for it first would never end.
  release_running_engine(std::move(*first));
  EXPECT_EQ(engine.shutdowns(), 1);
  EXPECT_TRUE(bridge_saw_engine_end);
}

}  // namespace
}  // namespace quorel::desktop
