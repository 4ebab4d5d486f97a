#pragma once
// The cable set-up service: whether the virtual cable is there, and its installation from the
// driver pack shipped beside the executable. One install at a time per process.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "quorel/desktop/services/cable_setup/types.hpp"

namespace quorel::desktop::cable_setup {

inline constexpr std::string_view kServiceTarget = "quorel_desktop::cable_setup::service";

class CableSetup {
 public:
  // `executable`: the running program's full path, when known; the pack is looked for in
  // "vb-cable" beside it under the descriptor's file name.
  CableSetup(const std::optional<std::filesystem::path>& executable,
             std::unique_ptr<CableInstaller> installer);

  const std::optional<std::filesystem::path>& pack() const { return pack_; }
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

// True when the pack path names an existing plain file, links followed.
bool pack_is_plain_file(const CableSetup& setup);

struct CableStatus {
  bool shipped = false;
  CablePresence presence = CablePresence::Unknown;
};

// Ignores the busy flag: it may run beside an install.
CableStatus cable_status(CableSetup& setup);

}  // namespace quorel::desktop::cable_setup
