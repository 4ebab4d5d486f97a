// The bridge's road to the pages, in real time: how long an event of the real engine takes from
// the engine's channel to the page (median and 99th percentile), and how many level frames a
// second reach a subscribed page from a producer that sends one every 10 ms.
//
// Run by hand: quorel_bridge_bench. Each benchmark runs once and reports its figures as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop_world.hpp"
#include "quorel/base/file_logger.hpp"
#include "quorel/base/log.hpp"
#include "quorel/desktop/bridge/events.hpp"
#include "quorel/desktop/commands/ui_sink.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/shell/testing/shell_world.hpp"

namespace {

namespace qd = quorel::desktop;
namespace core = quorel::core;
namespace base = quorel::base;
namespace shell = quorel::shell;
using Clock = std::chrono::steady_clock;

// The shell over the fake desktop with a main window whose page listens to the engine's events.
struct Pages {
  shell::testing::ShellWorld world;
  Pages() {
    auto context = shell::testing::context_granting({"plugin:event|listen"}, {"main"});
    if (!world.start(std::move(context))) throw std::runtime_error("no shell");
    if (!world.h().create_window(pd_options())) throw std::runtime_error("no window");
    for (const char* event : {"engine:event", "engine:levels"}) {
      auto reply = world.desktop->invoke("main", "plugin:event|listen",
                                         std::string(R"({"event":")") + event + R"("})");
      world.idle();
      if (!reply.get().ok) throw std::runtime_error("the page cannot listen");
    }
  }
  static quorel::platform::desktop::WindowOptions pd_options() {
    quorel::platform::desktop::WindowOptions o;
    o.label = "main";
    return o;
  }
  std::size_t page_events(std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : world.desktop->page_events("main")) n += e.event == name ? 1 : 0;
    return n;
  }
};

// The kinds that reach the pages as "engine:event".
bool ui_event_kind(const core::EngineEvent& e) {
  return !std::holds_alternative<core::EngineEvent::Levels>(e.kind) &&
         !std::holds_alternative<core::EngineEvent::Envelope>(e.kind) &&
         !std::holds_alternative<core::EngineEvent::PlaybackSummary>(e.kind);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// From the moment an event leaves the real engine's channel (a relay stamps it there) to the
// moment the shell has handed it to the page, over the program's bridge, sink and log.
void BM_EngineToPageLatency(benchmark::State& state) {
  qd::world::TempFolder logs;
  base::log::install_logger(logs.path);
  qd::world::DesktopWorld w;
  auto started = qd::start_engine(
      w.data.path, std::make_shared<quorel::gemini::ModelSlot>("models/test-live"), w.services());
  if (!started) return state.SkipWithError("the engine did not start");
  qd::EngineStart start = std::move(*started);
  Pages pages;
  auto shell = std::make_shared<qd::Shell>(start.commands, start.snapshot);

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Clock::time_point> stamps;
  std::vector<double> latencies_us;
  pages.world.h().listen("engine:event", [&](std::string_view) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (stamps.empty()) return;
    latencies_us.push_back(std::chrono::duration<double, std::micro>(now - stamps.front()).count());
    stamps.pop_front();
    arrived.notify_all();
  });

  auto [relay_tx, relay_rx] = base::bounded_channel<core::EngineEvent>(256);
  std::thread relay([&, tx = std::move(relay_tx)]() mutable {
    while (auto e = start.events.recv()) {
      if (ui_event_kind(*e)) {
        std::lock_guard lock(mutex);
        stamps.push_back(Clock::now());
      }
      (void)tx.send(std::move(*e));
    }
  });
  auto sink = std::make_shared<qd::AppUiSink>(pages.world.h(), shell->levels);
  auto bridge = qd::spawn_bridge_thread(std::move(relay_rx), sink, shell->levels);
  if (!bridge) return state.SkipWithError("no bridge thread");

  const int rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      const auto mode = i % 2 == 0 ? core::EngineMode::Listen : core::EngineMode::Call;
      std::unique_lock lock(mutex);
      const std::size_t before = latencies_us.size();
      lock.unlock();
      (void)core::send_engine_command(start.commands, core::EngineCommand::SetMode{mode});
      // One change at a time: the latency of an event, not of a queue.
      lock.lock();
      arrived.wait_for(lock, std::chrono::seconds(2),
                       [&] { return stamps.empty() && latencies_us.size() > before; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  start.engine.reset();  // the channel closes, the relay and the bridge end
  relay.join();
  (void)bridge->join();
  pages.world.idle();
  std::lock_guard lock(mutex);
  state.counters["events"] = static_cast<double>(latencies_us.size());
  state.counters["median_us"] = percentile(latencies_us, 0.5);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["max_us"] = percentile(latencies_us, 1.0);
}
BENCHMARK(BM_EngineToPageLatency)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A producer that sends a level frame every 10 ms for the given seconds: the frames a second
// that reach the subscribed page.
void BM_LevelsPerSecondFrom10msProducer(benchmark::State& state) {
  Pages pages;
  auto [commands, engine_side] = base::channel<core::EngineCommand>();
  auto shell = std::make_shared<qd::Shell>(commands, std::make_shared<core::SharedSnapshot>());
  if (!shell->levels->add("main")) return state.SkipWithError("no subscription");
  const auto seconds = state.range(0);
  std::size_t sent = 0;
  for (auto _ : state) {
    auto [tx, rx] = base::bounded_channel<core::EngineEvent>(256);
    auto sink = std::make_shared<qd::AppUiSink>(pages.world.h(), shell->levels);
    auto bridge = qd::spawn_bridge_thread(std::move(rx), sink, shell->levels);
    if (!bridge) return state.SkipWithError("no bridge thread");
    const auto begin = Clock::now();
    for (auto next = begin; next < begin + std::chrono::seconds(seconds);
         next += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_until(next);
      (void)tx.send(core::EngineEvent::Levels{{0.5f, 0.25f}, {0.125f, 0}});
      ++sent;
    }
    tx = {};
    (void)bridge->join();
    pages.world.idle();
  }
  const double per_second =
      static_cast<double>(pages.page_events("engine:levels")) / static_cast<double>(seconds);
  state.counters["sent_per_s"] = static_cast<double>(sent) / static_cast<double>(seconds);
  state.counters["levels_per_s"] = per_second;
}
BENCHMARK(BM_LevelsPerSecondFrom10msProducer)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
