#pragma once
// The program's updater: the feed's manifest over HTTPS, the installer downloaded piece by piece
// and checked against the configured key, written into a locked folder, checked again there, and
// started from the file that was checked.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "quorel/desktop/updater/manifest.hpp"
#include "quorel/desktop/updater/minisign.hpp"
#include "quorel/desktop/updates/service.hpp"
#include "quorel/gemini/http_agent.hpp"
#include "quorel/platform/elevation.hpp"
#include "quorel/platform/secure_files.hpp"

namespace quorel::desktop::updates {

inline constexpr std::string_view kPluginTarget = "quorel_desktop::updates::plugin_source";
inline constexpr base::Duration kRequestTimeout = base::Duration::from_secs(30);
inline constexpr base::Duration kConnectTimeout = base::Duration::from_secs(15);
inline constexpr base::Duration kReadTimeout = base::Duration::from_secs(30);
// An installer of some tens of megabytes needs minutes on a slow line: 30 s in all would make
// it impossible to install there, however often the user tried.
inline constexpr base::Duration kDownloadTimeout = base::Duration::from_secs(30 * 60);
inline constexpr std::size_t kInstallerMaxBytes = std::size_t{256} << 20;
inline constexpr int kMaxRedirects = 5;

struct UpdaterSettings {
  std::string endpoint;  // the manifest's HTTPS address
  std::string pubkey;    // base64 of the two-line public-key file
  bool require_signed_version = true;
};

struct UpdaterParts {
  UpdaterSettings settings;
  // Every request of the updater within 30 s (the download has longer); the connection and read
  // limits are added by the updater.
  gemini::HttpAgent agent = gemini::build_http_agent(kRequestTimeout);
  std::string current_version;
  std::string target{updater::kLinuxTarget};
  std::function<void()> before_install;       // the shell's orderly stop
  std::function<void()> release_before_exit;  // the shell's own clean-up before the process ends
  std::function<void()> exit_process;         // ends the process once the installer runs
  std::function<void()> restart;              // asks the shell to start the program again
  std::shared_ptr<platform::secure_files::SecureFiles> files;
  std::filesystem::path temp_folder;
  std::shared_ptr<platform::elevation::Elevation> launcher;
};

// The HTTP client of every request of the updater: 15 s to connect and at most 30 s without new
// data. The whole request keeps the agent's limit (30 s); the installer's download has 30 minutes.
gemini::HttpAgent configure_update_client(const gemini::HttpAgent& agent);

class PluginUpdateSource final : public UpdateSource {
 public:
  explicit PluginUpdateSource(std::shared_ptr<const UpdaterParts> parts)
      : parts_(std::move(parts)) {}
  std::expected<std::shared_ptr<OfferedUpdate>, UpdateError> check() override;

 private:
  std::shared_ptr<const UpdaterParts> parts_;
};

class PluginUpdate final : public OfferedUpdate {
 public:
  PluginUpdate(std::shared_ptr<const UpdaterParts> parts, updater::Manifest manifest,
               std::shared_ptr<std::atomic<bool>> installer_started)
      : parts_(std::move(parts)),
        manifest_(std::move(manifest)),
        installer_started_(std::move(installer_started)) {}
  std::string version() const override { return manifest_.version; }
  std::expected<std::vector<std::uint8_t>, UpdateError> download(const Progress& progress) override;
  std::expected<void, UpdateError> install(std::vector<std::uint8_t> bytes) override;

  bool installer_started() const { return installer_started_->load(); }

 private:
  void before_update_exit();

  std::shared_ptr<const UpdaterParts> parts_;
  updater::Manifest manifest_;
  std::shared_ptr<std::atomic<bool>> installer_started_;
};

}  // namespace quorel::desktop::updates
