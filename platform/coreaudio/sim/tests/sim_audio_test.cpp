/*
 * Drives the simulated audio world through the interfaces a program would use and checks the rules
 * that other tests can build on. A world test adds endpoints, packets, sessions or faults to sim,
 * obtains clients through enumerator, device and activation, and compares what they return with
 * what sim recorded. Time passes only when a test moves the fake clock, so packet times and
 * paddings can be checked as exact numbers. The text helpers need no world and are tested without
 * the fixture.
 */
#include "quorel/platform/coreaudio/sim_audio.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "quorel/testing/fake_clock.hpp"

namespace quorel::platform::coreaudio {
namespace {

using namespace base::literals;

// Gives each test a fresh world at time zero, with one clock shared by test and simulation. clock
// must stay declared before sim, because members are built in declaration order and sim is built
// from it.
class SimAudioTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  SimAudio sim{clock};

  std::shared_ptr<DeviceEnumerator> enumerator() { return sim.create_device_enumerator().value(); }

  // Goes from enumerator to an initialized client but leaves start to the test, since the moment
  // of starting decides which packets the client gets. Each use replaces event, so that member
  // belongs to the client made last.
  std::shared_ptr<AudioClient> client(std::u16string_view id, std::uint32_t flags = 0,
                                      std::uint16_t channels = 2) {
    auto dev = enumerator()->get_device(id).value();
    auto c = dev->activate_audio_client().value();
    WaveFormat f = c->get_mix_format().value();
    f.channels = channels;
    f.block_align = static_cast<std::uint16_t>(channels * 4);
    // The duration counts units of 100 ns, so 400000 asks for 40 ms, which is 1920 frames at 48
    // kHz. The check is an EXPECT because an ASSERT returns without a value and would not compile
    // in a function that returns one.
    EXPECT_EQ(c->initialize(ShareMode::Shared, flags | kStreamFlagsEventCallback, 400000, 0, f,
                            nullptr),
              kOk);
    event = sim.create_event().value();
    EXPECT_EQ(c->set_event_handle(event), kOk);
    return c;
  }

  std::shared_ptr<AudioEvent> event;
};

TEST_F(SimAudioTest, EnumeratesInOrderWithDefaultsAndProperties) {
  sim.add_endpoint(SimEndpoint::render(u"b").named(u"Speakers"));
  sim.add_endpoint(SimEndpoint::capture(u"a"));
  sim.add_endpoint(SimEndpoint::render(u"c").in_state(kDeviceStateDisabled));
  sim.add_endpoint(SimEndpoint::render(u"d").device_format(6));
  sim.set_default(DataFlow::Render, Role::Console, u"d");

  auto e = enumerator();
  // The state filter drops the disabled c and the flow filter drops a, so d moves up to index 1
  // behind b.
  auto list = e->enum_audio_endpoints(DataFlow::Render, kDeviceStateActive).value();
  ASSERT_EQ(list->get_count().value(), 2u);
  EXPECT_EQ(list->item(0).value()->get_id().value(), u"b");
  EXPECT_EQ(list->item(1).value()->get_id().value(), u"d");
  EXPECT_EQ(e->get_default_audio_endpoint(DataFlow::Render, Role::Console).value()->get_id(), u"d");
  // A capture endpoint exists, but nobody made it the default, and the simulation does not pick
  // one by itself.
  EXPECT_EQ(e->get_default_audio_endpoint(DataFlow::Capture, Role::Console).error(), kNotFound);
  EXPECT_EQ(e->get_device(u"x").error(), kNotFound);

  auto store = e->get_device(u"b").value()->open_property_store().value();
  EXPECT_EQ(store->get_value(PropertyKey::FriendlyName)->text, u"Speakers");
  // A property nobody set reads as a value of type Empty, not as an error.
  EXPECT_EQ(store->get_value(PropertyKey::EnumeratorName)->type, VarType::Empty);
  auto format = e->get_device(u"d").value()->open_property_store().value()->get_value(
      PropertyKey::DeviceFormat);
  // 18 base bytes and 22 extensible ones make 40. Byte 2 is the low byte of the channel count,
  // right after the two bytes of the format tag.
  ASSERT_EQ(format->blob.size(), 40u);
  EXPECT_EQ(format->blob[2], 6);
}

TEST_F(SimAudioTest, CapturePacketsBecomeReadableAtTheirTimeAndSignalTheEvent) {
  sim.add_endpoint(SimEndpoint::capture(u"mic"));
  // The later packet is queued first, so the test also shows that delivery goes by time. Its four
  // samples on two channels make the 2 frames expected below for the packet of 10 ms.
  sim.queue_packets(u"mic", {SimPacket(30_ms, {0.5f, -0.5f}),
                             SimPacket(10_ms, {0.1f, 0.2f, 0.3f, 0.4f},
                                       kBufferFlagsDataDiscontinuity)});
  auto c = client(u"mic");
  auto cap = c->get_capture_client().value();
  ASSERT_EQ(c->start(), kOk);
  EXPECT_EQ(cap->get_next_packet_size().value(), 0u);

  // The wait blocks until the clock moves, and this thread has to move it, hence the second
  // thread. The step stops at 10 ms, where the packet falls due, not at the waiter's limit of 100
  // ms.
  std::thread waiter([&] { EXPECT_EQ(event->wait(100_ms), AudioEvent::Wait::Signaled); });
  ASSERT_TRUE(clock->step());
  waiter.join();
  EXPECT_EQ(clock->elapsed(), 10_ms);
  auto p = cap->get_buffer().value();
  ASSERT_EQ(p.frames, 2u);
  EXPECT_EQ(p.flags, kBufferFlagsDataDiscontinuity);
  float first[4];
  std::memcpy(first, p.data, sizeof first);
  EXPECT_EQ(first[3], 0.4f);
  EXPECT_EQ(cap->release_buffer(2), kOk);
  // The remaining packet is due at 30 ms and the clock stands at 10 ms, so it is not readable yet
  // but still counts as left.
  EXPECT_EQ(cap->get_next_packet_size().value(), 0u);
  EXPECT_EQ(sim.packets_left(u"mic"), 1u);
}

TEST_F(SimAudioTest, AClientGetsOnlyThePacketsOfItsOwnRun) {
  sim.add_endpoint(SimEndpoint::capture(u"mic"));
  sim.queue_packets(u"mic", {SimPacket(10_ms, {0.5f, 0.5f})});
  auto first = client(u"mic");
  ASSERT_EQ(first->start(), kOk);
  clock->set(20_ms);
  EXPECT_EQ(first->get_capture_client().value()->get_next_packet_size().value(), 1u);
  first.reset();  // never taken

  sim.queue_packets(u"mic", {SimPacket(30_ms, {0.25f, 0.25f})});
  auto second = client(u"mic");
  auto cap = second->get_capture_client().value();
  // This run starts at 20 ms, so the packet of 10 ms lies before it and the one of 30 ms within
  // it.
  ASSERT_EQ(second->start(), kOk);
  EXPECT_EQ(cap->get_next_packet_size().value(), 0u) << "captured before it ran";
  clock->set(30_ms);
  auto p = cap->get_buffer().value();
  ASSERT_EQ(p.frames, 1u);
  float v = 0;
  std::memcpy(&v, p.data, sizeof v);
  EXPECT_EQ(v, 0.25f);
}

TEST(SimAudioWorld, AnActivationThatNeverCompletesGoesWithTheWorld) {
  struct Handler final : ActivationHandler {
    void activate_completed(std::shared_ptr<ActivationOperation>) override {}
  };
  auto handler = std::make_shared<Handler>();
  std::weak_ptr<Handler> held = handler;
  {
    SimAudio sim(std::make_shared<testing::FakeClock>());
    sim.set_process_loopback(SimLoopback::NeverCompletes);
    const PropVariant params = PropVariant::bytes(
        process_loopback_bytes(ProcessLoopbackParams{kActivationTypeProcessLoopback, 7, 0}));
    // The move leaves this test without a strong reference, so held can expire only if the end of
    // sim lets go of the pending activation. A copy kept here would keep the handler alive and
    // fail the last check.
    ASSERT_TRUE(
        sim.activate_audio_interface_async(kProcessLoopbackDevicePath, params, std::move(handler)));
  }
  EXPECT_TRUE(held.expired());
}

TEST_F(SimAudioTest, RenderPaddingDrainsAt48kHzUnlessScriptedAndWritesAreRecorded) {
  sim.add_endpoint(SimEndpoint::render(u"spk"));
  auto c = client(u"spk");
  EXPECT_EQ(c->get_buffer_size().value(), 1920u);  // 40 ms
  auto r = c->get_render_client().value();
  float* out = reinterpret_cast<float*>(r->get_buffer(480).value());
  // 480 frames of two channels are 960 floats.
  for (int i = 0; i < 960; ++i) out[i] = static_cast<float>(i);
  ASSERT_EQ(r->release_buffer(480, 0), kOk);
  // The 480 frames just released are still queued because the client has not started. That leaves
  // 1440 of 1920, and 1441 is one too many.
  EXPECT_EQ(r->get_buffer(1921 - 480).error(), kBufferTooLarge);
  ASSERT_EQ(c->start(), kOk);
  clock->advance(5_ms);
  // In 5 ms the device plays 240 of the 480 queued frames.
  EXPECT_EQ(c->get_current_padding().value(), 240u);
  sim.script_padding(u"spk", {100});
  // The scripted value replaces the computed one for a single read. The next read is computed
  // again and stops at 0, although a second would play far more than was queued.
  EXPECT_EQ(c->get_current_padding().value(), 100u);
  clock->advance(1_s);
  EXPECT_EQ(c->get_current_padding().value(), 0u);
  EXPECT_EQ(sim.rendered(u"spk").size(), 960u);
  EXPECT_EQ(sim.rendered(u"spk")[959], 959.0f);
  ASSERT_EQ(sim.writes(u"spk").size(), 1u);
}

TEST_F(SimAudioTest, FaultRulesSkipCountHangAndInvalidate) {
  sim.add_endpoint(SimEndpoint::capture(u"mic"));
  // The first call is skipped, the second fails and uses up the single hit, and the third succeeds
  // again.
  sim.inject(SimFault::fail(SimCall::GetDevice, kDeviceInUse).after(1).only(1));
  sim.inject(SimFault::null(SimCall::CollectionItem));
  auto e = enumerator();
  EXPECT_TRUE(e->get_device(u"mic").has_value());
  EXPECT_EQ(e->get_device(u"mic").error(), kDeviceInUse);
  EXPECT_TRUE(e->get_device(u"mic").has_value());
  EXPECT_EQ(e->enum_audio_endpoints(DataFlow::Capture, kDeviceStateActive)
                .value()->item(0).value(), nullptr);

  auto c = client(u"mic");
  sim.invalidate_clients(u"mic");
  EXPECT_EQ(c->start(), kDeviceInvalidated);

  sim.inject(SimFault::hang_call(SimCall::CreateEnumerator));
  std::thread hung([&] { EXPECT_TRUE(sim.create_device_enumerator().has_value()); });
  // The release must not come before the call hangs: a hanging call waits for hang_generation to
  // differ from the value it read when it began to wait, so an earlier release would not free it.
  ASSERT_TRUE(sim.wait_for_hang(SimCall::CreateEnumerator));
  sim.release_hangs();
  hung.join();
  // Three direct calls and the one inside client make 4. The failed one counts too, because a call
  // is logged before the fault rules are applied.
  EXPECT_EQ(sim.count(SimCall::GetDevice, "mic"), 4u);
  EXPECT_EQ(sim.calls(SimCall::GetDevice).front().at, base::Duration::zero());

  // Unplugged and plugged in again under the same id: the earlier client stays invalid.
  sim.add_endpoint(SimEndpoint::capture(u"usb"));
  auto before = client(u"usb");
  sim.remove_endpoint(u"usb");
  sim.add_endpoint(SimEndpoint::capture(u"usb"));
  EXPECT_EQ(before->start(), kDeviceInvalidated);
  EXPECT_EQ(client(u"usb")->start(), kOk);
}

TEST_F(SimAudioTest, ProcessLoopbackActivationFollowsItsMode) {
  struct Handler final : ActivationHandler {
    void activate_completed(std::shared_ptr<ActivationOperation> op) override { done = op; }
    std::shared_ptr<ActivationOperation> done;
  };
  const PropVariant params =
      PropVariant::bytes(process_loopback_bytes(ProcessLoopbackParams{kActivationTypeProcessLoopback, 7, 0}));

  auto h = std::make_shared<Handler>();
  ASSERT_TRUE(sim.activate_audio_interface_async(kProcessLoopbackDevicePath, params, h));
  // In the supported mode the handler has already run when the activating call returns, so no
  // waiting is needed.
  ASSERT_TRUE(h->done);
  auto client = h->done->get_activate_result().value().audio_client;
  ASSERT_TRUE(client);
  WaveFormat f = client->get_mix_format().value();
  EXPECT_EQ(client->initialize(ShareMode::Shared, 0, 500000, 0, f, nullptr), kOk);
  EXPECT_EQ(sim.inits().back().target, "process:7");

  sim.set_process_loopback(SimLoopback::NeverCompletes);
  auto late = std::make_shared<Handler>();
  auto op = sim.activate_audio_interface_async(kProcessLoopbackDevicePath, params, late).value();
  EXPECT_FALSE(late->done);
  // Asking for the result before completion is an error of its own, distinct from an activation
  // that failed.
  EXPECT_EQ(op->get_activate_result().error(), kIllegalMethodCall);
  EXPECT_EQ(sim.pending_activations(), 1u);
  sim.complete_pending_activations();
  EXPECT_TRUE(late->done);

  sim.set_process_loopback(SimLoopback::ActivationFails, kNoInterface);
  auto refused = std::make_shared<Handler>();
  ASSERT_TRUE(sim.activate_audio_interface_async(kProcessLoopbackDevicePath, params, refused));
  // The refusal travels inside the result: the activating call succeeds, the handler is called,
  // and only the activate field carries the failure.
  EXPECT_EQ(refused->done->get_activate_result()->activate, kNoInterface);
}

TEST(PropVariantTest, TextThatDoesNotFitIsRefused) {
  char16_t buf[4];
  EXPECT_EQ(prop_variant_to_string(PropVariant::wide_text(u"abc"), buf), kOk);
  EXPECT_EQ(std::u16string(buf), u"abc");
  // Four places hold three characters and the terminator, so abc just fits and abcd does not.
  EXPECT_EQ(prop_variant_to_string(PropVariant::wide_text(u"abcd"), buf), kInsufficientBuffer);
  EXPECT_EQ(prop_variant_to_string(PropVariant::bytes({1, 2}), buf), kTypeMismatch);
  EXPECT_EQ(hresult_text(kNotFound), "0x80070490");
}

TEST_F(SimAudioTest, SessionEnumeratorsHoldTheSessionsOfTheirMomentAndVolumesStayInRange) {
  sim.add_endpoint(SimEndpoint::render(u"spk"));
  sim.add_session(u"spk", SimSession::of("a", 10).instance(u"i-a").at(0.4f));
  auto manager = enumerator()->get_device(u"spk").value()->activate_session_manager().value();
  auto sessions = manager->get_session_enumerator().value();
  sim.add_session(u"spk", SimSession::of("b", 11));
  // The enumerator taken before b was added still reports 1 session, while a new one reports 2.
  EXPECT_EQ(sessions->get_count().value(), 1u);
  EXPECT_EQ(manager->get_session_enumerator().value()->get_count().value(), 2u);

  auto a = sessions->get_session(0).value();
  EXPECT_EQ(a->get_process_id().value(), 10u);
  EXPECT_EQ(a->get_session_instance_identifier().value(), u"i-a");
  auto volume = a->get_simple_audio_volume().value();
  EXPECT_EQ(volume->get_master_volume().value(), 0.4f);
  EXPECT_EQ(volume->set_master_volume(1.5f, nullptr), kInvalidArg);
  EXPECT_EQ(volume->set_master_volume(0.25f, nullptr), kOk);
  EXPECT_EQ(sim.session_volume("a"), 0.25f);

  sim.remove_session("a");
  // A removed session can still be asked for its state, whereas its volume fails from then on for
  // reading and writing.
  EXPECT_EQ(a->get_state().value(), SessionState::Expired);
  EXPECT_EQ(volume->get_master_volume().error(), kDeviceInvalidated);
  EXPECT_EQ(volume->set_master_volume(0.5f, nullptr), kDeviceInvalidated);
  EXPECT_EQ(manager->get_session_enumerator().value()->get_count().value(), 1u);
  EXPECT_EQ(sim.count(SimCall::GetProcessId, "a"), 1u);
  // The endpoint goes: its sessions' volumes with it.
  auto b = manager->get_session_enumerator().value()->get_session(0).value();
  auto b_volume = b->get_simple_audio_volume().value();
  sim.remove_endpoint(u"spk");
  EXPECT_EQ(b_volume->set_master_volume(0.5f, nullptr), kDeviceInvalidated);
}

}  // namespace
}  // namespace quorel::platform::coreaudio
