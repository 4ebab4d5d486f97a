#include "quorel/desktop/cable_setup/presence.hpp"

#include "quorel/base/log.hpp"
#include "quorel/core/error_code.hpp"

namespace quorel::desktop::cable_setup {

namespace registry = platform::registry;

CableResult<CablePresence> probe_presence(core::VirtualMicProbe& probe, registry::Registry& reg) {
  const auto devices = probe.probe();
  if (!devices) {
    base::log::warn(kPresenceTarget, "vb-cable: devices not read: {}",
                    core::error_code_camel_name(devices.error()));
    return std::unexpected(CableSetupError::Failed);
  }
  if (devices->has_value()) return CablePresence::Ready;

  auto key = reg.open_key(registry::Hive::LocalMachine, kUninstallKey, 0,
                          registry::kKeyQueryValue | registry::kKeyWow64_64Key);
  if (key) return CablePresence::Hidden;  // the key closes as it goes out of scope
  if (key.error() == registry::kErrorFileNotFound) return CablePresence::Absent;
  base::log::warn(kPresenceTarget, "vb-cable: installed applications not read: {}", key.error());
  return std::unexpected(CableSetupError::Failed);
}

}  // namespace quorel::desktop::cable_setup
