#pragma once
// The two watcher threads. "quorel-device-watch" hears of endpoints appearing, going, changing
// state and of new defaults; "quorel-app-watch" hears of sessions being created, changing state or
// disconnecting on every active playback endpoint, and of the endpoints too, since a new playback
// endpoint brings sessions of its own. Both only tell the engine through a ChangeNotifier; the
// application watcher's callbacks also post Changed, on which it registers everything anew, once
// per burst of changes.
//
// The callbacks the platform calls hold their own references to the notifier and the channel, so
// one that fires late, after its registration is gone, is harmless.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "quorel/audio/context.hpp"
#include "quorel/audio/devices.hpp"
#include "quorel/audio/listener_slot.hpp"
#include "quorel/base/channel.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;

inline constexpr std::string_view kDeviceWatchThreadName = "quorel-device-watch";
inline constexpr std::string_view kAppWatchThreadName = "quorel-app-watch";

// The engine's change listener, shared by a service, its watcher thread and every callback the
// watcher registers. It starts with a listener that does nothing.
using ChangeNotifier = ListenerSlot;
std::shared_ptr<ChangeNotifier> make_change_notifier();

enum class WatchMessage : std::uint8_t { Changed = 0, Stop = 1 };

// The handle of "quorel-device-watch": releasing it closes the stop channel (nothing is ever sent
// on it) and joins the thread.
class DeviceWatch {
 public:
  DeviceWatch(base::Sender<std::uint8_t> stop, base::JoinHandle thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;
  ~DeviceWatch();

 private:
  base::Sender<std::uint8_t> stop_;
  base::JoinHandle thread_;
};

// The handle of "quorel-app-watch": releasing it posts Stop and joins the thread.
class AppWatch {
 public:
  AppWatch(base::Sender<WatchMessage> messages, base::JoinHandle thread)
      : messages_(std::move(messages)), thread_(std::move(thread)) {}
  AppWatch(const AppWatch&) = delete;
  AppWatch& operator=(const AppWatch&) = delete;
  ~AppWatch();

  // False once the thread has ended.
  bool post(WatchMessage m);

 private:
  base::Sender<WatchMessage> messages_;
  base::JoinHandle thread_;
};

// Everything the application watcher registered. Owned by its thread; releasing it unregisters the
// session notifications, then the endpoint notifier, then the session events.
class AppRegistrations {
 public:
  AppRegistrations() = default;
  AppRegistrations(AppRegistrations&& o) noexcept;
  AppRegistrations& operator=(AppRegistrations&&) = delete;
  ~AppRegistrations() { release(); }

  void release();

 private:
  friend std::expected<AppRegistrations, core::ErrorCode> register_app_notifications(
      ca::AudioSystem&, const std::shared_ptr<ChangeNotifier>&,
      const base::Sender<WatchMessage>&);

  struct SessionNotification {
    std::shared_ptr<ca::AudioSessionManager> manager;
    std::shared_ptr<ca::AudioSessionNotification> notifier;
  };
  struct SessionEvents {
    std::shared_ptr<ca::AudioSessionControl> control;
    std::shared_ptr<ca::AudioSessionEvents> sink;
  };
  std::vector<SessionNotification> notifications_;
  std::shared_ptr<ca::DeviceEnumerator> enumerator_;
  std::shared_ptr<ca::NotificationClient> endpoint_notifier_;
  std::vector<SessionEvents> events_;
};

// Registers the endpoint notifier, a session-created notification on each active playback
// endpoint and the events of each of their sessions, from nothing. Only the enumerator, the
// endpoint notifier and the endpoint listing can fail it. On the application watcher's thread.
std::expected<AppRegistrations, core::ErrorCode> register_app_notifications(
    ca::AudioSystem& system, const std::shared_ptr<ChangeNotifier>& notifier,
    const base::Sender<WatchMessage>& messages);

// The AppAudio service: listing on the audio query thread, capture on a stream thread of its own,
// session changes through the application watcher's notifier. Releasing it stops and joins the
// watcher.
class WinAppAudio final : public core::AppAudio {
 public:
  WinAppAudio(ContextRef ctx, std::shared_ptr<ChangeNotifier> notifier,
              std::unique_ptr<AppWatch> watch)
      : ctx_(std::move(ctx)), notifier_(std::move(notifier)), watch_(std::move(watch)) {}

  bool app_capture_supported() override;
  core::AudioResult<std::vector<core::AppEntry>> list_apps() override;
  core::AudioResult<std::unique_ptr<core::CaptureStream>> open_app_capture(
      std::string_view app_id) override;
  void set_change_listener(core::Listener listener) override;

 private:
  friend struct AppWatchTestAccess;
  ContextRef ctx_;
  std::shared_ptr<ChangeNotifier> notifier_;
  std::unique_ptr<AppWatch> watch_;
};

// Start the watcher threads and wait, without a time limit, for their start report. The device
// watcher must start for the engine to start; when the application watcher cannot, the caller
// hands the engine core::NoAppAudio instead.
std::expected<std::shared_ptr<WinAudioDevices>, core::ErrorCode> start_device_watch(ContextRef ctx);
std::expected<std::shared_ptr<WinAppAudio>, core::ErrorCode> start_app_watch(ContextRef ctx);

}  // namespace quorel::audio
