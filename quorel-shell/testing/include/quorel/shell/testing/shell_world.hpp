#pragma once
// A shell over the fake desktop with its loop on a thread of its own, as the tests of the shell
// and of the program drive it: the test thread plays the other threads of the program and waits
// for idle instead of sleeping.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "quorel/platform/desktop/fake_desktop.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::shell::testing {

namespace pd = platform::desktop;

// Grants every key in `keys` to every window label in `windows`.
inline Context context_granting(std::initializer_list<std::string> keys,
                                std::initializer_list<std::string> windows = {"main", "bubble"}) {
  Context c;
  c.product_name = "Quorel";
  c.identifier = "com.example.quorel-tests";
  c.version = "0.2.1";
  for (const auto& k : keys) {
    for (const auto& w : windows) c.authority.allow(k, GrantEntry{w});
  }
  return c;
}

class ShellWorld {
 public:
  ShellWorld() : desktop(std::make_shared<pd::FakeDesktop>()), builder(desktop) {
    builder.activity(desktop->activity());
  }
  ~ShellWorld() { stop(); }

  // Builds and runs the loop on a thread of its own, as the program does on its first thread.
  std::expected<void, BuildError> start(Context context = context_granting({}),
                                        RunEventHandler on_event = {}) {
    std::promise<std::expected<void, BuildError>> built;
    auto result = built.get_future();
    loop = std::thread(
        [this, &built, context = std::move(context), on_event = std::move(on_event)]() mutable {
          auto made = builder.build(std::move(context));
          if (!made) {
            built.set_value(std::unexpected(made.error()));
            exit_code.set_value(-1);
            return;
          }
          app.emplace(std::move(*made));
          handle.emplace(app->handle());
          built.set_value({});
          exit_code.set_value(app->run(std::move(on_event)));
        });
    auto r = result.get();
    if (!r) loop.join();
    return r;
  }

  // Waits for the loop to end: its exit code.
  int join() {
    if (loop.joinable()) loop.join();
    return exit_future.get();
  }

  void stop() {
    if (!loop.joinable()) return;
    handle->exit(0);
    loop.join();
  }

  void idle() { desktop->wait_idle(); }
  AppHandle& h() { return *handle; }

  std::shared_ptr<pd::FakeDesktop> desktop;
  Builder builder;
  std::optional<App> app;
  std::optional<AppHandle> handle;
  std::thread loop;
  std::promise<int> exit_code;
  std::future<int> exit_future = exit_code.get_future();
};

inline pd::WindowOptions window_options(std::string label, std::string page = "index.html") {
  pd::WindowOptions o;
  o.label = std::move(label);
  o.page = std::move(page);
  o.title = "Quorel";
  return o;
}

}  // namespace quorel::shell::testing
