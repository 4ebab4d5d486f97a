#pragma once
// The Core Audio stand-in: the narrowest set of calls the audio layer makes, with our own names.
// Objects are reference counted (shared_ptr stands for the platform's reference count) and, like
// the platform's multithreaded-apartment objects, may be called from any thread; the audio layer
// still creates, uses and releases each one on the thread that owns it.
//
// Every call answers a status or a Result; none throws. A Result can hold a null pointer: the
// platform may succeed and hand back nothing, and the audio layer checks for it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quorel/base/time.hpp"
#include "quorel/platform/coreaudio/hresult.hpp"
#include "quorel/platform/coreaudio/types.hpp"

namespace quorel::platform::coreaudio {

class PropertyStore {
 public:
  virtual ~PropertyStore() = default;
  // A property that the endpoint does not have reads as an empty value.
  virtual Result<PropVariant> get_value(PropertyKey key) = 0;
};

// An auto-reset event that an audio client signals when its buffer needs service.
class AudioEvent {
 public:
  enum class Wait : std::uint8_t { Signaled, TimedOut, Failed };
  virtual ~AudioEvent() = default;
  // Waits at most `timeout`; a signal consumed by a wait is gone.
  virtual Wait wait(base::Duration timeout) = 0;
};

struct CapturePacket {
  const std::uint8_t* data = nullptr;  // frames × block align bytes, valid until release_buffer
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;  // kBufferFlags...
};

class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  // Frames in the next packet; 0 when none waits.
  virtual Result<std::uint32_t> get_next_packet_size() = 0;
  virtual Result<CapturePacket> get_buffer() = 0;
  virtual HResult release_buffer(std::uint32_t frames) = 0;
};

class RenderClient {
 public:
  virtual ~RenderClient() = default;
  // Room for `frames` frames in the device buffer, valid until release_buffer.
  virtual Result<std::uint8_t*> get_buffer(std::uint32_t frames) = 0;
  virtual HResult release_buffer(std::uint32_t frames, std::uint32_t flags) = 0;
};

class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual Result<WaveFormat> get_mix_format() = 0;
  // `session` null: the default session.
  virtual HResult initialize(ShareMode mode, std::uint32_t stream_flags,
                             ReferenceTime buffer_duration, ReferenceTime periodicity,
                             const WaveFormat& format, const Guid* session) = 0;
  virtual HResult set_event_handle(std::shared_ptr<AudioEvent> event) = 0;
  virtual Result<std::uint32_t> get_buffer_size() = 0;
  // Frames queued in the device (render) or waiting to be read (capture).
  virtual Result<std::uint32_t> get_current_padding() = 0;
  // The services of an initialised client.
  virtual Result<std::shared_ptr<CaptureClient>> get_capture_client() = 0;
  virtual Result<std::shared_ptr<RenderClient>> get_render_client() = 0;
  virtual HResult start() = 0;
  virtual HResult stop() = 0;
};

// ---- audio sessions ---------------------------------------------------------------------------

enum class SessionState : std::uint32_t { Inactive = 0, Active = 1, Expired = 2 };

class SimpleAudioVolume {
 public:
  virtual ~SimpleAudioVolume() = default;
  virtual Result<float> get_master_volume() = 0;
  // `level` in 0..1; `event_context` null: the change carries no context.
  virtual HResult set_master_volume(float level, const Guid* event_context) = 0;
};

// Events of one session. Called on a platform thread, at any time, also while being unregistered:
// an implementation only sets a flag or posts a message, never blocks, never calls back into the
// stand-in.
class AudioSessionEvents {
 public:
  virtual ~AudioSessionEvents() = default;
  virtual void on_display_name_changed(std::u16string_view name) = 0;
  virtual void on_icon_path_changed(std::u16string_view path) = 0;
  virtual void on_simple_volume_changed(float volume, bool muted) = 0;
  virtual void on_channel_volume_changed(std::uint32_t channels) = 0;
  virtual void on_grouping_param_changed() = 0;
  virtual void on_state_changed(SessionState state) = 0;
  virtual void on_session_disconnected(std::uint32_t reason) = 0;
};

// One audio session, with the calls of both of the platform's session-control interfaces.
class AudioSessionControl {
 public:
  virtual ~AudioSessionControl() = default;
  virtual Result<SessionState> get_state() = 0;
  virtual Result<std::u16string> get_display_name() = 0;
  virtual Result<std::uint32_t> get_process_id() = 0;
  // The identifier shared by the sessions of one application ("...|<exe path>%b...").
  virtual Result<std::u16string> get_session_identifier() = 0;
  // The identifier of this session alone.
  virtual Result<std::u16string> get_session_instance_identifier() = 0;
  virtual HResult register_audio_session_notification(
      std::shared_ptr<AudioSessionEvents> events) = 0;
  virtual HResult unregister_audio_session_notification(
      const std::shared_ptr<AudioSessionEvents>& events) = 0;
  // The session's volume interface.
  virtual Result<std::shared_ptr<SimpleAudioVolume>> get_simple_audio_volume() = 0;
};

// A snapshot of an endpoint's sessions.
class AudioSessionEnumerator {
 public:
  virtual ~AudioSessionEnumerator() = default;
  virtual Result<std::uint32_t> get_count() = 0;
  virtual Result<std::shared_ptr<AudioSessionControl>> get_session(std::uint32_t index) = 0;
};

// A new session on an endpoint. Called like AudioSessionEvents.
class AudioSessionNotification {
 public:
  virtual ~AudioSessionNotification() = default;
  virtual void on_session_created(std::shared_ptr<AudioSessionControl> session) = 0;
};

// The session manager of one playback endpoint.
class AudioSessionManager {
 public:
  virtual ~AudioSessionManager() = default;
  virtual Result<std::shared_ptr<AudioSessionEnumerator>> get_session_enumerator() = 0;
  virtual HResult register_session_notification(
      std::shared_ptr<AudioSessionNotification> notification) = 0;
  virtual HResult unregister_session_notification(
      const std::shared_ptr<AudioSessionNotification>& notification) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Result<std::u16string> get_id() = 0;
  // Opened for reading.
  virtual Result<std::shared_ptr<PropertyStore>> open_property_store() = 0;
  // The endpoint's flow as the platform's raw number; values other than 0 and 1 are possible.
  virtual Result<std::uint32_t> get_data_flow() = 0;
  virtual Result<std::shared_ptr<AudioClient>> activate_audio_client() = 0;
  virtual Result<std::shared_ptr<AudioSessionManager>> activate_session_manager() = 0;
};

class DeviceCollection {
 public:
  virtual ~DeviceCollection() = default;
  virtual Result<std::uint32_t> get_count() = 0;
  virtual Result<std::shared_ptr<Device>> item(std::uint32_t index) = 0;
};

// Endpoint notifications. Called on a platform thread, at any time, also while being
// unregistered: an implementation only sets a flag or posts a message, never blocks, never calls
// back into the stand-in.
class NotificationClient {
 public:
  virtual ~NotificationClient() = default;
  virtual void on_device_state_changed(std::u16string_view id, std::uint32_t state) = 0;
  virtual void on_device_added(std::u16string_view id) = 0;
  virtual void on_device_removed(std::u16string_view id) = 0;
  virtual void on_default_device_changed(DataFlow flow, Role role, std::u16string_view id) = 0;
  virtual void on_property_value_changed(std::u16string_view id, PropertyKey key) = 0;
};

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  virtual Result<std::shared_ptr<Device>> get_device(std::u16string_view id) = 0;
  // kNotFound when the flow has no default endpoint for the role.
  virtual Result<std::shared_ptr<Device>> get_default_audio_endpoint(DataFlow flow, Role role) = 0;
  virtual Result<std::shared_ptr<DeviceCollection>> enum_audio_endpoints(
      DataFlow flow, std::uint32_t state_mask) = 0;
  virtual HResult register_endpoint_notification_callback(
      std::shared_ptr<NotificationClient> client) = 0;
  virtual HResult unregister_endpoint_notification_callback(
      const std::shared_ptr<NotificationClient>& client) = 0;
};

struct ActivateResult {
  HResult activate = kOk;                     // the activation's own status
  std::shared_ptr<AudioClient> audio_client;  // null: nothing delivered, or not an audio client
};

class ActivationOperation {
 public:
  virtual ~ActivationOperation() = default;
  // The call's own failure is the error; the activation's status is inside the value.
  virtual Result<ActivateResult> get_activate_result() = 0;
};

// The completion of an asynchronous activation. Called once, on a platform thread, possibly
// before activate_audio_interface_async has returned, possibly long after its caller has given up:
// an implementation only records the operation and wakes the waiter, and owns all it touches.
class ActivationHandler {
 public:
  virtual ~ActivationHandler() = default;
  virtual void activate_completed(std::shared_ptr<ActivationOperation> operation) = 0;
};

// The process's entry points: the per-thread runtime, the endpoint enumerator, activation of
// virtual audio devices, events.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Joins the calling thread to the multithreaded apartment. kOk or kFalse (already joined)
  // succeed and must be undone by co_uninitialize; a failure must not be.
  virtual HResult co_initialize_multithreaded() = 0;
  virtual void co_uninitialize() = 0;
  virtual Result<std::shared_ptr<DeviceEnumerator>> create_device_enumerator() = 0;
  // Asks for an audio client on a virtual device (kProcessLoopbackDevicePath) with the
  // activation parameters as a blob; `handler` learns of the completion.
  virtual Result<std::shared_ptr<ActivationOperation>> activate_audio_interface_async(
      std::u16string_view device_path, const PropVariant& params,
      std::shared_ptr<ActivationHandler> handler) = 0;
  // An auto-reset event, initially unsignalled.
  virtual Result<std::shared_ptr<AudioEvent>> create_event() = 0;
  virtual std::uint32_t current_process_id() = 0;
};

}  // namespace quorel::platform::coreaudio
