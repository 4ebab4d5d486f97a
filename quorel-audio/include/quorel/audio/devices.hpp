#pragma once
// The AudioDevices service: listing and defaults answered on the audio query thread, streams
// started on threads of their own, endpoint changes reported through the change notifier that the
// device watcher calls.

#include <memory>

#include "quorel/audio/context.hpp"
#include "quorel/audio/endpoints.hpp"
#include "quorel/audio/listener_slot.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::audio {

// The bodies of list_devices and default_device_id, on a thread that has not joined the apartment.
std::expected<std::vector<core::DeviceInfo>, ErrorCode> list_devices_body(const AudioContext& ctx,
                                                                          core::DeviceFlow flow);
std::expected<std::optional<std::string>, ErrorCode> default_device_id_body(const AudioContext& ctx,
                                                                            core::DeviceFlow flow);

class WinAudioDevices final : public core::AudioDevices {
 public:
  // `notifier` is the slot the endpoint watcher calls; `watch` keeps that watcher alive for as
  // long as the service lives.
  WinAudioDevices(ContextRef ctx, std::shared_ptr<ListenerSlot> notifier,
                  std::shared_ptr<void> watch = nullptr)
      : ctx_(std::move(ctx)), notifier_(std::move(notifier)), watch_(std::move(watch)) {}

  core::AudioResult<std::vector<core::DeviceInfo>> list_devices(core::DeviceFlow flow) override;
  core::AudioResult<std::optional<std::string>> default_device_id(core::DeviceFlow flow) override;
  core::AudioResult<std::unique_ptr<core::CaptureStream>> open_capture(
      std::string_view device_id) override;
  core::AudioResult<std::unique_ptr<core::RenderStream>> open_render(
      std::string_view device_id) override;
  void set_change_listener(core::Listener listener) override;

 private:
  ContextRef ctx_;
  std::shared_ptr<ListenerSlot> notifier_;
  std::shared_ptr<void> watch_;
};

}  // namespace quorel::audio
