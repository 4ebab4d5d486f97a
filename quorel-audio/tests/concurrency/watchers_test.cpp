// The watcher threads: start, what reaches the listener, re-registration, stop.
#include "quorel/audio/watchers.hpp"

#include <atomic>

#include "../audio_world.hpp"
#include "quorel/audio/endpoints.hpp"

namespace quorel::audio {
// Posts straight to the watcher through the service's `watch_`, so that a test can place a Stop
// behind a queued change while the service itself is still alive.
struct AppWatchTestAccess {
  static bool post(WinAppAudio& apps, WatchMessage m) { return apps.watch_->post(m); }
};
}  // namespace quorel::audio

namespace quorel::audio::testing {
namespace {

using ca::SimSession;

class WatchersTest : public AudioWorld {
 protected:
  // The session belongs to process 10, the id under which a test later adds the player process.
  WatchersTest() {
    sim->add_endpoint(SimEndpoint::render(u"spk"));
    sim->add_session(u"spk", SimSession::of("a", 10));
  }
  // The listener captures the fixture and may be called from whichever thread delivers a change,
  // hence the atomic counter.
  core::Listener counter() {
    return std::make_shared<const std::function<void()>>([this] { ++changes; });
  }
  // A registration starts by creating an enumerator, so this counts attempts, failed ones
  // included. It holds just as long as nothing else in the test creates one.
  std::size_t registrations() const { return sim->count(SimCall::CreateEnumerator); }
  // Waits (in real time, bounded) for the watcher thread to act on what was posted.
  bool settled(std::function<bool()> done) { return drive_until(std::move(done)); }

  std::atomic<int> changes{0};
};

TEST_F(WatchersTest, TheDeviceWatcherReportsEndpointChangesButNotPropertyChanges) {
  auto devices = start_device_watch(ctx).value();
  EXPECT_EQ(sim->notification_clients(), 1u);
  sim->notify_device_added(u"usb");  // before the engine's listener: lost
  devices->set_change_listener(counter());
  sim->notify_device_added(u"usb");
  sim->notify_device_removed(u"usb");
  sim->notify_device_state_changed(u"spk", ca::kDeviceStateDisabled);
  sim->notify_default_device_changed(ca::DataFlow::Capture, ca::Role::Communications, u"mic");
  sim->notify_property_value_changed(u"spk", ca::PropertyKey::FriendlyName);
  // Added, removed, state changed and default changed make 4. The addition before the listener was
  // set and the property change are left out.
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(sim->calls(SimCall::RegisterEndpointNotification).front().thread,
            kDeviceWatchThreadName);

  devices.reset();  // joins the thread
  // Needs no waiting: the watcher thread was joined, so its notifier and its COM use are already
  // gone.
  EXPECT_EQ(sim->notification_clients(), 0u);
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(WatchersTest, TheApplicationServiceListsOnTheQueryThreadAndCapturesOnAStreamThread) {
  processes->add({10, 1, u"C:\\Apps\\Player.exe", 100});
  auto apps = start_app_watch(ctx).value();
  EXPECT_TRUE(apps->app_capture_supported());
  // The session's process 10 leads to the executable path. The lowercased path becomes the id and
  // the file name without its extension the display name.
  EXPECT_EQ(apps->list_apps().value(),
            (std::vector<core::AppEntry>{{"c:\\apps\\player.exe", "Player", false}}));
  EXPECT_EQ(sim->calls(SimCall::EnumEndpoints).back().thread, kQueryThreadName);
  auto stream = apps->open_app_capture("c:\\apps\\player.exe");
  ASSERT_TRUE(stream.has_value());
  // The id is turned back into a process: capture targets the process that runs this path now, and
  // a path without one gives AppNotFound below.
  EXPECT_EQ(sim->inits().back().target, "process:10");
  driven([&] { stream->reset(); }, 2);  // the stream thread and the watcher wait on the clock
  EXPECT_EQ(apps->open_app_capture("c:\\apps\\other.exe").error(), ErrorCode::AppNotFound);
  apps.reset();
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(WatchersTest, StartFailuresComeBackAsTheirCodes) {
  const struct {
    SimFault fault;
    ErrorCode code;
  } cases[] = {
      {SimFault::fail(SimCall::CoInitialize), ErrorCode::Internal},
      {SimFault::fail(SimCall::CreateEnumerator, ca::kNotFound), ErrorCode::DeviceNotFound},
      {SimFault::null(SimCall::CreateEnumerator), ErrorCode::DeviceUnavailable},
      {SimFault::fail(SimCall::RegisterEndpointNotification, ca::kDeviceInvalidated),
       ErrorCode::DeviceLost},
  };
  // Faults stay in force until cleared, so each case starts by removing the previous one. Both
  // services must hand back the same code from their start.
  for (const auto& c : cases) {
    sim->clear_faults();
    sim->inject(c.fault);
    EXPECT_EQ(start_device_watch(ctx).error(), c.code);
    EXPECT_EQ(start_app_watch(ctx).error(), c.code);
  }
  sim->clear_faults();
  // The application watcher lists endpoints after it has registered its endpoint notifier. This
  // failure therefore comes halfway, and the counts below check that the notifier was taken off
  // again.
  sim->inject(SimFault::fail(SimCall::EnumEndpoints, ca::kDeviceInvalidated));
  EXPECT_EQ(start_app_watch(ctx).error(), ErrorCode::DeviceLost);
  EXPECT_EQ(sim->notification_clients(), 0u);
  EXPECT_EQ(sim->com_balance(), 0);
}

// Registration 1 is the start, 2 answers the first change and hangs, and 3 covers all ten changes
// that arrived meanwhile. The listener is not merged that way: it hears 1 + 10 = 11 changes.
TEST_F(WatchersTest, ManyChangesDuringARegistrationCostOneMore) {
  auto apps = start_app_watch(ctx).value();
  apps->set_change_listener(counter());
  // The next registration stops after its endpoint notifier, until the test lets it go.
  sim->inject(SimFault::hang_call(SimCall::EnumEndpoints));
  sim->notify_device_added(u"usb");
  ASSERT_TRUE(sim->wait_for_hang(SimCall::EnumEndpoints));
  for (int i = 0; i < 10; ++i) sim->notify_device_added(u"usb");  // the new notifier hears these
  sim->release_hangs();
  ASSERT_TRUE(settled([&] { return registrations() == 3; }));
  // Reaching 3 does not prove that no fourth will follow. Once the watcher is back waiting on the
  // clock its queue has been worked off, so the count is final.
  ASSERT_TRUE(clock->wait_blocked(1));  // the watcher waits for the next message
  EXPECT_EQ(registrations(), 3u);
  EXPECT_EQ(changes, 11);
  // One of each shows that the earlier registrations were removed and not piled up.
  EXPECT_EQ(sim->notification_clients(), 1u);
  EXPECT_EQ(sim->session_notifications(), 1u);
  apps.reset();
  EXPECT_EQ(sim->notification_clients(), 0u);
  EXPECT_EQ(sim->session_event_sinks(), 0u);
}

TEST_F(WatchersTest, AStopQueuedBehindAChangeEndsTheWatcherWithoutRegisteringAgain) {
  auto apps = start_app_watch(ctx).value();
  sim->inject(SimFault::hang_call(SimCall::EnumEndpoints));
  sim->notify_device_added(u"usb");
  ASSERT_TRUE(sim->wait_for_hang(SimCall::EnumEndpoints));
  // Queued while the second registration hangs. Without the Stop behind it, this change would
  // cause a third.
  sim->notify_device_added(u"usb");
  ASSERT_TRUE(AppWatchTestAccess::post(*apps, WatchMessage::Stop));
  sim->release_hangs();
  // The service has not been destroyed yet, so there is no join to rely on; the COM release tells
  // that the watcher is done.
  ASSERT_TRUE(settled([&] { return sim->count(SimCall::CoUninitialize) == 1; }));
  EXPECT_EQ(registrations(), 2u);
  EXPECT_EQ(sim->notification_clients(), 0u);
  EXPECT_EQ(sim->session_notifications(), 0u);
  EXPECT_EQ(sim->session_event_sinks(), 0u);
  apps.reset();
}

// Sessions hang on playback endpoints, so without one there is nothing to register but the
// endpoint notifier. That notifier is what lets the watcher learn of a new endpoint and register
// again.
TEST_F(WatchersTest, WithoutPlaybackEndpointsOnlyEndpointsAreWatchedUntilOneAppears) {
  sim->remove_endpoint(u"spk");
  auto apps = start_app_watch(ctx).value();
  EXPECT_EQ(sim->notification_clients(), 1u);
  EXPECT_EQ(sim->session_notifications(), 0u);

  sim->add_endpoint(SimEndpoint::render(u"spk"));
  sim->notify_device_added(u"spk");
  // Both are awaited because a registration covers the endpoint's notice of new sessions as well
  // as the events of sessions that already exist.
  ASSERT_TRUE(settled([&] {
    return sim->session_notifications(u"spk") == 1 && sim->session_event_sinks("a") == 1;
  }));

  // A registration that fails leaves the watcher with nothing registered, still stoppable.
  sim->inject(SimFault::fail(SimCall::CreateEnumerator));
  sim->notify_device_removed(u"spk");
  ASSERT_TRUE(settled([&] { return registrations() == 3; }));  // the failed one included
  EXPECT_EQ(sim->notification_clients(), 0u);
  EXPECT_EQ(sim->session_event_sinks(), 0u);
  apps.reset();
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(WatchersTest, CallbacksThatFireAfterTheWatcherEndedAreHarmless) {
  auto apps = start_app_watch(ctx).value();
  apps->set_change_listener(counter());
  // These references keep the callback objects alive past the watcher, as a platform still in the
  // middle of a call might.
  auto endpoint = sim->registered_notification_clients();
  auto created = sim->registered_session_notifications();
  auto events = sim->registered_session_events();
  ASSERT_EQ(endpoint.size() + created.size() + events.size(), 3u);
  apps.reset();
  EXPECT_EQ(sim->notification_clients() + sim->session_notifications(), 0u);

  // Two endpoint calls, one session creation (with a null session) and two session events make the
  // 5 changes expected below.
  endpoint[0]->on_device_added(u"usb");
  endpoint[0]->on_default_device_changed(ca::DataFlow::Render, ca::Role::Console, u"usb");
  created[0]->on_session_created(nullptr);
  events[0]->on_state_changed(ca::SessionState::Inactive);
  events[0]->on_session_disconnected(0);
  EXPECT_EQ(changes, 5);  // the listener they hold still just sets its flag
}

}  // namespace
}  // namespace quorel::audio::testing
