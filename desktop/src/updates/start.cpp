/*
 * Assembles the update service from the application's context and the given options, then starts
 * the thread that looks for updates. The parts reach the application through a weak handle and do
 * nothing once it is gone, while the shell is held strongly. Each status the service publishes
 * first updates the shell's installing flag and then goes to the pages as an event.
 */
#include "quorel/desktop/updates/start.hpp"

#include "quorel/base/log.hpp"
#include "quorel/desktop/cable_setup/service.hpp"

namespace quorel::desktop::updates {

namespace {

UpdaterSettings context_settings(const shell::UpdaterSettings& s) {
  // Only the first listed endpoint is used.
  return {s.endpoints.empty() ? std::string() : s.endpoints.front(), s.pubkey,
          s.require_signed_version};
}

}  // namespace

std::expected<void, std::string> start_update_service(
    shell::AppHandle& app, std::shared_ptr<Shell> shell,
    std::function<void(shell::AppHandle&)> before_install, UpdateStartOptions options) {
  // Decides only whether the scheduler thread starts and what the service is told; the service
  // itself is built either way.
  const bool supported = app.desktop().package_kind() == platform::desktop::PackageKind::Nsis;

  auto parts = std::make_shared<UpdaterParts>();
  parts->settings =
      options.settings ? std::move(*options.settings) : context_settings(app.context().updater);
  if (options.agent) parts->agent = *options.agent;
  parts->current_version = std::move(options.current_version);
  // The service is the application's own state: it holds the application weakly.
  const shell::WeakAppHandle weak(app);
  parts->before_install = [weak, hook = std::move(before_install)] {
    if (auto a = weak.lock(); a && hook) hook(*a);
  };
  parts->release_before_exit = [weak] {
    if (auto a = weak.lock()) a->release_before_exit();
  };
  parts->exit_process = [weak] {
    if (auto a = weak.lock()) a->exit(0);
  };
  parts->restart = [weak] {
    if (auto a = weak.lock()) a->restart();
  };
  parts->files =
      options.files ? options.files : std::make_shared<platform::secure_files::LinuxSecureFiles>();
  parts->temp_folder = std::move(options.temp_folder);
  parts->launcher =
      options.launcher ? options.launcher : std::make_shared<platform::elevation::LinuxElevation>();

  UpdateServiceParts service_parts;
  service_parts.source = std::make_unique<PluginUpdateSource>(parts);
  // The cable setup state is looked up once, here, so one managed later would not be noticed; if
  // there is none, update_is_busy gets a null pointer.
  service_parts.busy = [shell, cable = app.state<cable_setup::CableSetup>()] {
    return update_is_busy(shell->snapshot->clone(), cable.get());
  };
  service_parts.publisher = [shell, weak](const UpdateStatus& status) {
    // Set before the event is sent and whatever becomes of it, so the flag is right even when no
    // page hears of the status.
    shell->update_installing->exchange(status.stage == UpdateStage::Installing);
    const auto a = weak.lock();
    if (!a || !a->emit("updates:status", update_status_json(status))) {
      base::log::debug(kTarget, "update status not delivered");
    }
  };
  // Copied rather than moved, because the scheduler below is started with the same function.
  service_parts.start_thread = options.start_thread;
  service_parts.supported = supported;
  auto service = std::make_shared<UpdateService>(std::move(service_parts));
  // Managed before the support check, so the state exists for its users on an unsupported package
  // as well.
  app.manage(service);

  if (!supported) {
    base::log::info(kTarget, "updates: not put there by the installer, never looked for");
    return {};
  }
  std::shared_ptr<const base::Clock> clock =
      options.clock ? options.clock : std::make_shared<base::SteadyClock>();
  // The thread's function shares ownership of the service, the shell and the clock, which keeps
  // them alive while the loop runs. The setting is read from a fresh snapshot whenever the loop
  // asks, so switching it needs no restart.
  const bool started = options.start_thread("quorel-updates", [service, shell, clock] {
    update_scheduler_loop(*service, *clock,
                          [shell] { return shell->snapshot->clone().settings.check_updates; });
  });
  // The service stays managed after this failure; only the scheduler is missing.
  if (!started) return std::unexpected(std::string("quorel-updates not started"));
  return {};
}

}  // namespace quorel::desktop::updates
