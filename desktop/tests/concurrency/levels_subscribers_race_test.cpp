// The levels set changed from several threads while the bridge reads it and emits: the engine
// hears true and false alternately, starting with true, and the last word matches the set.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>
#include <vector>

#include "quorel/desktop/bridge/events.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::desktop {
namespace {

class CountingSink final : public UiSink {
 public:
  explicit CountingSink(std::shared_ptr<LevelsSubscribers> levels) : levels_(std::move(levels)) {}
  void emit_event(const UiEvent&) override { ++events; }
  void emit_levels(const core::EngineEvent::Levels&) override {
    frames += static_cast<int>(levels_->labels().size());
  }
  void emit_envelope(const core::EngineEvent::Envelope&) override { ++envelopes; }
  std::atomic<int> events{0};
  std::atomic<int> frames{0};
  std::atomic<int> envelopes{0};

 private:
  std::shared_ptr<LevelsSubscribers> levels_;
};

TEST(LevelsSubscribersRace, EngineHearsAlternatingTruthsThatEndWithTheSet) {
  auto [commands, engine] = base::channel<core::EngineCommand>();
  auto levels = std::make_shared<LevelsSubscribers>(commands);
  auto sink = std::make_shared<CountingSink>(levels);
  auto clock = std::make_shared<testing::FakeClock>();
  auto [events, received] = base::bounded_channel<core::EngineEvent>(256);
  auto bridge = spawn_bridge_thread(std::move(received), sink, levels, clock);
  ASSERT_TRUE(bridge);

  std::vector<std::thread> windows;
  for (const char* label : {"main", "bubble"}) {
    windows.emplace_back([&levels, label] {
      for (int i = 0; i < 2000; ++i) {
        if (i % 2 == 0) {
          (void)levels->add(label);
        } else {
          (void)levels->remove(label);
        }
      }
    });
  }
  std::thread producer([&events, &clock] {
    for (int i = 0; i < 3000; ++i) {
      clock->advance(base::Duration::from_millis(10));
      events.send(core::EngineEvent::Levels{});
      if (i % 3 == 0) events.send(core::EngineEvent::Envelope{core::Direction::Inbound, {}});
      if (i % 100 == 0) events.send(core::EngineEvent::DevicesChanged{});
    }
  });
  for (auto& t : windows) t.join();
  producer.join();
  // Both windows end subscribed to nothing; one stays for the last check.
  ASSERT_TRUE(levels->add("main"));
  events = {};
  ASSERT_TRUE(bridge->join());

  std::vector<bool> told;
  while (auto c = engine.try_recv()) {
    if (const auto* s = std::get_if<core::EngineCommand::SetLevelsSubscribed>(&c->kind)) {
      told.push_back(s->value);
    }
  }
  ASSERT_FALSE(told.empty());
  for (std::size_t i = 0; i < told.size(); ++i) {
    ASSERT_EQ(told[i], i % 2 == 0) << "at " << i;
  }
  EXPECT_TRUE(told.back());  // "main" is in the set
  EXPECT_EQ(sink->events.load(), 30);
}

}  // namespace
}  // namespace quorel::desktop
