#pragma once
// The windows over the fake desktop with the real state objects: a Shell whose command channel
// the test reads and whose snapshot it writes, the window state objects, a data folder for
// windows.json and a fake clock for the refusal watch. The loop runs on a thread of its own; the
// test waits for idle instead of sleeping.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_world.hpp"
#include "quorel/desktop/shell/outside_toggle.hpp"
#include "quorel/desktop/shell/start_refusals.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "shell_fixture.hpp"

namespace quorel::desktop::testing {

namespace pd = platform::desktop;

inline core::EngineSnapshot ready_snapshot() {
  core::EngineSnapshot s;
  s.settings.onboarding_done = true;
  s.api_key_present = true;
  s.settings.languages = core::LanguagePair{"en", "fr"};
  s.mode = core::EngineMode::Speak;
  return s;
}

inline pd::Monitor monitor(std::string name, pd::Rect rect, pd::Rect work, double scale) {
  return {std::move(name), rect, work, scale};
}

// The layouts of the scenarios.
inline const pd::Monitor kDesk =
    monitor("desk", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0);
inline const pd::Monitor kLeft =
    monitor("left", {{-2880, 0}, {2880, 1620}}, {{-2880, 0}, {2880, 1557}}, 1.5);

class WindowsWorld {
 public:
  explicit WindowsWorld(const std::filesystem::path& data_folder) : data_folder_(data_folder) {
    auto [tx, rx] = base::channel<core::EngineCommand>();
    commands_rx = std::move(rx);
    snapshot = std::make_shared<core::SharedSnapshot>(ready_snapshot());
    shell = std::make_shared<Shell>(std::move(tx), snapshot);
  }
  ~WindowsWorld() { stop(); }

  pd::FakeDesktop& desktop() { return *world.desktop; }
  shell::AppHandle& app() { return *world.handle; }
  const std::filesystem::path& data_folder() const { return data_folder_; }

  // Manages the state objects, then builds with `setup` as the set-up hook and runs the loop.
  void start(std::function<void(shell::AppHandle&)> setup = {}) {
    world.builder.manage(shell)
        .manage(main_placement)
        .manage(main_fit)
        .manage(bubble_position)
        .manage(bubble_lift)
        .manage(refusals)
        .manage(settings_requests)
        .manage(std::make_shared<RefusalClock>(RefusalClock{clock}))
        .setup([setup](shell::AppHandle& app) -> std::expected<void, std::string> {
          if (setup) setup(app);
          return {};
        });
    shell::Context context;
    context.product_name = "Quorel";
    context.identifier = "com.example.quorel-tests";
    context.version = "0.2.1";
    context.default_window_icon = default_window_icon;
    // The pages may listen, so that events to them can be seen.
    for (const char* label : {"main", "bubble"}) {
      context.authority.allow("plugin:event|listen", shell::GrantEntry{label});
    }
    // As the program: the last window gone leaves it running in the tray.
    ASSERT_TRUE(world.start(std::move(context), [](shell::AppHandle&, shell::RunEvent& e) {
      if (e.kind == shell::RunEvent::Kind::ExitRequested && !e.code) e.prevent_exit();
    }));
    idle();
  }
  void stop() {
    if (!world.loop.joinable()) return;
    world.handle->exit(0);
    world.loop.join();
  }
  void idle() { world.idle(); }

  // Runs `f` on the loop thread and waits for the work it raised.
  template <class F>
  auto on_loop(F f) {
    auto r = app().post_and_wait(std::move(f));
    idle();
    return *r;
  }

  // The tags of the commands the engine got since the last call.
  std::vector<std::uint8_t> sent() {
    std::vector<std::uint8_t> out;
    while (auto c = commands_rx.try_recv()) out.push_back(c->tag());
    return out;
  }

  // The page of `label` listens for `event`, as it does once loaded.
  void listen(const std::string& label, const std::string& event) {
    auto reply = desktop().invoke(label, "plugin:event|listen", R"({"event":")" + event + R"("})");
    idle();
    ASSERT_TRUE(reply.get().ok);
  }

  std::optional<pd::FakeWindow> window(const std::string& label) { return desktop().window(label); }

  fixture::ShellOnFake world;
  base::Receiver<core::EngineCommand> commands_rx;
  std::shared_ptr<core::SharedSnapshot> snapshot;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<MainPlacement> main_placement = std::make_shared<MainPlacement>();
  std::shared_ptr<MainFit> main_fit = std::make_shared<MainFit>();
  std::shared_ptr<BubblePosition> bubble_position = std::make_shared<BubblePosition>();
  std::shared_ptr<BubbleLift> bubble_lift = std::make_shared<BubbleLift>();
  std::shared_ptr<StartRefusals> refusals = std::make_shared<StartRefusals>();
  std::shared_ptr<SettingsRequests> settings_requests = std::make_shared<SettingsRequests>();
  std::optional<pd::Image> default_window_icon;  // the context's, set before `start`
  std::shared_ptr<quorel::testing::FakeClock> clock =
      std::make_shared<quorel::testing::FakeClock>(base::Duration::from_secs(1000));

 private:
  std::filesystem::path data_folder_;
};

template <class K>
std::uint8_t tag_of() {
  return core::EngineCommand(K{}).tag();
}

}  // namespace quorel::desktop::testing
