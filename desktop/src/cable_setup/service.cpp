/*
 * Decides whether the cable's setup program has to run, and lets one installation at a time
 * through. CableSetup looks for the pack beside the executable and asks its installer for the
 * presence both before and after the run, so success rests on the second answer and not on the
 * program having ended. With UnavailableCableInstaller, install fails at the first question and
 * starts nothing.
 */
#include "quorel/desktop/cable_setup/service.hpp"

#include <system_error>

#include "quorel/base/log.hpp"

namespace quorel::desktop {

namespace {
constexpr std::string_view kLogTarget = "quorel_desktop::cable_setup::service";
}

std::string_view cable_presence_log_name(CablePresence presence) {
  switch (presence) {
    case CablePresence::Ready:
      return "Ready";
    case CablePresence::Hidden:
      return "Hidden";
    case CablePresence::Absent:
      return "Absent";
  }
  return "Absent";
}

std::expected<CablePresence, CableSetupError> UnavailableCableInstaller::presence() {
  base::log::warn(kLogTarget, "vb-cable: presence cannot be asked on this system");
  return std::unexpected(CableSetupError::Failed);
}

std::expected<void, CableSetupError> UnavailableCableInstaller::run_setup(
    const std::filesystem::path&, std::optional<std::int64_t>) {
  return std::unexpected(CableSetupError::Failed);
}

CableSetup::CableSetup(std::optional<std::filesystem::path> pack,
                       std::unique_ptr<CableInstaller> installer)
    : pack_(std::move(pack)), installer_(std::move(installer)) {}

// Only puts the path together; whether the pack exists is left to pack_is_plain_file. A bare file
// name has no parent folder and gives nullopt.
std::optional<std::filesystem::path> CableSetup::pack_beside(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path() / kCablePackFolder / kCablePackFileName;
}

bool CableSetup::pack_is_plain_file() const {
  if (!pack_) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*pack_, ec);
}

std::expected<CablePresence, CableSetupError> CableSetup::install(
    std::optional<std::int64_t> owner, const std::function<bool()>& closing) {
  // The exchange tests and claims the flag in one step, so of two callers at once one gets Busy.
  // Clear is created only after the claim; a refused caller thus never frees the flag of the
  // running one.
  if (busy_.exchange(true)) return std::unexpected(CableSetupError::Busy);
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{busy_};
  if (closing && closing()) return std::unexpected(CableSetupError::Closing);
  const auto before = installer_->presence();
  if (!before) return std::unexpected(before.error());
  // Hidden counts as installed, just like Ready. A missing pack matters only past this point.
  if (*before != CablePresence::Absent) return *before;
  if (!pack_) return std::unexpected(CableSetupError::NotShipped);
  base::log::info(kLogTarget, "vb-cable: setup program asked for");
  if (auto ran = installer_->run_setup(*pack_, owner); !ran) return std::unexpected(ran.error());
  const auto after = installer_->presence();
  if (!after) return std::unexpected(after.error());
  // The setup program can end without an error and still leave no cable, for which NotInstalled is
  // kept apart from Failed.
  if (*after == CablePresence::Absent) return std::unexpected(CableSetupError::NotInstalled);
  base::log::info(kLogTarget, "vb-cable: installed ({})", cable_presence_log_name(*after));
  return *after;
}

}  // namespace quorel::desktop
