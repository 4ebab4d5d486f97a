#pragma once
// The installer of the shipped pack: checks and unpacks it, starts its setup program with raised
// rights from the locked folder, follows it to its end and cleans up.

#include <functional>
#include <memory>

#include "quorel/core/services/audio.hpp"
#include "quorel/desktop/cable_setup/package.hpp"
#include "quorel/desktop/cable_setup/types.hpp"
#include "quorel/platform/elevation.hpp"
#include "quorel/platform/registry.hpp"
#include "quorel/platform/secure_files.hpp"

namespace quorel::desktop::cable_setup {

inline constexpr std::string_view kElevatedTarget = "quorel_desktop::cable_setup::elevated";

// Runs the body on a thread of its own and waits for it to end; throws when no thread can be
// made (the install then ends as an internal fault).
using ThreadRunner = std::function<void(std::function<void()> body)>;
void run_on_own_thread(std::function<void()> body);

struct PackInstallerParts {
  std::shared_ptr<core::VirtualMicProbe> probe;
  std::shared_ptr<platform::registry::Registry> registry;
  std::shared_ptr<platform::secure_files::SecureFiles> files;
  std::shared_ptr<platform::elevation::Elevation> elevation;
  std::filesystem::path temp_folder;
  const PackageDescriptor* descriptor = &PackageDescriptor::get();
  ThreadRunner run_thread = run_on_own_thread;
};

class PackCableInstaller final : public CableInstaller {
 public:
  explicit PackCableInstaller(PackInstallerParts parts) : parts_(std::move(parts)) {}
  CableResult<CablePresence> presence() override;
  CableResult<void> run_setup(const std::filesystem::path& pack, OwnerWindow owner) override;

 private:
  PackInstallerParts parts_;
};

}  // namespace quorel::desktop::cable_setup
