#pragma once
// The cable set-up service: whether the virtual cable is there, and its installation from the
// driver pack shipped beside the executable. One install at a time per process.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "quorel/desktop/cable_setup/types.hpp"

namespace quorel::desktop::cable_setup {

inline constexpr std::string_view kServiceTarget = "quorel_desktop::cable_setup::service";

// For a system with no way to install the cable: every presence query fails and nothing runs.
class UnavailableCableInstaller final : public CableInstaller {
 public:
  CableResult<CablePresence> presence() override {
    return std::unexpected(CableSetupError::Failed);
  }
  CableResult<void> run_setup(const std::filesystem::path&, OwnerWindow) override {
    return std::unexpected(CableSetupError::Failed);
  }
};

class CableSetup {
 public:
  // `pack`: none when the executable's folder is unknown.
  CableSetup(std::optional<std::filesystem::path> pack, std::unique_ptr<CableInstaller> installer);

  // The pack beside the running program: its folder, "vb-cable", the descriptor's file name.
  static std::optional<std::filesystem::path> pack_beside(
      const std::optional<std::filesystem::path>& executable);

  const std::optional<std::filesystem::path>& pack() const { return pack_; }
  // True when the pack path names an existing plain file, links followed.
  bool pack_is_plain_file() const;
  CableInstaller& installer() { return *installer_; }
  bool busy() const { return busy_.load(); }

  // Ready or Hidden, or the outcome's code. `closing` says whether an update of the program is
  // being installed; it is asked once, after this install has taken the busy flag.
  CableResult<CablePresence> install(OwnerWindow owner,
                                     const std::function<bool()>& closing = nullptr);

 private:
  std::optional<std::filesystem::path> pack_;
  std::unique_ptr<CableInstaller> installer_;
  std::atomic<bool> busy_{false};
};

struct CableStatus {
  bool shipped = false;
  CablePresence presence = CablePresence::Unknown;
};

// Ignores the busy flag: it may run beside an install.
CableStatus cable_status(CableSetup& setup);

}  // namespace quorel::desktop::cable_setup

namespace quorel::desktop {
using cable_setup::CableSetup;
using cable_setup::UnavailableCableInstaller;
}  // namespace quorel::desktop
