/*
 * Gives the session tests a machine wired to a fake connector and a fixture that moves virtual
 * time. Feeding a Direction also pumps it and drains its outputs into one growing list, which the
 * typed views filter in order. The fixture owns the clock and overlap token that directions share,
 * and its run helpers alternate a clock step with a pump of each listed direction.
 */
#pragma once
// A direction as its owner drives it: feed, pump, then take every output. Time is virtual.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "quorel/core/engine/session_machine.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/fake_live.hpp"

namespace quorel::core::session_test {

using namespace quorel::base::literals;
using base::Duration;
using base::Instant;
using testing::FakeClock;
using testing::FakeLiveConnector;
using testing::FakeLiveSession;
using In = MachineInput;
using Out = MachineOutput;

inline std::vector<std::int16_t> loud(std::size_t n, std::int16_t v = 1000) {
  return std::vector<std::int16_t>(n, v);
}
// Below the audible threshold (32).
inline std::vector<std::int16_t> quiet(std::size_t n) { return std::vector<std::int16_t>(n, 32); }

struct Direction {
  Direction(std::shared_ptr<FakeClock> clock, std::shared_ptr<OverlapToken> token,
            SessionTimings timings = {}, SessionRequest request = {"fr", std::nullopt})
      : connector(std::make_shared<FakeLiveConnector>()),
        machine(std::make_unique<SessionMachine>(
            std::move(request), SessionServices{connector, clock, std::move(token)}, timings)) {}

  void feed(MachineInput input) {
    machine->feed(std::move(input));
    pump();
  }
  void pump() {
    machine->pump();
    drain();
  }
  void drain() {
    while (auto o = machine->pop_output()) out.push_back(std::move(*o));
    // Each take gives the chunks sent since the last one, so the total is kept here.
    silence_chunks += machine->take_silence_chunks_sent();
  }

  template <class T>
  std::vector<T> all() const {
    std::vector<T> r;
    for (const auto& o : out) {
      if (const T* t = o.get_if<T>()) r.push_back(*t);
    }
    return r;
  }
  std::vector<ErrorCode> errors() const {
    std::vector<ErrorCode> r;
    for (const auto& e : all<Out::Error>()) r.push_back(e.code);
    return r;
  }
  std::vector<SessionState> states() const {
    std::vector<SessionState> r;
    for (const auto& s : all<Out::StateChanged>()) r.push_back(s.state);
    return r;
  }
  std::vector<OutputRoute> routes() const {
    std::vector<OutputRoute> r;
    for (const auto& s : all<Out::OutputRoute>()) r.push_back(s.route);
    return r;
  }
  std::vector<std::vector<std::int16_t>> audio() const {
    std::vector<std::vector<std::int16_t>> r;
    for (const auto& a : all<Out::Audio>()) r.push_back(a.samples);
    return r;
  }
  SessionState state() const { return machine->published_state(); }
  FakeLiveSession& session(std::size_t i) { return connector->session(i); }
  std::size_t opened() const { return connector->opened(); }

  // Declared before machine because members are built in this order and the machine's constructor
  // needs the connector.
  std::shared_ptr<FakeLiveConnector> connector;
  std::unique_ptr<SessionMachine> machine;
  // Grows over the whole test; clear it to look at one step alone.
  std::vector<MachineOutput> out;
  std::uint64_t silence_chunks = 0;
};

class SessionFixture : public ::testing::Test {
 protected:
  Instant now() const { return clock->elapsed(); }

  // Moves time on in steps of `tick`, pumping every direction after each step, as the engine's
  // tick does.
  void run_for(Duration total, Duration tick = 10_ms) { run_until(now() + total, tick); }
  void run_until(Instant end, Duration tick = 10_ms) {
    while (now() < end) {
      // The last step is cut so the run lands on end exactly: 250 ms in 100 ms ticks goes 100,
      // 100, 50. If end is already reached, nothing is pumped.
      clock->advance(std::min(tick, end - now()));
      for (Direction* d : directions) d->pump();
    }
  }
  // Runs in ticks until `done` holds, at most `limit`; answers whether it held.
  template <class Pred>
  bool run_until_true(Pred done, Duration limit, Duration tick = 10_ms) {
    const Instant end = now() + limit;
    // A condition that already holds costs no time and no pump. Steps aren't cut here, so the
    // limit can be overrun by less than one tick.
    while (!done()) {
      if (now() >= end) return false;
      clock->advance(tick);
      for (Direction* d : directions) d->pump();
    }
    return true;
  }

  // The clock and token have to stay declared above dir, which is built from them.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<OverlapToken> token = std::make_shared<OverlapToken>();
  Direction dir{clock, token};
  std::vector<Direction*> directions{&dir};
};

}  // namespace quorel::core::session_test
