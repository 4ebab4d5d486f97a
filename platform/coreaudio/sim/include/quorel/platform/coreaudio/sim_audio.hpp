#pragma once
// SimAudio: a deterministic Core Audio for tests. It holds endpoints with their properties, the
// default endpoint of each flow and role, in-use and invalidated states; its capture clients play
// scripted packets when the test's clock reaches their time, its render clients record what is
// written and report a padding that is either scripted or drained at 48 kHz in the clock's time.
// Any call can be made to fail, to hand back no object, or to hang until the test lets it go, and
// every call is logged with its thread and time for order checks.
//
// Every wait of the simulator (an audio event) goes through the clock it was given; a hung call is
// a real block that only release_hangs() or the simulator's end lets go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/clock.hpp"
#include "quorel/platform/coreaudio/interfaces.hpp"

namespace quorel::platform::coreaudio {

// The calls of the stand-in, for fault rules and the call log.
enum class SimCall : std::uint8_t {
  CoInitialize,
  CoUninitialize,
  CreateEnumerator,
  CreateEvent,
  ActivateAsync,
  GetActivateResult,
  GetDevice,
  GetDefaultEndpoint,
  EnumEndpoints,
  RegisterEndpointNotification,
  UnregisterEndpointNotification,
  CollectionGetCount,
  CollectionItem,
  DeviceGetId,
  OpenPropertyStore,
  PropertyGetValue,
  GetDataFlow,
  ActivateAudioClient,
  GetMixFormat,
  Initialize,
  SetEventHandle,
  GetBufferSize,
  GetCurrentPadding,
  GetCaptureClient,
  GetRenderClient,
  Start,
  Stop,
  GetNextPacketSize,
  CaptureGetBuffer,
  CaptureReleaseBuffer,
  RenderGetBuffer,
  RenderReleaseBuffer,
  EventWait,
  ActivateSessionManager,
  GetSessionEnumerator,
  SessionCount,
  GetSession,
  RegisterSessionNotification,
  UnregisterSessionNotification,
  GetSessionState,
  GetDisplayName,
  GetProcessId,
  GetSessionIdentifier,
  GetSessionInstanceIdentifier,
  RegisterSessionEvents,
  UnregisterSessionEvents,
  GetSimpleVolume,
  GetMasterVolume,
  SetMasterVolume,
};

std::string_view sim_call_name(SimCall call);

// One logged call. `target` names what the call was about, in UTF-8: the endpoint id for calls on
// a device, its clients, its property store and its session manager and enumerators; the session's
// label for calls on a session and its volume; the packet source for a process-loopback client
// ("process:<pid>"); "<flow>/<role>" for a default lookup ("capture/communications"); the flow for
// enumerations and collections ("render"); the device path for activations; empty otherwise.
struct SimCallRecord {
  SimCall call;
  std::string target;
  std::string thread;  // the calling thread's name
  base::Instant at;
};

// A fault rule. It hits the calls of `call` whose target equals `target` (any target when empty),
// after letting `skip` of them through, `times` times (every time when absent).
struct SimFault {
  SimCall call{};
  std::string target;
  HResult result = kOk;      // what a hit call answers; kOk leaves the answer alone
  bool null_object = false;  // succeed but hand back no object
  bool hang = false;         // block until release_hangs(), then answer as above
  std::uint32_t skip = 0;
  std::optional<std::uint32_t> times;

  static SimFault fail(SimCall c, HResult hr = kFail) {
    SimFault f;
    f.call = c;
    f.result = hr;
    return f;
  }
  static SimFault null(SimCall c) {
    SimFault f;
    f.call = c;
    f.null_object = true;
    return f;
  }
  static SimFault hang_call(SimCall c, HResult hr = kOk) {
    SimFault f = fail(c, hr);
    f.hang = true;
    return f;
  }
  SimFault& on(std::string t) {
    target = std::move(t);
    return *this;
  }
  SimFault& after(std::uint32_t n) {
    skip = n;
    return *this;
  }
  SimFault& only(std::uint32_t n) {
    times = n;
    return *this;
  }
};

struct SimEndpoint {
  std::u16string id;
  DataFlow flow = DataFlow::Render;
  std::uint32_t state = kDeviceStateActive;
  std::optional<std::u16string> friendly_name;
  std::optional<std::u16string> matching_device_id;
  std::optional<std::u16string> enumerator_name;
  // The device format as an extensible float format of that many channels; absent: no format.
  std::optional<std::uint16_t> device_channels;
  std::uint16_t mix_channels = 2;
  // The client buffer; 0 gives the requested duration at 48 kHz.
  std::uint32_t buffer_frames = 0;
  // What get_data_flow answers instead of the flow's number.
  std::optional<std::uint32_t> raw_flow;

  static SimEndpoint render(std::u16string id) { return make(std::move(id), DataFlow::Render); }
  static SimEndpoint capture(std::u16string id) { return make(std::move(id), DataFlow::Capture); }
  SimEndpoint& named(std::u16string n) {
    friendly_name = std::move(n);
    return *this;
  }
  SimEndpoint& matching(std::u16string m) {
    matching_device_id = std::move(m);
    return *this;
  }
  SimEndpoint& enumerator(std::u16string e) {
    enumerator_name = std::move(e);
    return *this;
  }
  SimEndpoint& device_format(std::uint16_t channels) {
    device_channels = channels;
    return *this;
  }
  SimEndpoint& mix(std::uint16_t channels) {
    mix_channels = channels;
    return *this;
  }
  SimEndpoint& in_state(std::uint32_t s) {
    state = s;
    return *this;
  }
  SimEndpoint& buffer(std::uint32_t frames) {
    buffer_frames = frames;
    return *this;
  }

 private:
  static SimEndpoint make(std::u16string id, DataFlow flow) {
    SimEndpoint e;
    e.id = std::move(id);
    e.flow = flow;
    return e;
  }
};

// A captured packet. It becomes readable once the clock reaches `at`; `samples` are interleaved in
// the client's channel count. `frames` 0 means samples / channels.
struct SimPacket {
  SimPacket(base::Instant when, std::vector<float> data, std::uint32_t packet_flags = 0,
            std::uint32_t frame_count = 0)
      : at(when), samples(std::move(data)), flags(packet_flags), frames(frame_count) {}
  base::Instant at;
  std::vector<float> samples;
  std::uint32_t flags = 0;
  std::uint32_t frames = 0;
};

// One release of a render buffer.
struct SimWrite {
  base::Instant at;
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

// An audio session of an endpoint. `label` names it for the test: in fault targets, the call log
// and the calls that change it.
struct SimSession {
  std::string label;
  std::uint32_t process_id = 0;
  SessionState state = SessionState::Active;
  std::u16string display_name;
  std::u16string identifier;           // the application's
  std::u16string instance_identifier;  // the session's own
  float volume = 1.0f;

  static SimSession of(std::string label, std::uint32_t pid) {
    SimSession s;
    s.label = std::move(label);
    s.process_id = pid;
    return s;
  }
  SimSession& in_state(SessionState st) {
    state = st;
    return *this;
  }
  SimSession& named(std::u16string n) {
    display_name = std::move(n);
    return *this;
  }
  SimSession& identified(std::u16string id) {
    identifier = std::move(id);
    return *this;
  }
  SimSession& instance(std::u16string id) {
    instance_identifier = std::move(id);
    return *this;
  }
  SimSession& at(float v) {
    volume = v;
    return *this;
  }
};

// The events a session can raise.
enum class SimSessionEvent : std::uint8_t {
  DisplayNameChanged,
  IconPathChanged,
  SimpleVolumeChanged,
  ChannelVolumeChanged,
  GroupingParamChanged,
  StateChanged,
  Disconnected,
};

// One AudioClient::initialize call.
struct SimInit {
  std::string target;
  ShareMode mode{};
  std::uint32_t stream_flags = 0;
  ReferenceTime buffer_duration = 0;
  ReferenceTime periodicity = 0;
  WaveFormat format;
  bool with_session = false;
};

// How process-loopback activation behaves.
enum class SimLoopback : std::uint8_t {
  Supported,
  ActivationFails,   // the activation's own status is the configured failure
  NotAnAudioClient,  // succeeds but delivers no audio client
  InitializeFails,   // the client's initialize answers the configured failure
  NeverCompletes,    // the completion waits for complete_pending_activations()
};

class SimAudio final : public AudioSystem {
 public:
  explicit SimAudio(std::shared_ptr<const base::Clock> clock);
  ~SimAudio() override;
  SimAudio(const SimAudio&) = delete;
  SimAudio& operator=(const SimAudio&) = delete;

  // ---- the world -------------------------------------------------------------------------------
  // Endpoints enumerate in the order they were added.
  void add_endpoint(SimEndpoint endpoint);
  void remove_endpoint(std::u16string_view id);
  void set_state(std::u16string_view id, std::uint32_t state);
  void set_property(std::u16string_view id, PropertyKey key, PropVariant value);
  void set_property_failure(std::u16string_view id, PropertyKey key, HResult hr);
  void clear_property(std::u16string_view id, PropertyKey key);
  // No id: the flow has no default endpoint for the role.
  void set_default(DataFlow flow, Role role, std::optional<std::u16string> id);
  // Held exclusively by another program: initialize answers kDeviceInUse.
  void set_in_use(std::u16string_view id, bool in_use);
  // Every client made so far on the endpoint answers kDeviceInvalidated from now on.
  void invalidate_clients(std::u16string_view id);
  void set_process_id(std::uint32_t pid);

  // ---- capture ---------------------------------------------------------------------------------
  // Packets for the capture (or loopback) clients of a source: an endpoint id, or
  // process_source(pid) for process loopback. Kept in time order.
  void queue_packets(std::u16string_view source, std::vector<SimPacket> packets);
  std::size_t packets_left(std::u16string_view source) const;
  static std::u16string process_source(std::uint32_t pid);

  // ---- render ----------------------------------------------------------------------------------
  // The padding answers of the next get_current_padding calls, in order; once used up, the
  // padding drains at 48 kHz while the client runs.
  void script_padding(std::u16string_view id, std::vector<std::uint32_t> padding);
  // The interval of the render event while a client runs; zero: no events at all.
  void set_render_period(std::u16string_view id, base::Duration period);
  // Everything written to the endpoint, interleaved, and each release.
  std::vector<float> rendered(std::u16string_view id) const;
  std::vector<SimWrite> writes(std::u16string_view id) const;

  // ---- process loopback ------------------------------------------------------------------------
  void set_process_loopback(SimLoopback mode, HResult failure = kFail);
  std::size_t pending_activations() const;
  // Delivers every held completion, on the calling thread, as a supported activation.
  void complete_pending_activations();

  // ---- endpoint notifications ------------------------------------------------------------------
  std::size_t notification_clients() const;
  // Calls every registered client on the calling thread.
  void notify_device_state_changed(std::u16string_view id, std::uint32_t state);
  void notify_device_added(std::u16string_view id);
  void notify_device_removed(std::u16string_view id);
  void notify_default_device_changed(DataFlow flow, Role role, std::u16string_view id);
  void notify_property_value_changed(std::u16string_view id, PropertyKey key);

  // ---- audio sessions --------------------------------------------------------------------------
  // Sessions of an endpoint enumerate in the order they were added; an enumerator holds the
  // sessions there were when it was made.
  void add_session(std::u16string_view endpoint, SimSession session);
  // The session leaves enumerations; its state reads expired from now on.
  void remove_session(std::string_view label);
  void set_session_state(std::string_view label, SessionState state);
  // Someone (the user) moves the session's volume.
  void set_session_volume(std::string_view label, float volume);
  float session_volume(std::string_view label) const;
  // Calls, on the calling thread, the session-created notifications registered with the
  // endpoint's managers, or the events registered on the session.
  void notify_session_created(std::u16string_view endpoint, std::string_view label);
  void notify_session_event(std::string_view label, SimSessionEvent event);
  // Registered now: session-created notifications (of one endpoint, or all), session event sinks
  // (of one session, or all).
  std::size_t session_notifications(std::u16string_view endpoint = {}) const;
  std::size_t session_event_sinks(std::string_view label = {}) const;
  // What is registered now, for calls after it has been unregistered.
  std::vector<std::shared_ptr<NotificationClient>> registered_notification_clients() const;
  std::vector<std::shared_ptr<AudioSessionNotification>> registered_session_notifications() const;
  std::vector<std::shared_ptr<AudioSessionEvents>> registered_session_events() const;

  // ---- faults ----------------------------------------------------------------------------------
  void inject(SimFault fault);
  void clear_faults();
  // Lets every hung call go on.
  void release_hangs();
  // Waits in real time (bounded) until at least `n` calls of `call` hang.
  bool wait_for_hang(SimCall call, std::size_t n = 1, int real_limit_ms = 5000) const;

  // ---- what happened ---------------------------------------------------------------------------
  std::vector<SimCallRecord> calls() const;
  std::vector<SimCallRecord> calls(SimCall call) const;
  std::size_t count(SimCall call, std::string_view target = {}) const;
  std::vector<SimInit> inits() const;
  // Successful co_initialize_multithreaded calls minus co_uninitialize calls, over all threads.
  int com_balance() const;

  // ---- AudioSystem -----------------------------------------------------------------------------
  HResult co_initialize_multithreaded() override;
  void co_uninitialize() override;
  Result<std::shared_ptr<DeviceEnumerator>> create_device_enumerator() override;
  Result<std::shared_ptr<ActivationOperation>> activate_audio_interface_async(
      std::u16string_view device_path, const PropVariant& params,
      std::shared_ptr<ActivationHandler> handler) override;
  Result<std::shared_ptr<AudioEvent>> create_event() override;
  std::uint32_t current_process_id() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A device-format blob: the extensible 48 kHz float format of `channels` channels.
std::vector<std::uint8_t> sim_device_format(std::uint16_t channels);

}  // namespace quorel::platform::coreaudio
