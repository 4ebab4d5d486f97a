// What the application watcher registers, and what each callback does, on the test's thread.
#include <atomic>

#include "audio_world.hpp"
#include "quorel/audio/watchers.hpp"

namespace quorel::audio::testing {
namespace {

using ca::SessionState;
using ca::SimSession;
using ca::SimSessionEvent;

class AppRegistrationsTest : public AudioWorld {
 protected:
  AppRegistrationsTest() {
    sim->add_endpoint(SimEndpoint::render(u"spk"));
    sim->add_endpoint(SimEndpoint::render(u"hp"));
    sim->add_endpoint(SimEndpoint::capture(u"mic"));
    sim->add_session(u"spk", SimSession::of("a", 10));
    sim->add_session(u"spk", SimSession::of("b", 11).in_state(SessionState::Inactive));
    sim->add_session(u"hp", SimSession::of("c", 0));
    notifier->replace(std::make_shared<const std::function<void()>>([this] { ++changes; }));
  }

  std::expected<AppRegistrations, ErrorCode> register_all() {
    return register_app_notifications(*sim, notifier, messages);
  }
  // The Changed messages posted so far.
  int posted() {
    int n = 0;
    while (inbox.try_recv()) ++n;
    return n;
  }

  std::shared_ptr<ChangeNotifier> notifier = make_change_notifier();
  base::Sender<WatchMessage> messages;
  base::Receiver<WatchMessage> inbox;
  std::atomic<int> changes{0};

 private:
  struct Channel {
    Channel(AppRegistrationsTest& t) {
      auto [tx, rx] = base::channel<WatchMessage>();
      t.messages = std::move(tx);
      t.inbox = std::move(rx);
    }
  } channel_{*this};
};

TEST_F(AppRegistrationsTest, EverySessionOfEveryPlaybackEndpointIsWatched) {
  auto regs = register_all();
  ASSERT_TRUE(regs.has_value());
  EXPECT_EQ(sim->notification_clients(), 1u);
  EXPECT_EQ(sim->session_notifications(u"spk"), 1u);
  EXPECT_EQ(sim->session_notifications(u"hp"), 1u);
  EXPECT_EQ(sim->session_event_sinks(), 3u);  // whatever the state or the process
}

TEST_F(AppRegistrationsTest, EachCallbackCallsTheListenerAndOnlyNewThingsAskForARegistration) {
  auto regs = register_all();
  ASSERT_TRUE(regs.has_value());
  const struct {
    std::function<void()> event;
    int listener_calls;
    int posts;
  } cases[] = {
      {[&] { sim->notify_session_event("a", SimSessionEvent::StateChanged); }, 1, 0},
      {[&] { sim->notify_session_event("b", SimSessionEvent::Disconnected); }, 1, 0},
      {[&] { sim->notify_session_event("a", SimSessionEvent::DisplayNameChanged); }, 0, 0},
      {[&] { sim->notify_session_event("a", SimSessionEvent::IconPathChanged); }, 0, 0},
      {[&] { sim->notify_session_event("a", SimSessionEvent::SimpleVolumeChanged); }, 0, 0},
      {[&] { sim->notify_session_event("a", SimSessionEvent::ChannelVolumeChanged); }, 0, 0},
      {[&] { sim->notify_session_event("a", SimSessionEvent::GroupingParamChanged); }, 0, 0},
      {[&] { sim->notify_session_created(u"hp", "c"); }, 1, 1},
      {[&] { sim->notify_device_added(u"usb"); }, 1, 1},
      {[&] { sim->notify_device_removed(u"usb"); }, 1, 1},
      {[&] { sim->notify_device_state_changed(u"hp", ca::kDeviceStateUnplugged); }, 1, 1},
      {[&] {
         sim->notify_default_device_changed(ca::DataFlow::Render, ca::Role::Console, u"hp");
       },
       1, 1},
      {[&] { sim->notify_property_value_changed(u"hp", ca::PropertyKey::FriendlyName); }, 0, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const int before = changes;
    c.event();
    EXPECT_EQ(changes - before, c.listener_calls) << "case " << i;
    EXPECT_EQ(posted(), c.posts) << "case " << i;
    ++i;
  }
}

TEST_F(AppRegistrationsTest, ReleasingUnregistersSessionNotificationsThenTheEndpointThenTheSessions) {
  {
    auto regs = register_all();
    ASSERT_TRUE(regs.has_value());
  }
  EXPECT_EQ(sim->notification_clients(), 0u);
  EXPECT_EQ(sim->session_notifications(), 0u);
  EXPECT_EQ(sim->session_event_sinks(), 0u);
  std::vector<SimCall> order;
  for (const auto& c : sim->calls()) {
    if (c.call == SimCall::UnregisterSessionNotification ||
        c.call == SimCall::UnregisterEndpointNotification ||
        c.call == SimCall::UnregisterSessionEvents) {
      order.push_back(c.call);
    }
  }
  EXPECT_EQ(order, (std::vector<SimCall>{
                       SimCall::UnregisterSessionNotification,
                       SimCall::UnregisterSessionNotification,
                       SimCall::UnregisterEndpointNotification,
                       SimCall::UnregisterSessionEvents,
                       SimCall::UnregisterSessionEvents,
                       SimCall::UnregisterSessionEvents,
                   }));
}

TEST_F(AppRegistrationsTest, AFailureOnOneEndpointOrSessionLeavesOutOnlyThatOne) {
  // The first session listing of "hp" is the one that comes before its notification.
  sim->inject(SimFault::fail(SimCall::GetSessionEnumerator).on("hp").only(1));
  sim->inject(SimFault::fail(SimCall::RegisterSessionEvents).on("a"));
  sim->inject(SimFault::fail(SimCall::RegisterSessionNotification).on("spk"));
  auto regs = register_all();
  ASSERT_TRUE(regs.has_value());
  EXPECT_EQ(sim->session_notifications(), 0u);
  EXPECT_EQ(sim->session_event_sinks(), 2u);
  EXPECT_EQ(sim->session_event_sinks("a"), 0u);
}

TEST_F(AppRegistrationsTest, OnlyTheEnumeratorTheEndpointNotifierAndTheListingFailTheWhole) {
  const struct {
    SimFault fault;
    ErrorCode code;
  } cases[] = {
      {SimFault::fail(SimCall::CreateEnumerator, ca::kNotFound), ErrorCode::DeviceNotFound},
      {SimFault::null(SimCall::CreateEnumerator), ErrorCode::DeviceUnavailable},
      {SimFault::fail(SimCall::RegisterEndpointNotification, ca::kDeviceInvalidated),
       ErrorCode::DeviceLost},
      {SimFault::fail(SimCall::EnumEndpoints), ErrorCode::DeviceUnavailable},
      {SimFault::null(SimCall::EnumEndpoints), ErrorCode::DeviceUnavailable},
  };
  for (const auto& c : cases) {
    sim->clear_faults();
    sim->inject(c.fault);
    EXPECT_EQ(register_all().error(), c.code);
    EXPECT_EQ(sim->notification_clients(), 0u);  // unregistered before failing
  }
}

}  // namespace
}  // namespace quorel::audio::testing
