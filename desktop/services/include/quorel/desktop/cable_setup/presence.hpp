#pragma once
// The cable's presence: a listed playback end of the cable, else its uninstall key.

#include "quorel/core/services/audio.hpp"
#include "quorel/desktop/cable_setup/types.hpp"
#include "quorel/platform/registry.hpp"

namespace quorel::desktop::cable_setup {

inline constexpr std::string_view kPresenceTarget = "quorel_desktop::cable_setup::presence";
inline constexpr std::u16string_view kUninstallKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VB:VBCABLE {87459874-1236-4469}";

CableResult<CablePresence> probe_presence(core::VirtualMicProbe& probe,
                                          platform::registry::Registry& registry);

}  // namespace quorel::desktop::cable_setup
