#pragma once
// The audio services as the engine sees them: devices and their streams, application capture,
// application volume and the virtual cable probe. The audio layer implements them; the engine gets
// them in its EngineConfig and tests use the fakes in quorel/testing. Nothing here touches a
// platform interface, and nothing throws across these calls: failures are ErrorCode values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/core/error_code.hpp"

namespace quorel::core {

// ---- records ---------------------------------------------------------------------------------

enum class DeviceFlow : std::uint8_t { Capture = 0, Render = 1 };
enum class DeviceKind : std::uint8_t { Physical = 0, Virtual = 1, Software = 2 };

struct DeviceInfo {
  std::string id;  // the endpoint id exactly as the system reports it
  std::string name;
  DeviceFlow flow = DeviceFlow::Capture;
  bool is_default = false;  // the system default of its flow for the console role
  DeviceKind kind = DeviceKind::Physical;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct AppEntry {
  std::string id;  // the normalised executable path
  std::string display_name;
  bool is_browser = false;

  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

struct VirtualMicInfo {
  std::string render_device_id;  // the cable's playback end, where translated speech goes
  bool is_default_microphone = false;

  friend bool operator==(const VirtualMicInfo&, const VirtualMicInfo&) = default;
};

struct SessionLevel {
  std::string key;
  float level = 1.0f;  // 0..1

  friend bool operator==(const SessionLevel&, const SessionLevel&) = default;
};

// An application's volume: per-session levels and the level of every other session.
struct AppLevels {
  std::vector<SessionLevel> levels;
  float default_level = 1.0f;

  friend bool operator==(const AppLevels&, const AppLevels&) = default;
};

// A change listener: a shared callable that the audio layer may call on any of its threads (watcher
// and stream threads, system callbacks). It must return at once: set a flag, nothing more.
using Listener = std::shared_ptr<const std::function<void()>>;

// ---- stream status ---------------------------------------------------------------------------

// What `status` reports: the ErrorCode space extended by three values. A code below 30 is the
// ErrorCode with which the stream failed for good; the owner then releases the stream.
inline constexpr std::uint8_t kStreamStarting = 30;
inline constexpr std::uint8_t kStreamRunning = 31;
inline constexpr std::uint8_t kStreamRecovering = 32;

constexpr bool stream_failed(std::uint8_t code) { return code < kErrorCodeCount; }

// The byte a stream keeps for itself: 0 starting, 1 running, 2 recovering, 3 + e failed with e.
// Any other byte reports as internal.
constexpr std::uint8_t status_code_from_stream_state(std::uint8_t state) {
  if (state < 3) return static_cast<std::uint8_t>(kStreamStarting + state);
  if (state < 3 + kErrorCodeCount) return static_cast<std::uint8_t>(state - 3);
  return to_byte(ErrorCode::Internal);
}

struct StreamStatus {
  // Capture: samples lost or damaged so far. Render: samples played as silence for want of data,
  // plus gaps of 10 ms or more in the device's timing; only grows.
  std::uint64_t lost = 0;
  std::uint8_t code = kStreamStarting;

  friend bool operator==(const StreamStatus&, const StreamStatus&) = default;
};

struct RenderQueue {
  std::size_t queued = 0;    // samples in the ring plus those the device has not played yet
  std::size_t capacity = 0;  // the ring's capacity plus the device buffer
};

// ---- streams ---------------------------------------------------------------------------------
// All samples are mono 32-bit float at 48 kHz. A stream has one owner; none of these calls waits
// or takes a lock another thread can hold. Releasing a stream stops its thread and joins it; once
// the destructor returns no listener of the stream runs.

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Copies at most out.size() waiting samples, oldest first; returns the count. Never waits.
  virtual std::size_t read(std::span<float> out) = 0;
  virtual std::size_t available() const = 0;
  // Replaces the data listener; it runs on the stream's thread.
  virtual void set_data_listener(Listener listener) = 0;
  virtual StreamStatus status() const = 0;
};

class RenderStream {
 public:
  virtual ~RenderStream() = default;
  // Takes at most the ring's free space from the front of `samples`; returns the count taken.
  virtual std::size_t write(std::span<const float> samples) = 0;
  virtual RenderQueue queued() const = 0;
  virtual StreamStatus status() const = 0;
};

// ---- services --------------------------------------------------------------------------------
// Shared by reference counting and callable from any thread.

template <class T>
using AudioResult = std::expected<T, ErrorCode>;

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  // The active endpoints of one flow. Blocks until the audio layer's query thread answers.
  virtual AudioResult<std::vector<DeviceInfo>> list_devices(DeviceFlow flow) = 0;
  // The default endpoint of the flow for the console role; none when the system has none.
  virtual AudioResult<std::optional<std::string>> default_device_id(DeviceFlow flow) = 0;
  // A running capture (a playback endpoint's id gives a loopback capture of it), or
  // device_not_found, device_lost, device_unavailable or internal. Waits for the stream thread's
  // start report (seconds at worst).
  virtual AudioResult<std::unique_ptr<CaptureStream>> open_capture(std::string_view device_id) = 0;
  virtual AudioResult<std::unique_ptr<RenderStream>> open_render(std::string_view device_id) = 0;
  // Replaces the listener called on every endpoint change.
  virtual void set_change_listener(Listener listener) = 0;
};

class AppAudio {
 public:
  virtual ~AppAudio() = default;
  virtual bool app_capture_supported() = 0;
  // Applications with an active audio session, the program's own processes excluded.
  virtual AudioResult<std::vector<AppEntry>> list_apps() = 0;
  // The application's sound, stereo averaged to mono: or app_capture_unsupported, app_not_found,
  // device_unavailable, internal.
  virtual AudioResult<std::unique_ptr<CaptureStream>> open_app_capture(std::string_view app_id) = 0;
  // Replaces the listener called on every audio-session change.
  virtual void set_change_listener(Listener listener) = 0;
};

// What a detached apply reports: an ErrorCode byte (0-29) or one of these. Ranked
// NoResult < Applied < NoSession < any ErrorCode < UserChanged.
namespace detached_outcome {
inline constexpr std::uint8_t kNoResult = 30;
inline constexpr std::uint8_t kApplied = 31;
inline constexpr std::uint8_t kNoSession = 32;
inline constexpr std::uint8_t kUserChanged = 33;  // someone else set the volume: hands off
}  // namespace detached_outcome

enum class RestoreOutcome : std::uint8_t { Restored = 0, LeftAlone = 1, NoSession = 2 };

class AppVolume {
 public:
  virtual ~AppVolume() = default;
  // The application's levels, none without an audio session; app_volume_unavailable when the
  // volume thread does not answer within 500 ms. Changes nothing.
  virtual AudioResult<std::optional<AppLevels>> read_levels(std::string_view app_id) = 0;
  // 1 when at least one session was set, 0 when the application has no session.
  virtual AudioResult<std::uint8_t> apply_levels(std::string_view app_id,
                                                 const AppLevels& plan) = 0;
  // Never waits. `keep_result` continues a series of detached applies; the answer is the outcome
  // of the earlier ones (see detached_outcome).
  virtual std::uint8_t apply_levels_detached(std::string_view app_id, bool keep_result,
                                             const AppLevels& plan) = 0;
  virtual AudioResult<RestoreOutcome> restore_levels(std::string_view app_id,
                                                     const AppLevels& saved) = 0;
};

class VirtualMicProbe {
 public:
  virtual ~VirtualMicProbe() = default;
  // The cable's ends, none when no cable is present.
  virtual AudioResult<std::optional<VirtualMicInfo>> probe() = 0;
};

// Stand-ins for when the application watcher or the volume thread cannot start.
class NoAppAudio final : public AppAudio {
 public:
  bool app_capture_supported() override { return false; }
  AudioResult<std::vector<AppEntry>> list_apps() override {
    return std::unexpected(ErrorCode::AppCaptureUnsupported);
  }
  AudioResult<std::unique_ptr<CaptureStream>> open_app_capture(std::string_view) override {
    return std::unexpected(ErrorCode::AppCaptureUnsupported);
  }
  void set_change_listener(Listener) override {}
};

class NoAppVolume final : public AppVolume {
 public:
  AudioResult<std::optional<AppLevels>> read_levels(std::string_view) override {
    return std::optional<AppLevels>();
  }
  AudioResult<std::uint8_t> apply_levels(std::string_view, const AppLevels&) override { return 0; }
  std::uint8_t apply_levels_detached(std::string_view, bool, const AppLevels&) override {
    return detached_outcome::kNoSession;
  }
  AudioResult<RestoreOutcome> restore_levels(std::string_view, const AppLevels&) override {
    return RestoreOutcome::NoSession;
  }
};

}  // namespace quorel::core
