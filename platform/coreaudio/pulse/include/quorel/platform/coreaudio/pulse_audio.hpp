#pragma once
// The Core Audio stand-in over a PulseAudio server (PulseAudio itself, or PipeWire's PulseAudio
// server), through libpulse with one main loop thread per PulseAudio object.
//
// Endpoints are the server's sinks (render) and its sources that are not monitors (capture), named
// "pulse:sink:<name>" and "pulse:source:<name>". A loopback client on a sink records its monitor.
// Each sink input is an audio session of its sink. Process loopback mixes the monitor streams of
// the sink inputs whose process belongs to the requested process tree.
//
// Threads: libpulse's main loop thread delivers every notification and session event; those
// callbacks only record state and signal. Every call of the interfaces may come from any other
// thread and waits at most `call_timeout` for the server. When the server goes away, every stream
// answers kDeviceInvalidated, the endpoints disappear, and the binding connects again as soon as a
// server answers, keeping its registrations.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/clock.hpp"
#include "quorel/base/time.hpp"
#include "quorel/platform/coreaudio/interfaces.hpp"

namespace quorel::platform::coreaudio::pulse {

// What process loopback answers for a mode other than the target's process tree.
inline constexpr HResult kNotImplemented = hresult(0x80004001);

// The cable's ends as the server names them, and the driver id they answer as matching id, so that
// the audio layer's cable rules apply to them.
inline constexpr std::string_view kCableSinkName = "quorel_cable";
inline constexpr std::string_view kCableSourceName = "quorel_cable_mic";
inline constexpr std::string_view kCableDescription = "Quorel cable";
inline constexpr std::string_view kCableSourceDescription = "Quorel cable microphone";
inline constexpr std::u16string_view kCableDriverId = u"vbaudiovacwdm";

inline constexpr std::string_view kSinkIdPrefix = "pulse:sink:";
inline constexpr std::string_view kSourceIdPrefix = "pulse:source:";

struct PulseOptions {
  // The server to connect to; absent: libpulse's own lookup (never a newly spawned daemon).
  std::optional<std::string> server;
  std::string application_name = "Quorel";
  // The clock of audio events and of the process-loopback mix; absent: the system's steady clock.
  std::shared_ptr<const base::Clock> clock;
  base::Duration connect_timeout = base::Duration::from_secs(2);
  // The longest a call waits for the server's answer.
  base::Duration call_timeout = base::Duration::from_secs(2);
  // Between tries to reach the server again after it went away: the first wait, doubled after
  // each failed try up to the longest.
  base::Duration reconnect_interval = base::Duration::from_millis(500);
  base::Duration longest_reconnect_interval = base::Duration::from_secs(1);
  // When no server answers the first connection: keep trying as after a server that went away
  // (`connect` then answers a binding that is not connected yet) instead of giving up.
  bool wait_for_server = false;
};

struct PulseModule {
  std::uint32_t index = 0;
  std::string name;
  std::string argument;
};

// Server-reported latencies of this object's open streams, for the figures of the notes.
struct PulseLatency {
  std::string endpoint;  // "pulse:sink:..." or "pulse:source:..."
  bool render = false;
  std::uint64_t latency_us = 0;
};

// What the server says of one playback stream's application.
struct PulseStreamNames {
  std::uint32_t pid = 0;
  std::string icon_name;  // "application.icon_name"
  std::string binary;     // "application.process.binary"
};

// Told that `PulseAudio::connection` changed (a server answered anew, or the one there went away),
// once the devices of the new connection are listed and before their endpoint notifications.
// Called on libpulse's thread, as those are: it only sets a flag or posts a message, never blocks.
class ConnectionWatcher {
 public:
  virtual ~ConnectionWatcher() = default;
  virtual void on_connection_changed(std::uint64_t connection) = 0;
};

class PulseAudio final : public AudioSystem {
 public:
  // Null when no server answers within the connect timeout, unless the options wait for one.
  static std::shared_ptr<PulseAudio> connect(PulseOptions options = {});
  ~PulseAudio() override;
  PulseAudio(const PulseAudio&) = delete;
  PulseAudio& operator=(const PulseAudio&) = delete;

  // Whether the binding talks to a server right now.
  bool connected() const;
  // The connection the listed devices come from, counted from 1; 0 while there is none. A new
  // number means the server answered anew (late, or after a restart): what a caller kept in the
  // server is gone with the one before.
  std::uint64_t connection() const;
  // A device-less server changes the connection without any endpoint notification: this tells it.
  HResult register_connection_watcher(std::shared_ptr<ConnectionWatcher> watcher);
  HResult unregister_connection_watcher(const std::shared_ptr<ConnectionWatcher>& watcher);

  // Modules of the server: loading answers the new module's index.
  Result<std::uint32_t> load_module(std::string_view name, std::string_view argument);
  HResult unload_module(std::uint32_t index);
  Result<std::vector<PulseModule>> list_modules();

  std::vector<PulseLatency> stream_latencies();
  // The playback streams as last seen, for the applications' icons.
  std::vector<PulseStreamNames> stream_names() const;

  // ---- AudioSystem -----------------------------------------------------------------------------
  HResult co_initialize_multithreaded() override;
  void co_uninitialize() override;
  Result<std::shared_ptr<DeviceEnumerator>> create_device_enumerator() override;
  Result<std::shared_ptr<ActivationOperation>> activate_audio_interface_async(
      std::u16string_view device_path, const PropVariant& params,
      std::shared_ptr<ActivationHandler> handler) override;
  Result<std::shared_ptr<AudioEvent>> create_event() override;
  std::uint32_t current_process_id() override;

  struct Impl;

 private:
  explicit PulseAudio(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The session identifier of an application whose executable is `path` ("/usr/bin/pacat"), in the
// form the audio layer reads: the path after the bar, with backslashes.
std::u16string session_identifier_for(std::string_view exe_path);

}  // namespace quorel::platform::coreaudio::pulse
