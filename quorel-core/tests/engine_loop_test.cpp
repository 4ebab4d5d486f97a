// The worker loop in virtual time: a scripted body records what the loop asks of it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorel/core/engine/engine.hpp"
#include "quorel/core/engine/loop.hpp"
#include "quorel/testing/fake_engine.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;
using testing::FakeEngineServices;
using testing::JumpClock;

struct Step {
  enum Kind { Command, Publish, Tick } kind;
  int value;            // the command's number, or the tick's time in ms
  std::uint64_t at_us;  // the time it started

  bool operator==(const Step&) const = default;
};

class ScriptedBody final : public LoopBody {
 public:
  explicit ScriptedBody(JumpClock& clock) : clock_(clock) {}

  void handle_command(EngineCommand command) override {
    int value = command.tag();
    if (const auto* c = std::get_if<EngineCommand::SetOriginalVolume>(&command.kind)) {
      value = c->percent;
    }
    steps.push_back({Step::Command, value, clock_.elapsed().as_micros()});
    if (command.tag() == kShutdownTag) stopped_ = true;
    clock_.advance(per_command);
  }
  void publish() override { steps.push_back({Step::Publish, 0, clock_.elapsed().as_micros()}); }
  void tick() override {
    const auto now = clock_.elapsed();
    steps.push_back({Step::Tick, static_cast<int>(now.as_millis()), now.as_micros()});
    clock_.advance(tick_takes);
    if (++ticks == stop_after_ticks) sender.reset();  // every sender gone: the loop shuts down
  }
  bool stopped() const override { return stopped_; }

  // The ticks, each with the number of commands handled before it.
  std::vector<std::pair<int, int>> ticks_after_commands() const {
    std::vector<std::pair<int, int>> out;
    int commands = 0;
    for (const auto& s : steps) {
      if (s.kind == Step::Command) ++commands;
      if (s.kind == Step::Tick) out.emplace_back(commands, s.value);
    }
    return out;
  }

  base::Duration per_command;
  base::Duration tick_takes;
  int stop_after_ticks = 1;
  int ticks = 0;
  std::optional<base::Sender<EngineCommand>> sender;
  std::vector<Step> steps;

 private:
  JumpClock& clock_;
  bool stopped_ = false;
};

struct LoopRig {
  LoopRig() {
    auto [tx, rx] = base::channel<EngineCommand>();
    body.sender = std::move(tx);
    commands = std::move(rx);
  }
  void queue(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      body.sender->send(EngineCommand::SetOriginalVolume{static_cast<std::uint8_t>(i)});
    }
  }

  JumpClock clock;
  ScriptedBody body{clock};
  base::Receiver<EngineCommand> commands;
};

TEST(EngineLoop, IdleTicksFallOnTheGridEachFollowedByAPublish) {
  LoopRig r;
  r.body.stop_after_ticks = 4;
  run_engine_loop(r.body, r.commands, r.clock);

  const std::vector<Step> expected = {
      {Step::Tick, 10, 10'000},
      {Step::Publish, 0, 10'000},
      {Step::Tick, 20, 20'000},
      {Step::Publish, 0, 20'000},
      {Step::Tick, 30, 30'000},
      {Step::Publish, 0, 30'000},
      {Step::Tick, 40, 40'000},
      {Step::Publish, 0, 40'000},
      {Step::Command, kShutdownTag, 40'000},  // the last sender went away in the fourth tick
      {Step::Publish, 0, 40'000},
  };
  EXPECT_EQ(r.body.steps, expected);
}

TEST(EngineLoop, CommandsRunInBatchesOfSixteenBeforeTheDeadlineIsLookedAt) {
  struct Case {
    base::Duration per_command;
    std::vector<std::pair<int, int>> ticks;  // (commands handled before it, its time in ms)
  };
  const Case cases[] = {
      // 40 commands in no time: three batches, then the tick on the grid.
      {0_ms, {{40, 10}}},
      // The deadline passes at the 20th command; the tick waits for the end of the second batch.
      {500_us, {{32, 16}, {40, 20}}},
      // The deadline passes at the 10th; the second batch makes the tick late (32 ms), so the next
      // one is due 10 ms after it, not on the missed 20 and 30 ms marks.
      {1_ms, {{16, 16}, {32, 32}, {40, 42}}},
  };
  for (const auto& c : cases) {
    LoopRig f;
    f.body.per_command = c.per_command;
    f.body.stop_after_ticks = static_cast<int>(c.ticks.size());
    f.queue(0, 40);
    run_engine_loop(f.body, f.commands, f.clock);

    EXPECT_EQ(f.body.ticks_after_commands(), c.ticks) << c.per_command.as_micros() << " us";
    // Every command, in order, is followed by its own publish.
    int next = 0;
    for (std::size_t i = 0; i < f.body.steps.size(); ++i) {
      const Step& s = f.body.steps[i];
      if (s.kind != Step::Command || s.value == kShutdownTag) continue;
      EXPECT_EQ(s.value, next++);
      ASSERT_LT(i + 1, f.body.steps.size());
      EXPECT_EQ(f.body.steps[i + 1].kind, Step::Publish);
    }
    EXPECT_EQ(next, 40);
  }
}

TEST(EngineLoop, ALateTickSkipsTheMissedTicks) {
  LoopRig r;
  r.body.stop_after_ticks = 3;
  r.body.tick_takes = 35_ms;  // every tick is slow; the grid starts again after each one
  run_engine_loop(r.body, r.commands, r.clock);
  EXPECT_EQ(r.body.ticks_after_commands(),
            (std::vector<std::pair<int, int>>{{0, 10}, {0, 55}, {0, 100}}));
}

TEST(EngineLoop, CommandsArrivingBetweenTicksDoNotMoveTheGrid) {
  LoopRig r;
  r.body.stop_after_ticks = 2;
  r.body.per_command = 3_ms;
  r.queue(0, 2);  // handled at 0 and 3 ms; the first tick stays at 10
  run_engine_loop(r.body, r.commands, r.clock);
  EXPECT_EQ(r.body.ticks_after_commands(), (std::vector<std::pair<int, int>>{{2, 10}, {2, 20}}));
}

TEST(EngineLoop, ShutdownInABatchLeavesTheLaterCommandsInTheChannel) {
  LoopRig r;
  r.queue(1, 1);
  r.body.sender->send(EngineCommand::Shutdown{});
  r.queue(2, 2);
  run_engine_loop(r.body, r.commands, r.clock);
  const std::vector<Step> expected = {{Step::Command, 1, 0},
                                      {Step::Publish, 0, 0},
                                      {Step::Command, kShutdownTag, 0},
                                      {Step::Publish, 0, 0}};
  EXPECT_EQ(r.body.steps, expected);
  EXPECT_EQ(r.commands.size(), 2u);
}

// The same with the real engine: the later commands' callers see their replies dropped once the
// receiver goes with the thread.
TEST(EngineLoop, ShutdownDropsTheRepliesOfLaterCommands) {
  auto clock = std::make_shared<JumpClock>();
  FakeEngineServices services;
  services.clock = clock;
  services.credentials->put(KeySlot::Free, "free-key");
  services.credentials->put(KeySlot::Paid, "paid-key");
  Engine engine(services.config(), default_engine_timings());
  auto [tx, rx] = base::channel<EngineCommand>();
  auto [events, events_rx] = engine_event_channel();
  SharedSnapshot shared;

  tx.send(EngineCommand::SetStopAtCap{false});
  tx.send(EngineCommand::Shutdown{});
  auto [reply, answer] = base::oneshot<std::uint8_t>();
  tx.send(EngineCommand::SelectApiKey{KeySlot::Paid, std::move(reply)});

  engine.run(rx, shared, events);
  EXPECT_TRUE(engine.stopped());
  EXPECT_FALSE(shared.clone().settings.stop_at_cap);
  EXPECT_EQ(shared.clone().api_keys.active, KeySlot::Free) << "the later command did not run";
  EXPECT_EQ(answer.try_recv().error(), base::RecvError::Empty);
  { auto gone = std::move(rx); }
  EXPECT_EQ(answer.try_recv().error(), base::RecvError::Disconnected);
}

}  // namespace
}  // namespace quorel::core
