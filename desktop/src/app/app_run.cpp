/*
 * Takes the process from its command line to its exit code. process_entry first offers the
 * arguments to the cable switches, which can answer with an exit code and end the process there;
 * otherwise the machine's options are gathered and the app_run that returns an int works through
 * its numbered steps. Their order matters: the logger comes before the work that logs, the state
 * objects and the set-up hook are registered before the build that runs the hook, and the signal
 * watcher needs the built application's handle. Both ways out of process_entry end in _Exit, so
 * whatever is buffered has to be flushed by hand.
 */
#include "quorel/desktop/app/app_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "quorel/audio/priority.hpp"
#include "quorel/base/file_logger.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/base/text.hpp"
#include "quorel/desktop/app/end_signals.hpp"
#include "quorel/desktop/commands/dispatcher.hpp"
#include "quorel/desktop/machine_audio.hpp"
#include "quorel/desktop/shell/hooks.hpp"
#include "quorel/desktop/shell/texts.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::desktop {

namespace pd = platform::desktop;
using cable_setup::CablePresence;
using cable_setup::CableSetup;
using cable_setup::UnavailableCableInstaller;

namespace {

constexpr std::string_view kAppTarget = "quorel_desktop::app";
constexpr std::string_view kNeeded = "--vb-cable-needed";
constexpr std::string_view kInstall = "--vb-cable-install";

std::unique_ptr<CableSetup> machine_cable_setup(
    const std::shared_ptr<pd::Desktop>& desktop,
    std::unique_ptr<cable_setup::CableInstaller> installer) {
  std::optional<std::filesystem::path> exe;
  if (desktop) exe = desktop->executable_path();
  return std::make_unique<CableSetup>(CableSetup::pack_beside(exe), std::move(installer));
}

}  // namespace

std::vector<std::string> read_arguments(int argc, const char* const* argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(base::utf8_lossy(argv[i]));
  return out;
}

// Reads a signed decimal number that may carry one leading sign. Blanks, a second sign, a sign
// alone or a number outside 64 bits give nullopt, not a clamped value: "+5" gives 5, while "--5"
// and "5 " give nothing.
std::optional<std::int64_t> parse_owner_window(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  const bool negative = s.front() == '-';
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, so that the lowest value fits too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests the next step before taking it, since signed overflow is undefined. Division rounds
    // toward zero, which makes the bound exact: with value at -922337203685477580, digit 8 passes
    // and lands on kMin, while digit 9 moves the bound to -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart: "9223372036854775808" without a minus arrives
  // here as kMin, and negating it would overflow.
  if (value == kMin) return std::nullopt;
  return -value;
}

// Only the first argument is compared with the switches. An empty result means that no switch was
// given and the normal start goes on; make_setup is called only after a match, so a normal start
// builds no cable set-up here.
std::optional<int> run_cable_switch(
    const std::vector<std::string>& args,
    const std::function<std::unique_ptr<CableSetup>()>& make_setup) {
  if (args.empty()) return std::nullopt;
  if (args[0] == kNeeded) {
    auto setup = make_setup();
    int code = 1;
    // Exit code 0 means that the cable is needed and can be offered: the pack lies on disk and the
    // installer reports Absent. A missing pack, a failed query, Ready or Hidden all end in 1, and
    // the installer is not asked at all without a pack.
    if (setup->pack_is_plain_file()) {
      const auto presence = setup->installer().presence();
      code = presence && *presence == CablePresence::Absent ? 0 : 1;
    }
    return code;
  }
  if (args[0] == kInstall) {
    // A missing or unreadable window number does not stop the installation; it goes on with no
    // owner.
    const auto owner = parse_owner_window(args.size() > 1 ? std::optional<std::string_view>(args[1])
                                                          : std::nullopt);
    auto setup = make_setup();
    const auto result = setup->install(owner);
    // Success includes a cable that was there already, because install returns its presence
    // without running the setup program.
    return result ? 0 : 1;
  }
  return std::nullopt;
}

std::filesystem::path user_temp_folder(const store::Environment& env) {
  // A relative XDG_RUNTIME_DIR is passed over, as it would lead to a different folder for each
  // working directory.
  if (const auto runtime = env.get("XDG_RUNTIME_DIR");
      runtime && std::filesystem::path(*runtime).is_absolute()) {
    return *runtime;
  }
  std::error_code ec;
  // The error_code form reports a missing temporary folder instead of throwing, which leaves room
  // for the fixed path below.
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  return temp;
}

std::filesystem::path fallback_logs_folder(const store::Environment& env) {
  return user_temp_folder(env) / "Quorel" / "logs";
}

AppRunOptions machine_app_run_options(std::shared_ptr<pd::Desktop> desktop,
                                      std::vector<std::string> args) {
  AppRunOptions o;
  o.desktop = std::move(desktop);
  o.install_logger = [](const std::filesystem::path& logs) {
    base::log::install_logger(logs);
    // The machine's audio context was made before there was a log to warn in.
    warn_without_sound_server(machine_audio_context());
  };
  o.priority = platform::noop_priority();
  o.cable_installer = [] { return machine_cable_installer(); };
  o.services = machine_setup_services();
  keep_machine_cable();
  o.dispatcher = invoke_handler_shim;
  o.on_second_instance = [](shell::AppHandle& app, const pd::SecondInstance& start) {
    on_second_instance(app, start);
  };
  o.args = std::move(args);
  o.end_signals = true;
  return o;
}

// Returns 101 when the context cannot be made, 0 when another instance already runs, 1 when the
// build fails, and the loop's own code otherwise. The environment and build_context are used
// without a check and must be set; the logger, priority, activity and dispatcher may be left
// empty.
int app_run(AppRunOptions o) {
  const store::Environment& env = *o.environment;
  // 1-3: the data folder, the logs folder, the logger.
  std::optional<store::Path> data;
  if (auto d = store::data_folder(env)) data = std::move(*d);
  const std::filesystem::path logs = data ? *data / "logs" : fallback_logs_folder(env);
  if (o.install_logger) o.install_logger(logs);
  // 4: the process priority; its failures are only logged.
  if (o.priority) audio::raise_process_priority(*o.priority);

  // 5: the companions. The shell carries the opener, dialogs, notifications, global shortcuts
  // and the updater slot itself; the single-instance guard needs the second-start callback.
  shell::Builder builder(o.desktop);
  if (o.activity) builder.activity(o.activity);
  // read_arguments drops argv[0], so a fixed program name takes its place in front. The same list
  // serves the restart at the end.
  std::vector<std::string> full_args{"quorel"};
  full_args.insert(full_args.end(), o.args.begin(), o.args.end());
  std::error_code cwd_error;
  const auto cwd = std::filesystem::current_path(cwd_error);
  builder.arguments(full_args, cwd_error ? std::string() : cwd.string());
  builder.single_instance(o.on_second_instance
                              ? o.on_second_instance
                              : [](shell::AppHandle&, const pd::SecondInstance&) {});

  // 6: the state objects, in order.
  builder.manage(std::make_shared<SettingsRequests>());
  builder.manage(std::make_shared<BubblePosition>());
  builder.manage(std::make_shared<BubbleLift>());
  builder.manage(std::make_shared<MainPlacement>());
  builder.manage(std::make_shared<MainFit>());
  builder.manage(std::make_shared<StartRefusals>());
  builder.manage(std::make_shared<OnboardingSession>());
  builder.manage(std::shared_ptr<CableSetup>(machine_cable_setup(
      o.desktop,
      o.cable_installer ? o.cable_installer() : std::make_unique<UnavailableCableInstaller>())));

  // 7-8: the dispatcher and the set-up hook, which owns the data folder.
  if (o.dispatcher) builder.invoke_handler(o.dispatcher);
  // The hook holds its own copy of the data folder and takes over the services. Both are moved out
  // when it runs, so it is good for one run.
  builder.setup([data, services = std::move(o.services)](shell::AppHandle& app) mutable {
    return setup_app(app, std::move(data), std::move(services));
  });

  // 9: the context, on a thread of its own, joined before the build.
  std::optional<shell::Context> context;
  // The thread writes into locals of this function by reference. That holds because the join below
  // comes before context is read and before the function can return.
  auto context_thread =
      base::spawn("quorel-context", base::kStack8MiB, [&] { context.emplace(o.build_context()); });
  if (!context_thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 std::strerror(context_thread.error().error_number));
    return 101;
  }
  if (!context_thread->join() || !context) {
    std::fputs("the generated application context panicked during its creation\n", stderr);
    std::fflush(stderr);
    return 101;
  }

  // 10: the build, which runs the set-up hook.
  auto built = builder.build(std::move(*context));
  if (!built) {
    // A second start is no failure: it ends with 0, without a log record or an error box.
    if (built.error().kind == shell::BuildError::Kind::AlreadyRunning) return 0;
    base::log::error(kAppTarget, "start failed: {}", built.error().message);
    base::log::flush();
    const StartupTexts texts = startup_texts(logs.string(), system_language(env));
    o.desktop->error_box(texts.title, texts.message);
    return 1;
  }

  // 11: the loop.
  std::unique_ptr<EndSignals> signals;
  // The callback runs on the watcher's thread, not on the loop's. start may return null, and the
  // loop then runs without a watcher.
  if (o.end_signals) {
    signals = EndSignals::start([app = built->handle()](int signal) {
      quit_at_session_end(app, signal_name(signal) + " received");
    });
  }
  const int code = built->run(on_run_event);
  // Stops and joins the watcher before a restart, so the former signal actions are back and no
  // late signal asks for a quit.
  signals.reset();
  if (code == shell::kRestartExitCode) {
    if (auto r = o.desktop->restart_process(full_args); !r) {
      base::log::error(kAppTarget, "restart failed: {}", r.error().message);
    }
  }
  return code;
}

void process_entry(int argc, const char* const* argv, std::shared_ptr<pd::Desktop> desktop) {
  const std::vector<std::string> args = read_arguments(argc, argv);
  // The switches install no logger: their log records go nowhere.
  if (const auto code = run_cable_switch(
          args, [&] { return machine_cable_setup(desktop, machine_cable_installer()); })) {
    std::fflush(nullptr);
    std::_Exit(*code);
  }
  app_run(std::move(desktop), args);
}

void app_run(std::shared_ptr<pd::Desktop> desktop, std::vector<std::string> args) {
  const int code = app_run(machine_app_run_options(std::move(desktop), std::move(args)));
  // Detached threads still run: the process ends here, without running destructors.
  base::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorel::desktop
