#include "quorel/audio/devices.hpp"

#include "quorel/audio/capture.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/audio/render.hpp"

namespace quorel::audio {

std::expected<std::vector<core::DeviceInfo>, ErrorCode> list_devices_body(const AudioContext& ctx,
                                                                          core::DeviceFlow flow) {
  return with_enumerator(
      *ctx.system,
      [&](ca::DeviceEnumerator& e) -> std::expected<std::vector<core::DeviceInfo>, ErrorCode> {
        auto entries = list_endpoints(e, flow);
        if (!entries) return std::unexpected(entries.error());
        std::vector<core::DeviceInfo> devices;
        devices.reserve(entries->size());
        for (const auto& x : *entries) devices.push_back(x.info());
        return devices;
      });
}

std::expected<std::optional<std::string>, ErrorCode> default_device_id_body(const AudioContext& ctx,
                                                                            core::DeviceFlow flow) {
  return with_enumerator(*ctx.system, [&](ca::DeviceEnumerator& e) {
    return default_endpoint_id(e, flow, ca::Role::Console);
  });
}

core::AudioResult<std::vector<core::DeviceInfo>> WinAudioDevices::list_devices(
    core::DeviceFlow flow) {
  return run_on_query_thread([&] { return list_devices_body(*ctx_, flow); });
}

core::AudioResult<std::optional<std::string>> WinAudioDevices::default_device_id(
    core::DeviceFlow flow) {
  return run_on_query_thread([&] { return default_device_id_body(*ctx_, flow); });
}

core::AudioResult<std::unique_ptr<core::CaptureStream>> WinAudioDevices::open_capture(
    std::string_view device_id) {
  return start_capture_stream(ctx_, device_id);
}

core::AudioResult<std::unique_ptr<core::RenderStream>> WinAudioDevices::open_render(
    std::string_view device_id) {
  return start_render_stream(ctx_, device_id);
}

void WinAudioDevices::set_change_listener(core::Listener listener) {
  notifier_->replace(std::move(listener));
}

}  // namespace quorel::audio
