// The set-up hook: its order, and each failure row with what it leaves running.

#include "quorel/desktop/shell/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "quorel/testing/captured_log.hpp"
#include "shell_fixture.hpp"

namespace quorel::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A folder of its own for each test, removed with everything in it at the end. The process id
// keeps test programs running side by side apart, and the counter separates folders within one
// program: the third one in process 4242 is quorel-setup-4242-3.
struct TempFolder {
  TempFolder() {
    path = std::filesystem::temp_directory_path() /
           ("quorel-setup-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error code overload reports a failed removal without throwing, which matters because an
    // exception leaving a destructor would end the program.
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
  static inline int counter = 0;
};

// Every slot filled with a step that records itself; `fail` names the one that fails.
struct Steps {
  // Steps are noted before they can fail, so after a failure the last entry is the step that
  // failed.
  std::vector<std::string> trace;
  std::string fail;
  // Engine shutdowns when the hook returned (before the app and its state objects go).
  int shutdowns_at_return = 0;
  fixture::StandInEngine engine;

  // The returned functions keep a pointer to this object, so it has to stay in place and outlive
  // every use of them.
  SetupServices services() {
    SetupServices s;
    s.spawn = [this](
                  std::string name,
                  std::function<void()> body) -> std::expected<base::JoinHandle, base::SpawnError> {
      trace.push_back("spawn " + name);
      // Fails as a thread start does when the system has no room for another thread. The hook is
      // expected to report the system's text for EAGAIN.
      if (fail == "spawn " + name) return std::unexpected(base::SpawnError{EAGAIN});
      return base::spawn(std::move(name), base::kStack2MiB, std::move(body));
    };
    s.languages = [this](shell::AppHandle&, const store::Path& file) {
      trace.push_back("languages " + file.filename().string());
      return std::function<void()>([] {});
    };
    s.model = [this](const store::Path& file) {
      trace.push_back("model " + file.filename().string());
      return std::pair{std::make_shared<gemini::ModelSlot>("models/test"),
                       std::function<void()>([] {})};
    };
    s.start_engine = [this](const store::Path&, std::shared_ptr<gemini::ModelSlot> slot)
        -> std::expected<EngineStart, core::ErrorCode> {
      // Noting the slot's content shows that the slot made by the model step is the one that
      // arrives here: the entry reads "engine models/test".
      trace.push_back("engine " + slot->current());
      if (fail == "engine") return std::unexpected(core::ErrorCode::DeviceUnavailable);
      return engine.start();
    };
    s.start_updates =
        [this](shell::AppHandle& app, std::shared_ptr<Shell> shell,
               std::function<void(shell::AppHandle&)>) -> std::expected<void, std::string> {
      // Writes "shell" only if the Shell handed in is already the one registered with the app, so
      // the trace also proves that registration comes before the update service.
      trace.push_back(std::string("updates ") + (app.state<Shell>() == shell ? "shell" : "?"));
      if (fail == "updates") return std::unexpected(std::string("update service failed"));
      return {};
    };
    s.register_voices = [this](shell::AppHandle&, EngineStart&) { trace.push_back("voices"); };
    s.install_tray = [this](shell::AppHandle&) -> std::expected<void, std::string> {
      trace.push_back("tray");
      if (fail == "tray") return std::unexpected(std::string("tray icon could not be created"));
      return {};
    };
    s.register_toggle_shortcut = [this](shell::AppHandle&) { trace.push_back("shortcut"); };
    s.apply_window_places = [this](shell::AppHandle&, const store::Path&) {
      trace.push_back("places");
    };
    s.open_main_window = [this](shell::AppHandle&) { trace.push_back("main window"); };
    return s;
  }
};

// Runs the hook inside a real shell start and returns the hook's own result, not that of the
// start. The two optional pointers receive state objects, which the shared ownership keeps alive
// after the shell here is gone.
std::expected<void, std::string> run_setup(Steps& steps, std::optional<store::Path> data,
                                           std::shared_ptr<Shell>* shell = nullptr,
                                           std::shared_ptr<RunningEngine>* running = nullptr) {
  fixture::ShellOnFake w;
  std::expected<void, std::string> result;
  w.builder.setup([&](shell::AppHandle& app) {
    result = setup_app(app, data, steps.services());
    // Read inside the hook's call, because the later end of the app could stop the engine too and
    // hide whether the hook had released it.
    steps.shutdowns_at_return = steps.engine.shutdowns();
    if (shell) *shell = app.state<Shell>();
    if (running) *running = app.state<RunningEngine>();
    return result;
  });
  (void)w.start(shell::Context{}, {});
  return result;
}

// The order is part of the contract: the model slot must exist before the engine starts, and the
// window places are applied before the main window opens.
TEST(SetupHook, BringsEverythingUpInOrder) {
  testing::CapturedLog log;
  TempFolder data;
  Steps steps;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<RunningEngine> running;
  ASSERT_TRUE(run_setup(steps, data.path, &shell, &running));
  EXPECT_THAT(steps.trace,
              ElementsAre("languages languages.json", "spawn quorel-languages", "model model.json",
                          "spawn quorel-model", "engine models/test", "updates shell", "voices",
                          "spawn quorel-bridge", "tray", "shortcut", "places", "main window"));
  EXPECT_EQ(log.count("Quorel 0.2.1 starting"), 1u);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(running);
  // Stops the engine if it is still there to be taken. In either case it must have received
  // exactly one Shutdown.
  if (auto r = running->take()) release_running_engine(std::move(*r));
  EXPECT_EQ(steps.engine.shutdowns(), 1);
}

TEST(SetupHook, EveryFailureRow) {
  const std::string no_thread = std::strerror(EAGAIN);
  struct Case {
    std::string fail;
    std::string error;
    std::string last_step;
    bool engine_released;  // started and stopped again before the hook failed
  };
  // The last column follows from how far the hook came. Before or at the engine step nothing runs
  // yet, so no Shutdown is counted. A failure in the updates or the bridge has to stop the started
  // engine again, giving 1. A tray failure comes after the bridge started, and the engine is still
  // running when the hook returns, giving 0.
  const Case cases[] = {
      {"spawn quorel-languages", no_thread, "spawn quorel-languages", false},
      {"spawn quorel-model", no_thread, "spawn quorel-model", false},
      {"engine", "device_unavailable", "engine models/test", false},
      {"updates", "update service failed", "updates shell", true},
      {"spawn quorel-bridge", no_thread, "spawn quorel-bridge", true},
      {"tray", "tray icon could not be created", "tray", false},
  };
  for (const auto& c : cases) {
    TempFolder data;
    Steps steps;
    steps.fail = c.fail;
    std::shared_ptr<Shell> shell;
    const auto r = run_setup(steps, data.path, &shell);
    ASSERT_FALSE(r) << c.fail;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(steps.trace.back(), c.last_step);
    EXPECT_EQ(steps.shutdowns_at_return, c.engine_released ? 1 : 0) << c.fail;
    if (c.fail == "updates") {
      EXPECT_TRUE(shell);  // the Shell stays registered
    }
  }
}

// An absent data folder is found before any slot is called, so even the language step leaves no
// trace.
TEST(SetupHook, WithoutADataFolderNothingStarts) {
  Steps steps;
  const auto r = run_setup(steps, std::nullopt);
  EXPECT_EQ(r.error(), "settings_unavailable");
  EXPECT_THAT(steps.trace, IsEmpty());
}

}  // namespace
}  // namespace quorel::desktop
