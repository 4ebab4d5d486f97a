#include "quorel/desktop/cable_setup/service.hpp"

#include <sys/stat.h>

#include "quorel/base/log.hpp"
#include "quorel/desktop/cable_setup/package.hpp"

namespace quorel::desktop::cable_setup {
namespace {

// Lowers the busy flag however the install ends, a fault included: a flag left up would refuse
// every later install, update and quit.
struct BusyRelease {
  std::atomic<bool>& busy;
  ~BusyRelease() { busy.store(false); }
};

}  // namespace

CableSetup::CableSetup(std::optional<std::filesystem::path> pack,
                       std::unique_ptr<CableInstaller> installer)
    : pack_(std::move(pack)), installer_(std::move(installer)) {}

std::optional<std::filesystem::path> CableSetup::pack_beside(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path() / "vb-cable" / PackageDescriptor::get().file;
}

CableResult<CablePresence> CableSetup::install(OwnerWindow owner,
                                               const std::function<bool()>& closing) {
  if (busy_.exchange(true)) return std::unexpected(CableSetupError::Busy);
  const BusyRelease release{busy_};

  if (closing && closing()) return std::unexpected(CableSetupError::Closing);
  const auto before = installer_->presence();
  if (!before || *before != CablePresence::Absent) return before;
  if (!pack_) return std::unexpected(CableSetupError::NotShipped);

  base::log::info(kServiceTarget, "vb-cable: setup program asked for");
  if (auto ran = installer_->run_setup(*pack_, owner); !ran) {
    return std::unexpected(ran.error());
  }
  const auto after = installer_->presence();
  if (!after) return after;
  if (*after == CablePresence::Absent) return std::unexpected(CableSetupError::NotInstalled);
  base::log::info(kServiceTarget, "vb-cable: installed ({})", presence_log_name(*after));
  return after;
}

bool CableSetup::pack_is_plain_file() const {
  if (!pack_) return false;
  struct stat st {};
  return ::stat(pack_->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CableStatus cable_status(CableSetup& setup) {
  CableStatus status;
  status.shipped = setup.pack_is_plain_file();
  const auto presence = setup.installer().presence();
  status.presence = presence ? *presence : CablePresence::Unknown;
  return status;
}

}  // namespace quorel::desktop::cable_setup
