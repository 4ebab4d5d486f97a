// A window's time from its creation to the first command its page sends, on the GTK desktop with
// the program's own pages and grants. Needs a display: run it through
// platform/desktop/gtk/tests/run_on_desktop.sh.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <mutex>

#include "desktop_fixture.hpp"
#include "quorel/desktop/app/context.hpp"
#include "quorel/desktop/config/generated_context.hpp"

namespace {

using namespace quorel;
namespace pd = platform::desktop;

// Times a real window from the request to create it until its page's first command arrives. The
// benchmark loop leaves a promise in this shared slot, and the invoke handler fulfils it with the
// command's name; the mutex guards the slot between the two.
struct FirstCall {
  std::mutex mutex;
  std::shared_ptr<std::promise<std::string>> waiting;
};

void BM_WindowToFirstCommand(benchmark::State& state) {
  std::string why;
  if (!pd::testing::ensure_window_manager(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  pd::testing::GtkWorld world;
  if (!world.desktop()) {
    state.SkipWithError("no display");
    return;
  }
  auto first = std::make_shared<FirstCall>();
  world.builder().invoke_handler([first](shell::Invocation inv) {
    {
      std::lock_guard lock(first->mutex);
      if (first->waiting) {
        first->waiting->set_value(inv.command);
        // Emptied after the first command, since a page may send more and setting a promise twice
        // throws.
        first->waiting.reset();
      }
    }
    // Every command is rejected, so the page gets an answer although no engine stands behind it.
    inv.responder.reject("engine_stopped");
  });
  shell::Context context = desktop::config::shell_context(
      desktop::config::create_generated_context(desktop::config::embedded_assets()),
      desktop::command_authority());
  world.run(std::move(context), [&](shell::AppHandle& app) {
    for (auto _ : state) {
      auto done = std::make_shared<std::promise<std::string>>();
      auto called = done->get_future();
      {
        std::lock_guard lock(first->mutex);
        // Armed before the window is created; a command arriving earlier would find no promise and
        // go uncounted.
        first->waiting = done;
      }
      const auto start = std::chrono::steady_clock::now();
      auto window = app.post_and_wait([&] {
        pd::WindowOptions o;
        o.label = "main";
        o.page = "index.html";
        o.title = "Quorel";
        o.size = {800, 600};
        return app.create_window(o);
      });
      if (called.wait_for(pd::testing::kDeadline) != std::future_status::ready) {
        state.SkipWithError("no command from the page");
        break;
      }
      const auto end = std::chrono::steady_clock::now();
      // Manual time ends at the command's arrival, so destroying the window is left out.
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
      state.SetLabel(called.get());
      // Closes the window before the next round creates another with the same label.
      if (window && *window) (void)(*window)->destroy();
    }
  });
}

BENCHMARK(BM_WindowToFirstCommand)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
