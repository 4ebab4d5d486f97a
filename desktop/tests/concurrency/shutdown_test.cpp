// Shutdown on the loop thread joins a bridge that keeps emitting to the windows: the bridge's
// emits never wait for the loop, so the join cannot deadlock, and nothing races.

#include <gtest/gtest.h>

#include <atomic>

#include "../shell_fixture.hpp"
#include "quorel/desktop/shell/quit.hpp"
#include "quorel/desktop/shell/setup.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;

TEST(ShutdownConcurrency, JoinsABridgeThatKeepsEmitting) {
  const auto data =
      std::filesystem::temp_directory_path() / ("quorel-shutdown-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  fixture::StandInEngine engine;
  fixture::ShellOnFake w;
  std::atomic<int> emitted{0};
  std::atomic<bool> refused_seen{false};
  SetupServices services;
  services.start_engine = [&](const store::Path&, std::shared_ptr<gemini::ModelSlot>)
      -> std::expected<EngineStart, core::ErrorCode> { return engine.start(); };
  services.bridge = [&](shell::AppHandle& app, base::Receiver<core::EngineEvent> events,
                        std::shared_ptr<LevelsSubscribers>) {
    return std::function<void()>(
        [app, &emitted, &refused_seen,
         events = std::make_shared<base::Receiver<core::EngineEvent>>(std::move(events))] {
          // Emits as fast as it can until the engine's channel closes.
          for (;;) {
            const auto event = events->try_recv();
            if (!event && event.error() == base::RecvError::Disconnected) break;
            if (app.emit("engine:event", R"({"kind":"levels"})")) {
              ++emitted;
            } else {
              refused_seen = true;  // the loop decided to exit: refused, never waited for
            }
          }
        });
  };
  services.open_main_window = [](shell::AppHandle& app) {
    (void)app.create_window(pd::WindowOptions{.label = "main"});
  };
  w.builder.setup([&](shell::AppHandle& app) { return setup_app(app, data, std::move(services)); });
  ASSERT_TRUE(w.start(shell::Context{}, on_run_event));
  while (emitted.load() < 100) std::this_thread::yield();
  w.handle->exit(0);
  EXPECT_EQ(w.join(), 0);
  EXPECT_EQ(engine.shutdowns(), 1);
  EXPECT_GE(emitted.load(), 100);
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace quorel::desktop
