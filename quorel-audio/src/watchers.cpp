#include "quorel/audio/watchers.hpp"

#include <optional>
#include <utility>

#include "quorel/audio/app_capture.hpp"
#include "quorel/audio/apps.hpp"
#include "quorel/audio/audio_error.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/audio/probes.hpp"
#include "quorel/audio/stream_thread.hpp"

namespace quorel::audio {

namespace {

using Messages = base::Sender<WatchMessage>;

// Called on the platform's notification threads, also after being unregistered: one short hold
// of the notifier's lock and one post, never a wait. Nothing may escape into the platform.
void changed(ChangeNotifier& notifier, Messages* messages) noexcept {
  notifier.notify();
  if (messages != nullptr) (void)messages->try_send(WatchMessage::Changed);  // closed: ended
}

// Endpoint changes. Without a channel (the device watcher) it only calls the listener.
class EndpointNotifier final : public ca::NotificationClient {
 public:
  EndpointNotifier(std::shared_ptr<ChangeNotifier> notifier, std::optional<Messages> messages)
      : notifier_(std::move(notifier)), messages_(std::move(messages)) {}

  void on_device_state_changed(std::u16string_view, std::uint32_t) noexcept override { fire(); }
  void on_device_added(std::u16string_view) noexcept override { fire(); }
  void on_device_removed(std::u16string_view) noexcept override { fire(); }
  void on_default_device_changed(ca::DataFlow, ca::Role, std::u16string_view) noexcept override {
    fire();
  }
  void on_property_value_changed(std::u16string_view, ca::PropertyKey) noexcept override {}

 private:
  void fire() noexcept { changed(*notifier_, messages_ ? &*messages_ : nullptr); }

  std::shared_ptr<ChangeNotifier> notifier_;
  std::optional<Messages> messages_;
};

// A new session on an endpoint: the listener, and a new registration to watch it too.
class SessionCreatedNotifier final : public ca::AudioSessionNotification {
 public:
  SessionCreatedNotifier(Messages messages, std::shared_ptr<ChangeNotifier> notifier)
      : messages_(std::move(messages)), notifier_(std::move(notifier)) {}

  void on_session_created(std::shared_ptr<ca::AudioSessionControl>) noexcept override {
    changed(*notifier_, &messages_);
  }

 private:
  Messages messages_;
  std::shared_ptr<ChangeNotifier> notifier_;
};

// A session's own events: a change of state or a disconnection calls the listener; the rest is
// of no interest.
class SessionEventsSink final : public ca::AudioSessionEvents {
 public:
  explicit SessionEventsSink(std::shared_ptr<ChangeNotifier> notifier)
      : notifier_(std::move(notifier)) {}

  void on_display_name_changed(std::u16string_view) noexcept override {}
  void on_icon_path_changed(std::u16string_view) noexcept override {}
  void on_simple_volume_changed(float, bool) noexcept override {}
  void on_channel_volume_changed(std::uint32_t) noexcept override {}
  void on_grouping_param_changed() noexcept override {}
  void on_state_changed(ca::SessionState) noexcept override { changed(*notifier_, nullptr); }
  void on_session_disconnected(std::uint32_t) noexcept override { changed(*notifier_, nullptr); }

 private:
  std::shared_ptr<ChangeNotifier> notifier_;
};

// Waits on a channel without a time limit, through the clock.
template <class T>
std::expected<T, base::RecvError> wait_for(base::Receiver<T>& rx, const base::Clock& clock) {
  return rx.recv_until(clock, base::Duration::max());
}

void run_device_watch(const AudioContext& ctx, const std::shared_ptr<ChangeNotifier>& notifier,
                      base::Sender<std::uint8_t> start, base::Receiver<std::uint8_t>& stop) {
  ComScope com(*ctx.system);
  if (!com) {
    start.try_send(core::to_byte(ErrorCode::Internal));
    return;
  }
  auto enumerator = create_enumerator(*ctx.system);
  if (!enumerator) {
    start.try_send(core::to_byte(enumerator.error()));
    return;
  }
  auto client = std::make_shared<EndpointNotifier>(notifier, std::nullopt);
  if (const ca::HResult hr = (*enumerator)->register_endpoint_notification_callback(client);
      ca::failed(hr)) {
    start.try_send(core::to_byte(error_code_from_hresult(hr)));
    return;
  }
  start.try_send(std::uint8_t{kStartedByte});
  start = {};
  (void)wait_for(stop, *ctx.clock);  // only its closing is ever seen
  (void)(*enumerator)->unregister_endpoint_notification_callback(client);
}

void run_app_watch(const AudioContext& ctx, const std::shared_ptr<ChangeNotifier>& notifier,
                   const Messages& messages, base::Receiver<WatchMessage>& inbox,
                   base::Sender<std::uint8_t> start) {
  ComScope com(*ctx.system);
  if (!com) {
    start.try_send(core::to_byte(ErrorCode::Internal));
    return;
  }
  std::optional<AppRegistrations> registrations;
  {
    auto first = register_app_notifications(*ctx.system, notifier, messages);
    if (!first) {
      start.try_send(core::to_byte(first.error()));
      return;
    }
    registrations.emplace(std::move(*first));
  }
  start.try_send(std::uint8_t{kStartedByte});
  start = {};
  for (;;) {
    const auto message = wait_for(inbox, *ctx.clock);
    if (!message || *message == WatchMessage::Stop) break;
    // A burst of changes costs one registration; a Stop among them ends the watcher at once.
    bool stop = false;
    while (auto more = inbox.try_recv()) {
      if (*more == WatchMessage::Stop) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    registrations.reset();
    // A failure leaves the watcher without registrations: only Stop arrives from then on.
    if (auto again = register_app_notifications(*ctx.system, notifier, messages)) {
      registrations.emplace(std::move(*again));
    }
  }
  registrations.reset();
}

// The start report, waited for without a time limit: kStartedByte, or the code that stopped the
// thread (internal when it ended without one).
std::optional<ErrorCode> start_failure(base::Receiver<std::uint8_t>& report,
                                       const base::Clock& clock) {
  const auto byte = wait_for(report, clock);
  if (!byte) return ErrorCode::Internal;
  if (*byte == kStartedByte) return std::nullopt;
  return core::error_code_from_byte(*byte).value_or(ErrorCode::Internal);
}

}  // namespace

std::shared_ptr<ChangeNotifier> make_change_notifier() {
  return std::make_shared<ChangeNotifier>(std::make_shared<const std::function<void()>>([] {}));
}

DeviceWatch::~DeviceWatch() {
  stop_ = {};
  (void)thread_.join();
}

AppWatch::~AppWatch() {
  (void)post(WatchMessage::Stop);
  (void)thread_.join();
}

bool AppWatch::post(WatchMessage m) { return messages_.try_send(std::move(m)) == base::SendStatus::Ok; }

AppRegistrations::AppRegistrations(AppRegistrations&& o) noexcept
    : notifications_(std::exchange(o.notifications_, {})),
      enumerator_(std::move(o.enumerator_)),
      endpoint_notifier_(std::move(o.endpoint_notifier_)),
      events_(std::exchange(o.events_, {})) {}

void AppRegistrations::release() {
  for (auto& n : notifications_) (void)n.manager->unregister_session_notification(n.notifier);
  notifications_.clear();
  if (enumerator_ && endpoint_notifier_) {
    (void)enumerator_->unregister_endpoint_notification_callback(endpoint_notifier_);
  }
  endpoint_notifier_.reset();
  enumerator_.reset();
  for (auto& e : events_) (void)e.control->unregister_audio_session_notification(e.sink);
  events_.clear();
}

std::expected<AppRegistrations, core::ErrorCode> register_app_notifications(
    ca::AudioSystem& system, const std::shared_ptr<ChangeNotifier>& notifier,
    const base::Sender<WatchMessage>& messages) {
  auto enumerator = create_enumerator(system);
  if (!enumerator) return std::unexpected(enumerator.error());
  auto endpoint_notifier = std::make_shared<EndpointNotifier>(notifier, messages);
  if (const ca::HResult hr =
          (*enumerator)->register_endpoint_notification_callback(endpoint_notifier);
      ca::failed(hr)) {
    return std::unexpected(error_code_from_hresult(hr));
  }
  AppRegistrations regs;  // from here a failure unregisters the endpoint notifier
  regs.enumerator_ = std::move(*enumerator);
  regs.endpoint_notifier_ = std::move(endpoint_notifier);

  auto endpoints = present(
      regs.enumerator_->enum_audio_endpoints(ca::DataFlow::Render, ca::kDeviceStateActive));
  if (!endpoints) return std::unexpected(error_code_from_hresult(endpoints.error()));
  const std::uint32_t count = (*endpoints)->get_count().value_or(0);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto device = present((*endpoints)->item(i));
    if (!device) continue;
    // The endpoint's session manager must hand out its sessions before it is asked to report
    // new ones.
    if (auto manager = present((*device)->activate_session_manager());
        manager && present((*manager)->get_session_enumerator())) {
      auto created = std::make_shared<SessionCreatedNotifier>(messages, notifier);
      if (ca::succeeded((*manager)->register_session_notification(created))) {
        regs.notifications_.push_back({std::move(*manager), std::move(created)});
      }
    }
    // Every session of the endpoint, whatever its state or process.
    for_each_session(**device, [&](std::shared_ptr<ca::AudioSessionControl> session) {
      auto sink = std::make_shared<SessionEventsSink>(notifier);
      if (ca::succeeded(session->register_audio_session_notification(sink))) {
        regs.events_.push_back({std::move(session), std::move(sink)});
      }
    });
  }
  return regs;
}

bool WinAppAudio::app_capture_supported() { return query_app_capture_supported(ctx_); }

core::AudioResult<std::vector<core::AppEntry>> WinAppAudio::list_apps() {
  return run_on_query_thread([&] { return list_app_entries(*ctx_); });
}

core::AudioResult<std::unique_ptr<core::CaptureStream>> WinAppAudio::open_app_capture(
    std::string_view app_id) {
  return start_app_capture_stream(ctx_, app_id);
}

void WinAppAudio::set_change_listener(core::Listener listener) {
  notifier_->replace(std::move(listener));
}

std::expected<std::shared_ptr<WinAudioDevices>, core::ErrorCode> start_device_watch(
    ContextRef ctx) {
  auto notifier = make_change_notifier();
  auto [stop_tx, stop_rx] = base::channel<std::uint8_t>();
  auto [start_tx, start_rx] = base::bounded_channel<std::uint8_t>(1);
  auto stop = std::make_shared<base::Receiver<std::uint8_t>>(std::move(stop_rx));
  auto thread = base::spawn(std::string(kDeviceWatchThreadName), 0,
                            [ctx, notifier, stop, start = std::move(start_tx)]() mutable {
                              run_device_watch(*ctx, notifier, std::move(start), *stop);
                            });
  if (!thread) return std::unexpected(ErrorCode::Internal);
  auto watch = std::make_shared<DeviceWatch>(std::move(stop_tx), std::move(*thread));
  if (const auto failure = start_failure(start_rx, *ctx->clock)) return std::unexpected(*failure);
  return std::make_shared<WinAudioDevices>(ctx, std::move(notifier), std::move(watch));
}

std::expected<std::shared_ptr<WinAppAudio>, core::ErrorCode> start_app_watch(ContextRef ctx) {
  auto notifier = make_change_notifier();
  auto [messages, inbox_rx] = base::channel<WatchMessage>();
  auto [start_tx, start_rx] = base::bounded_channel<std::uint8_t>(1);
  auto inbox = std::make_shared<base::Receiver<WatchMessage>>(std::move(inbox_rx));
  // The thread and its callbacks post on a sending end of their own.
  auto thread = base::spawn(
      std::string(kAppWatchThreadName), 0,
      [ctx, notifier, inbox, thread_messages = messages, start = std::move(start_tx)]() mutable {
        run_app_watch(*ctx, notifier, thread_messages, *inbox, std::move(start));
      });
  if (!thread) return std::unexpected(ErrorCode::Internal);
  auto watch = std::make_unique<AppWatch>(std::move(messages), std::move(*thread));
  if (const auto failure = start_failure(start_rx, *ctx->clock)) return std::unexpected(*failure);
  return std::make_shared<WinAppAudio>(ctx, std::move(notifier), std::move(watch));
}

}  // namespace quorel::audio
