#pragma once
// The process entry and the application run: the two cable switches answer by exit code; any
// other command line builds the application on the shell and runs its loop, or shows the
// start-up failure box.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/activity.hpp"
#include "quorel/desktop/app/context.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/desktop/shell/setup.hpp"
#include "quorel/platform/desktop/desktop.hpp"
#include "quorel/platform/priority.hpp"
#include "quorel/shell/app.hpp"
#include "quorel/store/environment.hpp"

namespace quorel::desktop {

// The command line as text, the program path left out; invalid UTF-8 becomes U+FFFD.
std::vector<std::string> read_arguments(int argc, const char* const* argv);

// The owner window after "--vb-cable-install": an optional sign and decimal digits within the
// signed 64-bit range; anything else is no owner.
std::optional<std::int64_t> parse_owner_window(std::optional<std::string_view> text);

// The exit code of a cable switch, or none when the command line starts the application.
std::optional<int> run_cable_switch(
    const std::vector<std::string>& args,
    const std::function<std::unique_ptr<cable_setup::CableSetup>()>& make_setup);

// The user's temporary folder: XDG_RUNTIME_DIR when it is absolute, else the system's
// temporary folder, else "/tmp"; then "Quorel" and "logs".
std::filesystem::path fallback_logs_folder(const store::Environment& env);
// The user's temporary folder: $XDG_RUNTIME_DIR when absolute, else the system's, else "/tmp".
std::filesystem::path user_temp_folder(const store::Environment& env);

struct AppRunOptions {
  std::shared_ptr<platform::desktop::Desktop> desktop;
  // Counted by the shell (tests hand the fake desktop's).
  std::shared_ptr<base::Activity> activity;
  const store::Environment* environment = &store::system_environment();
  // Runs on the context thread "quorel-context" (8 MiB); a throw there is a panic: exit 101.
  std::function<shell::Context()> build_context = create_generated_context;
  std::function<void(const std::filesystem::path& logs_folder)> install_logger;
  std::shared_ptr<platform::ProcessPriority> priority;
  std::function<std::unique_ptr<cable_setup::CableInstaller>()> cable_installer;
  // The command dispatcher; empty: every command is unknown.
  shell::InvokeHandler dispatcher;
  shell::SecondInstanceHandler on_second_instance;
  SetupServices services;
  std::vector<std::string> args;
  // SIGTERM, SIGINT and SIGHUP quit as the session's end while the loop runs (the program's
  // own run; a test that sends them).
  bool end_signals = false;
};

// The options of the program itself on `desktop`.
AppRunOptions machine_app_run_options(std::shared_ptr<platform::desktop::Desktop> desktop,
                                      std::vector<std::string> args);

// Runs the application and answers its exit code: 0 after a quit (or when another start runs),
// 1 when the build failed, 101 when the context could not be built.
int app_run(AppRunOptions options);

// The program's own run on `desktop`: ends the process with the exit code (after a flush of the
// log; threads left running do not hold it up).
[[noreturn]] void app_run(std::shared_ptr<platform::desktop::Desktop> desktop,
                          std::vector<std::string> args);

// The program: a cable switch or the application; ends the process with its code.
[[noreturn]] void process_entry(int argc, const char* const* argv,
                                std::shared_ptr<platform::desktop::Desktop> desktop);

}  // namespace quorel::desktop
