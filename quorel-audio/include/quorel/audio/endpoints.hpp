#pragma once
// The endpoint listing the device list, the cable probe and the render stream's cable fallback
// share, and the audio query thread every one-shot question runs on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorel/base/thread.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/platform/coreaudio/interfaces.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;
using core::ErrorCode;

inline constexpr std::string_view kQueryThreadName = "quorel-audio-query";

// One active endpoint: the DeviceInfo fields and what the cable choice needs.
struct EndpointEntry {
  std::string id;
  std::string name;  // the friendly name, or the id when none can be read
  core::DeviceFlow flow = core::DeviceFlow::Capture;
  bool is_default = false;
  core::DeviceKind kind = core::DeviceKind::Physical;
  std::optional<std::string> matching_device_id;
  std::optional<std::string> enumerator_name;
  std::optional<std::uint16_t> channels;  // of the device format

  core::DeviceInfo info() const { return {id, name, flow, is_default, kind}; }
};

// The platform's flow for ours: the lowest bit flipped.
constexpr ca::DataFlow to_data_flow(core::DeviceFlow f) {
  return static_cast<ca::DataFlow>(static_cast<std::uint32_t>(f) ^ 1u);
}

// The active endpoints of `flow` in enumeration order. On a thread that has joined the apartment.
std::expected<std::vector<EndpointEntry>, ErrorCode> list_endpoints(ca::DeviceEnumerator& e,
                                                                    core::DeviceFlow flow);
// The default endpoint's id for the role; none when there is no default.
std::expected<std::optional<std::string>, ErrorCode> default_endpoint_id(ca::DeviceEnumerator& e,
                                                                         core::DeviceFlow flow,
                                                                         ca::Role role);
// One property as text: none when it cannot be read, is empty, too long (512 units with the end
// mark) or not valid UTF-16.
std::optional<std::string> read_property_string(ca::Device& device, ca::PropertyKey key);
// The channel count of a device-format blob, by the format rules; none otherwise.
std::optional<std::uint16_t> device_format_channels(const ca::PropVariant& value);
// The cable's driver: exactly "vbaudiovacwdm", ASCII case ignored.
bool is_vb_cable_driver(const std::optional<std::string>& matching_device_id);
// The cable-end order: fewer channels first (unknown counts as 65535), then the id byte by byte.
bool cable_end_before(const EndpointEntry& a, const EndpointEntry& b);

// Runs `body` on a new thread "quorel-audio-query" and waits for it. A thread that cannot start or
// a body that panics gives internal; the body's answer comes back unchanged otherwise.
template <class Body>
auto run_on_query_thread(Body&& body) -> std::invoke_result_t<Body&> {
  using Answer = std::invoke_result_t<Body&>;
  std::optional<Answer> answer;
  auto thread = base::spawn(std::string(kQueryThreadName), 0, [&] { answer.emplace(body()); });
  if (!thread) return std::unexpected(ErrorCode::Internal);
  if (!thread->join() || !answer) return std::unexpected(ErrorCode::Internal);
  return std::move(*answer);
}

}  // namespace quorel::audio
