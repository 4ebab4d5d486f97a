// The shell's own costs: one page call through the grant check and back, one post-and-wait from
// another thread, and the time from a quit to the loop's end (shutdown with the engine's release).

#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "quorel/desktop/shell/quit.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/platform/desktop/fake_desktop.hpp"
#include "quorel/shell/app.hpp"

namespace {

namespace pd = quorel::platform::desktop;
namespace shell = quorel::shell;

// Runs a shell app over the fake desktop on its own thread and times calls into it from the
// benchmark thread. The constructor returns only after the loop thread has built the app and the
// "main" window has been requested, so the benchmarks can use the handle at once. Destruction asks
// the loop to exit and joins it, unless a benchmark has already joined the thread itself.
struct Running {
  std::shared_ptr<pd::FakeDesktop> desktop = std::make_shared<pd::FakeDesktop>();
  std::optional<shell::App> app;
  std::thread loop;
  std::promise<void> built;

  explicit Running(std::function<void(shell::Builder&)> configure = {},
                   shell::RunEventHandler on_event = {}) {
    // Started in the constructor body, not in an initialiser, because the thread uses `app` and
    // `built`, which must exist by then.
    loop = std::thread([this, configure, on_event] {
      shell::Builder b(desktop);
      if (configure) configure(b);
      shell::Context c;
      // The grant names the window label "main"; page calls below come from that same label.
      c.authority.allow("get_snapshot", shell::GrantEntry{"main"});
      app.emplace(std::move(*b.build(std::move(c))));
      // Must come before run(), which occupies this thread until the loop ends; the constructor
      // would otherwise keep waiting.
      built.set_value();
      app->run(on_event);
    });
    built.get_future().wait();
    (void)app->handle().create_window(pd::WindowOptions{.label = "main"});
  }
  ~Running() {
    if (loop.joinable()) {
      app->handle().exit(0);
      loop.join();
    }
  }
};

void BM_PageCall(benchmark::State& state) {
  Running r([](shell::Builder& b) {
    b.invoke_handler([](shell::Invocation inv) { inv.responder.resolve(R"({"ok":true})"); });
  });
  for (auto _ : state) {
    // get() blocks until the handler's answer is back, so one iteration is a full round trip with
    // a single call in flight.
    auto reply = r.desktop->invoke("main", "get_snapshot", "{}").get();
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PageCall);

void BM_PostAndWait(benchmark::State& state) {
  Running r;
  const auto app = r.app->handle();
  for (auto _ : state) {
    auto v = app.post_and_wait([] { return 1; });
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PostAndWait);

// An engine thread that ends at Shutdown, as the handle's release expects.
std::unique_ptr<quorel::core::EngineHandle> waiting_engine() {
  auto [tx, rx] = quorel::base::channel<quorel::core::EngineCommand>();
  // The receiver sits in a shared_ptr, which keeps the closure copyable even if the receiver can
  // only be moved.
  auto thread = quorel::base::spawn(
      "quorel-engine", quorel::base::kStack2MiB,
      [rx = std::make_shared<quorel::base::Receiver<quorel::core::EngineCommand>>(std::move(rx))] {
        // Other commands are taken and dropped; an empty recv() ends the thread too.
        while (auto c = rx->recv()) {
          if (c->tag() == quorel::core::kShutdownTag) break;
        }
      });
  return std::make_unique<quorel::core::EngineHandle>(
      tx, std::make_shared<quorel::core::SharedSnapshot>(), std::move(*thread));
}

void BM_QuitToLoopEnd(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A quit ends the app for good, so each iteration builds a new one, with its own engine
    // thread, off the clock.
    auto r = std::make_unique<Running>(
        [](shell::Builder& b) {
          b.manage(std::make_shared<quorel::desktop::RunningEngine>(
              quorel::desktop::RunningEngine::Record{.runtime = nullptr,
                                                     .engine = waiting_engine()}));
        },
        quorel::desktop::on_run_event);
    auto app = r->app->handle();
    state.ResumeTiming();
    (void)app.post([app]() mutable { quorel::desktop::request_quit(app); });
    // Joining here puts the loop's end inside the timed span. It also leaves the thread
    // unjoinable, so the destructor below skips its own exit and join.
    r->loop.join();
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QuitToLoopEnd)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
