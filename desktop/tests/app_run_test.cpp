// The process entry's switches and the application run's order and failures.

#include "quorel/desktop/app/app_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "quorel/base/file_logger.hpp"
#include "quorel/desktop/cable_setup/package.hpp"
#include "quorel/testing/captured_log.hpp"
#include "shell_fixture.hpp"

namespace quorel::desktop {
namespace {

namespace pd = platform::desktop;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Vars = std::map<std::string, std::string, std::less<>>;
// Takes the map by value and moves it in, so a test can write its variables as a braced list at
// the call.
store::MapEnvironment env_of(Vars vars) { return store::MapEnvironment(std::move(vars)); }

// ---- switches -------------------------------------------------------------------------------

class ScriptedInstaller final : public CableInstaller {
 public:
  // The presences are handed out in order, one for each presence() call, while the setup answer is
  // the same whenever it is asked. The trace is borrowed, so it must outlive the installer.
  ScriptedInstaller(std::vector<std::expected<CablePresence, CableSetupError>> presences,
                    std::expected<void, CableSetupError> setup, std::vector<std::string>* trace)
      : presences_(std::move(presences)), setup_(setup), trace_(trace) {}
  std::expected<CablePresence, CableSetupError> presence() override {
    trace_->push_back("presence");
    // Calling front() on an empty vector is undefined, so a case has to script at least as many
    // presences as the flow will ask for. An install that runs the setup asks twice, once before
    // and once after it.
    auto p = presences_.front();
    presences_.erase(presences_.begin());
    return p;
  }
  std::expected<void, CableSetupError> run_setup(const std::filesystem::path& pack,
                                                 std::optional<std::int64_t> owner) override {
    // Writes the file name without its folder, so the expected trace does not depend on the
    // temporary path. A missing owner shows as "none", which is what the argument "4x" ends up as,
    // while "-7" shows as -7.
    trace_->push_back("setup " + pack.filename().string() + " " +
                      (owner ? std::to_string(*owner) : "none"));
    return setup_;
  }

 private:
  std::vector<std::expected<CablePresence, CableSetupError>> presences_;
  std::expected<void, CableSetupError> setup_;
  std::vector<std::string>* trace_;
};

// A folder on disk laid out like an installed program, with the driver pack in vb-cable beside the
// path that exe() gives. The pack holds just the text "zip", which is enough because the scripted
// installer does not open it.
struct PackFolder {
  PackFolder() {
    // The process id in the name keeps test processes that run at the same time from sharing the
    // folder and removing it under each other.
    root = std::filesystem::temp_directory_path() / ("quorel-pack-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "vb-cable");
    std::ofstream(root / "vb-cable" / cable_setup::PackageDescriptor::get().file) << "zip";
  }
  ~PackFolder() { std::filesystem::remove_all(root); }
  // No file is created at this path. It serves pack_beside() as the place from which the pack's
  // folder is found.
  std::filesystem::path exe() const { return root / "quorel"; }
  std::filesystem::path root;
};

// Each row gives the arguments and the scripted answers, and expects both the exit code and the
// exact order of installer calls. The trace matters as much as the code, since it shows when the
// setup must not run at all.
TEST(CableSwitches, ExitCodesAndWhatIsAsked) {
  PackFolder folder;
  using P = CablePresence;
  const auto failed = std::unexpected(CableSetupError::Failed);
  struct Case {
    std::vector<std::string> args;
    // False builds the setup without a program path, so there is no pack. The row for it expects
    // code 1 with an empty trace, which means the installer is not even asked for the presence.
    bool shipped;
    std::vector<std::expected<CablePresence, CableSetupError>> presences;
    std::expected<void, CableSetupError> setup;
    // Empty means that the arguments are not a cable switch, which is different from a switch that
    // ends with 0 or 1.
    std::optional<int> code;
    std::vector<std::string> trace;
  };
  // For the "needed" switch only Absent gives 0; Ready, Hidden and a failed question give 1. For
  // the "install" switch a cable that is Ready or Hidden gives 0 without a setup. After a setup
  // the second presence decides: Absent then Ready gives 0, Absent then Absent gives 1. A declined
  // setup ends with 1 and no second question. The switch must come first and match exactly, so
  // capitals, a trailing "=" or a leading "x" give no code.
  const std::vector<Case> cases = {
      {{"--vb-cable-needed"}, true, {P::Absent}, {}, 0, {"presence"}},
      {{"--vb-cable-needed", "x", "y"}, true, {P::Absent}, {}, 0, {"presence"}},
      {{"--vb-cable-needed"}, true, {P::Ready}, {}, 1, {"presence"}},
      {{"--vb-cable-needed"}, true, {P::Hidden}, {}, 1, {"presence"}},
      {{"--vb-cable-needed"}, true, {failed}, {}, 1, {"presence"}},
      {{"--vb-cable-needed"}, false, {P::Absent}, {}, 1, {}},
      {{"--vb-cable-install"}, true, {P::Hidden}, {}, 0, {"presence"}},
      {{"--vb-cable-install"}, true, {P::Ready}, {}, 0, {"presence"}},
      {{"--vb-cable-install", "42"},
       true,
       {P::Absent, P::Ready},
       {},
       0,
       {"presence", "setup VBCABLE_Driver_Pack46.zip 42", "presence"}},
      {{"--vb-cable-install", "-7"},
       true,
       {P::Absent, P::Hidden},
       {},
       0,
       {"presence", "setup VBCABLE_Driver_Pack46.zip -7", "presence"}},
      {{"--vb-cable-install", "4x"},
       true,
       {P::Absent, P::Absent},
       {},
       1,
       {"presence", "setup VBCABLE_Driver_Pack46.zip none", "presence"}},
      {{"--vb-cable-install"},
       true,
       {P::Absent},
       std::unexpected(CableSetupError::Declined),
       1,
       {"presence", "setup VBCABLE_Driver_Pack46.zip none"}},
      {{"--vb-cable-install"}, true, {failed}, {}, 1, {"presence"}},
      {{"--vb-cable-install"},
       true,
       {P::Absent, failed},
       {},
       1,
       {"presence", "setup VBCABLE_Driver_Pack46.zip none", "presence"}},
      {{"--VB-CABLE-NEEDED"}, true, {}, {}, std::nullopt, {}},
      {{"--vb-cable-needed="}, true, {}, {}, std::nullopt, {}},
      {{"x", "--vb-cable-needed"}, true, {}, {}, std::nullopt, {}},
      {{}, true, {}, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> trace;
    CableSetup* made = nullptr;
    const auto code = run_cable_switch(c.args, [&] {
      // The setup is built inside the factory, so the installer writes into the trace of the
      // current case. An empty program path stands for a program whose place is unknown.
      auto s = std::make_unique<CableSetup>(
          c.shipped ? CableSetup::pack_beside(folder.exe()) : CableSetup::pack_beside(std::nullopt),
          std::make_unique<ScriptedInstaller>(c.presences, c.setup, &trace));
      made = s.get();
      return s;
    });
    const std::string what = c.args.empty() ? "none" : c.args[0];
    EXPECT_EQ(code, c.code) << what;
    EXPECT_EQ(trace, c.trace) << what;
  }
}

// Both calls return early, one because there is no pack and one because the program is closing. A
// busy flag left set on such a path would make the setup look as if it were still running.
TEST(CableSwitches, TheInstallFlowClearsItsBusyFlagOnEveryPath) {
  std::vector<std::string> trace;
  CableSetup setup(std::nullopt, std::make_unique<ScriptedInstaller>(
                                     std::vector<std::expected<CablePresence, CableSetupError>>{
                                         CablePresence::Absent, CablePresence::Ready},
                                     std::expected<void, CableSetupError>{}, &trace));
  EXPECT_EQ(setup.install(std::nullopt).error(), CableSetupError::NotShipped);
  EXPECT_FALSE(setup.busy());
  // The pack is still missing here, yet the answer is Closing and not NotShipped, so the closing
  // question takes precedence over the missing pack.
  EXPECT_EQ(setup.install(std::nullopt, [] { return true; }).error(), CableSetupError::Closing);
  EXPECT_FALSE(setup.busy());
}

// The whole text has to be a decimal number of 64 signed bits with at most one sign. Anything else
// gives no owner, and a number out of range is refused instead of being cut to the nearest limit.
TEST(OwnerWindow, Forms) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::int64_t> owner;
  };
  // 9223372036854775807 is the largest value and is kept, while one more is refused; the negative
  // end works the same way. The smallest value comes from numeric_limits because C++ reads
  // -9223372036854775808 as a minus applied to a literal that does not fit the type.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0", 0},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_owner_window(c.text), c.owner) << *c.text;
}

TEST(Arguments, AreReadAsTextWithoutTheProgramPath) {
  // The two bytes C3 A9 are valid UTF-8 and stay, while the lone FF becomes the replacement
  // character EF BF BD. The "!" after it also ends the hex escape in the literal, which would
  // otherwise take in any hex digit that followed.
  const char* argv[] = {"/usr/bin/quorel", "--vb-cable-needed", "caf\xC3\xA9", "bad\xFF!"};
  EXPECT_THAT(read_arguments(4, argv),
              ElementsAre("--vb-cable-needed", "caf\xC3\xA9", "bad\xEF\xBF\xBD!"));
}

TEST(FallbackLogsFolder, RuntimeFolderWhenAbsoluteElseTheTemporaryFolder) {
  EXPECT_EQ(fallback_logs_folder(env_of({{"XDG_RUNTIME_DIR", "/run/user/1000"}})),
            "/run/user/1000/Quorel/logs");
  // "run" is not an absolute path, so the variable is passed over as if it were not set.
  const auto relative = fallback_logs_folder(env_of({{"XDG_RUNTIME_DIR", "run"}}));
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  // Where the system names no temporary folder, the expected path starts at /tmp instead.
  if (ec) temp = "/tmp";
  EXPECT_EQ(relative, temp / "Quorel" / "logs");
}

// ---- the application run ----------------------------------------------------------------------

struct AppWorld {
  // Guards the trace, because the hooks run on different threads: the context is built on
  // quorel-context while the main window is opened elsewhere.
  std::mutex mutex;
  std::vector<std::string> trace;
  fixture::StandInEngine engine;
  std::shared_ptr<pd::FakeDesktop> desktop = std::make_shared<pd::FakeDesktop>();
  std::shared_ptr<platform::SimPriority> priority = std::make_shared<platform::SimPriority>();
  std::filesystem::path data_root =
      std::filesystem::temp_directory_path() / ("quorel-run-" + std::to_string(::getpid()));
  // Empty until the main window hook has run. A test may use it only after it has waited for the
  // start to finish.
  std::optional<shell::AppHandle> app;

  // The run must have ended before this, so the tests that start it on a thread join that thread
  // first.
  ~AppWorld() { std::filesystem::remove_all(data_root); }

  void add(std::string line) {
    std::lock_guard lock(mutex);
    trace.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads still add
  // lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return trace;
  }

  // The hooks capture this object and the options keep the bare pointer to the environment, so
  // both must outlive app_run().
  AppRunOptions options(store::MapEnvironment* env) {
    AppRunOptions o;
    o.desktop = desktop;
    o.activity = desktop->activity();
    o.environment = env;
    // Records the folder without installing a logger, so the test sees which folder was chosen and
    // nothing is written there by this hook.
    o.install_logger = [this](const std::filesystem::path& logs) {
      add("logger " + logs.string());
    };
    o.priority = priority;
    o.build_context = [this] {
      // The thread's name goes into the trace to show that the context is built on a thread of its
      // own.
      add("context on " + std::string(base::current_thread_name()));
      return create_generated_context();
    };
    o.services.spawn = [this](std::string name, std::function<void()> body) {
      add("spawn " + name);
      // The thread is a real one, so the bodies run as well; the hook just notes the name first.
      return base::spawn(std::move(name), base::kStack2MiB, std::move(body));
    };
    o.services.start_engine =
        [this](const store::Path&,
               std::shared_ptr<gemini::ModelSlot>) -> std::expected<EngineStart, core::ErrorCode> {
      add("engine");
      return engine.start();
    };
    o.services.open_main_window = [this](shell::AppHandle& a) {
      add("main window");
      app = a;
    };
    return o;
  }
};

TEST(AppRun, RunsInOrderAndQuitsWithZero) {
  AppWorld run;
  store::MapEnvironment env(Vars{{"LOCALAPPDATA", run.data_root.string()}});
  std::promise<int> code;
  // app_run() does not return before the quit, so it gets its own thread and hands its exit code
  // back through the promise.
  std::thread loop([&] { code.set_value(app_run(run.options(&env))); });
  run.desktop->wait_idle();
  while (!run.desktop->running()) std::this_thread::yield();
  // The first wait may end before the loop has started, which is why running() is polled in
  // between. This second wait lets the work queued during the start finish before the trace is
  // read.
  run.desktop->wait_idle();
  const std::string logs = (run.data_root / "Quorel" / "logs").string();
  // The order is the point here: the logger comes first so that later steps can log, and the
  // window comes last, when the engine and the bridge have been started.
  EXPECT_THAT(run.lines(),
              ElementsAre("logger " + logs, "context on quorel-context", "spawn quorel-languages",
                          "spawn quorel-model", "engine", "spawn quorel-bridge", "main window"));
  EXPECT_FALSE(run.priority->calls().empty());
  // The cable setup asks where the program lies; the single-instance guard comes with the build.
  const auto calls = run.desktop->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "executable_path");
  EXPECT_EQ(calls[1], "acquire_single_instance " + std::string(kIdentifier));
  ASSERT_TRUE(run.app);
  // The registered state objects are there for the commands.
  EXPECT_TRUE(run.app->state<SettingsRequests>());
  EXPECT_TRUE(run.app->state<OnboardingSession>());
  EXPECT_TRUE(run.app->state<CableSetup>());
  EXPECT_TRUE(run.app->state<Shell>());
  // The quit is posted so that it runs on the loop's thread. The lambda is mutable because its
  // captured copy of the handle would otherwise be const.
  ASSERT_TRUE(run.app->post([app = *run.app]() mutable { request_quit(app); }));
  loop.join();
  EXPECT_EQ(code.get_future().get(), 0);
  EXPECT_EQ(run.engine.shutdowns(), 1);
}

// The session's end (a signal, the display gone) quits as the tray's Quit does, without the
// question a running recording would ask: the engine's shutdown, the log's closing line, code 0.
TEST(AppRun, TheSessionsEndQuitsWithoutAskingWhateverEndsIt) {
  struct Case {
    // The text expected after "quit at the session's end: " in the log, which also names the case
    // when a check fails.
    std::string why;
    std::function<void(AppWorld&)> end;
  };
  // The first three rows send a real signal to the test process itself, and the last one closes
  // the fake display without any signal.
  const std::vector<Case> cases = {
      {"SIGTERM received", [](AppWorld&) { ::kill(::getpid(), SIGTERM); }},
      {"SIGINT received", [](AppWorld&) { ::kill(::getpid(), SIGINT); }},
      {"SIGHUP received", [](AppWorld&) { ::kill(::getpid(), SIGHUP); }},
      {"the display closed", [](AppWorld& run) { run.desktop->close_display(); }},
  };
  for (const auto& c : cases) {
    testing::CapturedLog log;
    AppWorld run;
    store::MapEnvironment env(Vars{{"LOCALAPPDATA", run.data_root.string()}});
    AppRunOptions o = run.options(&env);
    // The run has to take the signals over before one is sent, since under the default action each
    // of the three would end the whole test process.
    o.end_signals = true;
    std::promise<int> code;
    std::thread loop([&] { code.set_value(app_run(std::move(o))); });
    run.desktop->wait_idle();
    while (!run.desktop->running()) std::this_thread::yield();
    run.desktop->wait_idle();
    // The snapshot is cloned, changed and put back whole. It now shows a running recording, the
    // state in which an ordinary quit would ask first, so the empty list of dialogs below means
    // something.
    core::EngineSnapshot recording = run.engine.snapshot()->clone();
    recording.recording.state = core::RecordingState::Recording;
    run.engine.snapshot()->replace(std::move(recording));
    c.end(run);
    loop.join();
    EXPECT_EQ(code.get_future().get(), 0) << c.why;
    EXPECT_EQ(run.engine.shutdowns(), 1) << c.why;
    EXPECT_THAT(run.desktop->dialogs(), IsEmpty()) << c.why;
    EXPECT_EQ(log.count("quit at the session's end: " + c.why), 1u);
    EXPECT_EQ(log.count("Quorel stopped"), 1u) << c.why;
  }
  // Outside the run the signals are the process's own again.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  // The call above passes no new action, so it only reads the current handler.
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(AppRun, WithoutADataFolderTheBoxPointsAtTheFallbackFolder) {
  testing::CapturedLog log;
  AppWorld run;
  // LOCALAPPDATA is left out, so there is no data folder to open the settings in. LANG makes the
  // error box French.
  store::MapEnvironment env(Vars{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LANG", "fr_FR.UTF-8"}});
  // Called directly on the test's thread, because a failed start returns by itself and nobody has
  // to ask for a quit.
  EXPECT_EQ(app_run(run.options(&env)), 1);
  // The trace stops after the context: no thread is spawned through the services, no engine starts
  // and no window opens.
  EXPECT_THAT(run.lines(),
              ElementsAre("logger /run/user/1000/Quorel/logs", "context on quorel-context"));
  EXPECT_EQ(log.count("start failed: settings_unavailable"), 1u);
  EXPECT_THAT(
      run.desktop->error_boxes(),
      ElementsAre(std::pair<std::string, std::string>(
          "Quorel",
          "Quorel n'a pas pu démarrer. Les journaux sont dans /run/user/1000/Quorel/logs.")));
  EXPECT_THAT(run.desktop->window_labels(), IsEmpty());
}

TEST(AppRun, ASecondStartEndsWithZeroBeforeTheSetUpHook) {
  AppWorld run;
  store::MapEnvironment env(Vars{{"LOCALAPPDATA", run.data_root.string()}});
  // Set before the run, because the guard is acquired while the application is being built.
  run.desktop->set_other_instance_running(true);
  AppRunOptions o = run.options(&env);
  o.args = {"--flag"};
  EXPECT_EQ(app_run(std::move(o)), 0);
  EXPECT_EQ(run.lines().size(), 2u);  // the logger and the context only
  ASSERT_EQ(run.desktop->forwarded_starts().size(), 1u);
  // The arguments in the options come without the program's name, and the forwarded start puts
  // "quorel" in front of them.
  EXPECT_THAT(run.desktop->forwarded_starts()[0].args, ElementsAre("quorel", "--flag"));
}

TEST(AppRunDeathTest, APanickingContextEndsWith101AndItsPanicIsLogged) {
  // Worked out before the death test's statement, so that with the forking style the child that
  // writes the log and the parent that reads it use the same folder.
  const auto logs =
      std::filesystem::temp_directory_path() / ("quorel-panic-logs-" + std::to_string(::getpid()));
  // Removes what an earlier process with the same id may have left, so the text found below comes
  // from this run.
  std::filesystem::remove_all(logs);
  // The statement runs in a child process, so the log file is the way its lines reach the parent.
  // The logger hook ignores the folder it is given and writes to the one above. The flush must
  // come before _Exit, which runs no destructors or exit handlers. The last argument is matched
  // against the child's error output.
  EXPECT_EXIT(
      {
        store::MapEnvironment env(Vars{{"XDG_RUNTIME_DIR", "/nonexistent-runtime"}});
        AppRunOptions o;
        o.desktop = std::make_shared<pd::FakeDesktop>();
        o.environment = &env;
        o.install_logger = [&](const std::filesystem::path&) { base::log::install_logger(logs); };
        o.build_context = []() -> shell::Context { throw std::runtime_error("bad pattern"); };
        const int code = app_run(std::move(o));
        base::log::flush();
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(101), "the generated application context panicked");
  std::ifstream file(logs / "quorel.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("panic in thread quorel-context"));
  std::filesystem::remove_all(logs);
}

}  // namespace
}  // namespace quorel::desktop
