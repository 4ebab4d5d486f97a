// The 10 ms step: the idle stop and the elapsed time, driven by scripted ticks on a fake clock.

#include <gtest/gtest.h>

#include "quorel/core/engine/engine.hpp"
#include "quorel/testing/fake_engine.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

// Nothing is published here, so events stay queued in the engine. The helpers read the queue
// without draining it, which makes their results totals since the start.
struct TickRig {
  TickRig() {
    services.clock = clock;
    engine.emplace(services.config(), default_engine_timings());
  }
  // Jumps to an absolute time and ticks once, however long the gap, so the engine must work from
  // the clock and not from the number of ticks.
  void at(base::Instant t) {
    clock->set(t);
    engine->tick();
  }
  std::vector<ErrorCode> errors() const {
    std::vector<ErrorCode> out;
    for (const auto& e : engine->pending_events()) {
      if (const auto* err = e.get_if<EngineEvent::Error>()) out.push_back(err->code);
    }
    return out;
  }
  template <class K>
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& e : engine->pending_events()) n += e.is<K>();
    return n;
  }

  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  testing::FakeEngineServices services;
  std::optional<Engine> engine;
};

TEST(EngineTick, TranslationStopsByItselfAfterTenIdleMinutes) {
  TickRig r;
  r.engine->handle_command(EngineCommand::SetTranslationEnabled{true});
  r.at(1_s);  // the idle time starts here
  r.at(600_s);
  EXPECT_TRUE(r.errors().empty()) << "599 s idle";
  EXPECT_TRUE(r.engine->snapshot().translation_enabled);
  // Counted from the first tick at 1 s this is exactly 600 s, so reaching the limit is enough to
  // stop.
  r.at(601_s);
  EXPECT_EQ(r.errors(), std::vector{ErrorCode::IdleStopped});
  EXPECT_FALSE(r.engine->snapshot().translation_enabled);

  // Off, there is nothing to stop: the ticks go on without another error.
  r.at(2000_s);
  EXPECT_EQ(r.errors().size(), 1u);
}

TEST(EngineTick, ElapsedTimeIsAnnouncedOncePerSecondWhileOn) {
  TickRig r;
  r.clock->set(5_s);
  r.engine->handle_command(EngineCommand::SetTranslationEnabled{true});
  // 301 ticks run from 5 s to 8 s, but only three full seconds pass after the switch-on, so three
  // events are due.
  for (auto t = 5_s; t <= 8_s; t += 10_ms) r.at(t);
  EXPECT_EQ(r.count<EngineEvent::TranslationElapsed>(), 3u);
  EXPECT_EQ(r.engine->snapshot().translation_elapsed, 3_s);

  r.engine->handle_command(EngineCommand::SetTranslationEnabled{false});
  r.at(20_s);
  EXPECT_EQ(r.count<EngineEvent::TranslationElapsed>(), 3u) << "none while off";
  EXPECT_EQ(r.engine->snapshot().translation_elapsed, 0_s);
}

TEST(EngineTick, TicksStopWithTheEngine) {
  TickRig r;
  r.at(10_ms);
  // Taken after a working tick, so the difference below covers just the Shutdown and the two ticks
  // after it.
  const auto steps = r.engine->status_steps();
  r.engine->handle_command(EngineCommand::Shutdown{});
  r.at(20_ms);
  r.at(30_ms);
  EXPECT_EQ(r.engine->status_steps(), steps + 1) << "only the Shutdown's own status step";
}

}  // namespace
}  // namespace quorel::core
