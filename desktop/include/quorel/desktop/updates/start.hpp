#pragma once
// Brings the update service up in the set-up hook: registered as application state in every case,
// with its thread "quorel-updates" only when the program was put there by the installer.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "quorel/desktop/updates/plugin_source.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop::updates {

struct UpdateStartOptions {
  // None: the application context's (the compiled-in configuration).
  std::optional<UpdaterSettings> settings;
  std::string current_version;
  std::filesystem::path temp_folder;
  std::shared_ptr<const base::Clock> clock;  // null: the system's
  // What tests replace: the HTTP client, the files and the installer's start.
  std::optional<gemini::HttpAgent> agent;
  std::shared_ptr<platform::secure_files::SecureFiles> files;
  std::shared_ptr<platform::elevation::Elevation> launcher;
  ThreadStarter start_thread = start_detached;
};

std::expected<void, std::string> start_update_service(
    shell::AppHandle& app, std::shared_ptr<Shell> shell,
    std::function<void(shell::AppHandle&)> before_install, UpdateStartOptions options);

}  // namespace quorel::desktop::updates
