/*
 * Picks an audio device id from a list: the requested one if it is present and allowed, otherwise
 * the first default device that is not virtual. An empty result means that nothing fits.
 */
#include <algorithm>

#include "quorel/core/engine/device_streams.hpp"

namespace quorel::core {

namespace {

bool listed(const std::vector<DeviceInfo>& devices, const std::string& id) {
  return std::any_of(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.id == id; });
}

std::optional<std::string> first_default(const std::vector<DeviceInfo>& devices,
                                         const std::optional<std::string>& excluded) {
  for (const DeviceInfo& d : devices) {
    // An empty excluded value differs from every id, so it rules nothing out.
    if (d.is_default && d.kind != DeviceKind::Virtual && d.id != excluded) return d.id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> choose_device(const std::vector<DeviceInfo>& devices,
                                         const std::optional<std::string>& requested,
                                         const std::optional<std::string>& excluded) {
  // A virtual device can be used when requested by id; only the fallback skips it.
  if (requested && requested != excluded && listed(devices, *requested)) return requested;
  return first_default(devices, excluded);
}

std::optional<std::string> choose_device_allowing_excluded(
    const std::vector<DeviceInfo>& devices, const std::optional<std::string>& requested,
    const std::optional<std::string>& excluded) {
  // Only an explicit request reaches the excluded device; the fallback still avoids it.
  if (requested && requested == excluded && listed(devices, *requested)) return requested;
  return choose_device(devices, requested, excluded);
}

}  // namespace quorel::core
