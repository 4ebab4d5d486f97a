#pragma once
// A simulated audio world for the audio layer's tests: the virtual clock, the simulator, the
// priority stand-in and the context built on them, plus helpers that drive the clock while a call
// blocks on it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quorel/audio/context.hpp"
#include "quorel/audio/devices.hpp"
#include "quorel/base/log.hpp"
#include "quorel/platform/coreaudio/sim_audio.hpp"
#include "quorel/platform/priority.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::base {
// Instants and durations print as milliseconds in test failures.
inline void PrintTo(const Duration& d, std::ostream* os) { *os << d.as_millis() << " ms"; }
}  // namespace quorel::base

namespace quorel::audio::testing {

namespace ca = platform::coreaudio;
using namespace base::literals;
using ca::SimCall;
using ca::SimEndpoint;
using ca::SimFault;
using ca::SimPacket;

// Every log record of the process, from the moment the first world is made.
class LogCapture final : public base::log::Logger {
 public:
  struct Line {
    base::log::Level level;
    std::string target;
    std::string message;
  };
  static LogCapture& get() {
    static const std::shared_ptr<LogCapture> capture = [] {
      auto c = std::make_shared<LogCapture>();
      base::log::set_logger(c);
      base::log::set_max_level(base::log::LevelFilter::Debug);
      return c;
    }();
    return *capture;
  }
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void log(const base::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  void flush() override {}
  std::vector<Line> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& l : take()) out.push_back(l.message);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

class AudioWorld : public ::testing::Test {
 protected:
  AudioWorld() { LogCapture::get().take(); }

  std::shared_ptr<quorel::testing::FakeClock> clock =
      std::make_shared<quorel::testing::FakeClock>();
  std::shared_ptr<ca::SimAudio> sim = std::make_shared<ca::SimAudio>(clock);
  std::shared_ptr<platform::SimPriority> priority = std::make_shared<platform::SimPriority>();
  std::shared_ptr<platform::process::SimProcesses> processes =
      std::make_shared<platform::process::SimProcesses>();
  std::shared_ptr<platform::registry::SimRegistry> registry =
      std::make_shared<platform::registry::SimRegistry>();
  ContextRef ctx = AudioContext::create(sim, clock, priority, processes, registry);
  WinAudioDevices devices{ctx, std::make_shared<ListenerSlot>()};

  // Moves the clock from one waiter's deadline to the next until `done` holds (bounded in real
  // time), each time once `waiters` threads are blocked on it: say how many threads wait, or the
  // clock may jump past a deadline a thread is about to ask for.
  template <class Pred>
  bool drive_until(Pred done, std::size_t waiters = 1, base::Duration virtual_limit = 600_s) {
    const base::Instant end = clock->elapsed() + virtual_limit;
    const auto real_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > real_end || clock->elapsed() > end) return false;
      if (!clock->wait_blocked(waiters, 2)) continue;
      if (done()) return true;
      if (const auto next = clock->next_deadline()) clock->set(*next);
    }
    return true;
  }

  // Runs `call` on a helper thread, driving the clock (with `waiters` threads on it) until it
  // returns.
  template <class Call>
  auto driven(Call call, std::size_t waiters = 1) {
    auto future = std::async(std::launch::async, std::move(call));
    EXPECT_TRUE(drive_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        waiters));
    return future.get();
  }

  // Lets the clock reach `t`, deadline by deadline, and waits until `n` waiters are settled.
  void run_until(base::Instant t, std::size_t n = 1) {
    while (clock->elapsed() < t) ASSERT_TRUE(clock->step(n, since(t, clock->elapsed())));
    ASSERT_TRUE(clock->wait_blocked(n));
  }
  void run_for(base::Duration d, std::size_t n = 1) { run_until(clock->elapsed() + d, n); }

  // Releases a stream while the clock moves: its thread may be waiting on it.
  template <class Stream>
  void release(Stream& stream) {
    driven([&] { stream.reset(); });
  }

  // `frames` frames of one value per channel, as one packet.
  static SimPacket frames_of(base::Instant at, std::vector<float> frame, std::size_t frames,
                             std::uint32_t flags = 0) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i)
      samples.insert(samples.end(), frame.begin(), frame.end());
    return SimPacket(at, std::move(samples), flags);
  }

  std::vector<base::Instant> times_of(SimCall call, std::string_view target = {}) const {
    std::vector<base::Instant> out;
    for (const auto& r : sim->calls(call)) {
      if (target.empty() || r.target == target) out.push_back(r.at);
    }
    return out;
  }
};

}  // namespace quorel::audio::testing
