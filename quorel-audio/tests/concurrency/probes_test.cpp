/*
 * Checks two probes against the simulated platform: one finds a virtual cable and tells whether it
 * is the default microphone, the other tells whether capturing a single application's sound is
 * supported. The cable probe answers on the calling thread's own terms, so its tests just arrange
 * endpoints, defaults and faults and compare the result. The support probe works on a thread of
 * its own with a 2 s limit per caller, and keeps its state in `ctx->loopback`. Its tests therefore
 * have to line up callers, the probe thread and the virtual clock before they let anything go on.
 */
#include "quorel/audio/probes.hpp"

#include "../audio_world.hpp"

namespace quorel::audio::testing {
namespace {

class CableProbeTest : public AudioWorld {
 protected:
  // An empty `channels` stands for an endpoint whose channel count is unknown.
  void cable_render(std::u16string id, std::optional<std::uint16_t> channels) {
    SimEndpoint e = SimEndpoint::render(std::move(id)).matching(u"vbaudiovacwdm");
    e.device_channels = channels;
    sim->add_endpoint(e);
  }
  // Builds a new probe object for each call, so a result can depend on nothing but `ctx` and the
  // platform's present state.
  core::AudioResult<std::optional<core::VirtualMicInfo>> probe() {
    return WinVirtualMicProbe(ctx).probe();
  }
};

// Two channels beat eight in either order of adding, and an unknown count loses even to sixteen.
// Among equal counts the id decides: "a" comes before "ab" and "b", although it was added last.
TEST_F(CableProbeTest, ChoosesTheEndWithFewestChannelsThenTheSmallestId) {
  const struct {
    std::vector<std::pair<std::u16string, std::optional<std::uint16_t>>> ends;
    std::string chosen;
  } cases[] = {
      {{{u"eight", 8}, {u"two", 2}}, "two"},
      {{{u"two", 2}, {u"eight", 8}}, "two"},
      {{{u"unknown", std::nullopt}, {u"sixteen", 16}}, "sixteen"},
      {{{u"b", 2}, {u"ab", 2}, {u"a", 2}}, "a"},
  };
  for (const auto& c : cases) {
    for (const auto& [id, ch] : c.ends) sim->remove_endpoint(id);
    // An ordinary playback endpoint comes first in the list, so a probe that ignored the driver id
    // could be caught picking it.
    sim->add_endpoint(SimEndpoint::render(u"speakers"));
    for (const auto& [id, ch] : c.ends) cable_render(id, ch);
    EXPECT_EQ(probe().value()->render_device_id, c.chosen);
    sim->remove_endpoint(u"speakers");
    // Ids such as "two" return in later cases; an end left behind would compete in the next
    // choice.
    for (const auto& [id, ch] : c.ends) sim->remove_endpoint(id);
  }
}

// The playback end is what identifies a cable. Without one the probe answers before it lists any
// capture endpoints, hence the count of zero.
TEST_F(CableProbeTest, NoRenderEndMeansNoCableWhateverTheCaptureSide) {
  sim->add_endpoint(SimEndpoint::capture(u"cable-out").matching(u"VBAudioVACWDM"));
  EXPECT_EQ(probe().value(), std::nullopt);
  EXPECT_EQ(sim->count(SimCall::EnumEndpoints, "capture"), 0u);
}

TEST_F(CableProbeTest, TheCableIsTheMicrophoneWhenDefaultForEitherRole) {
  cable_render(u"cable-in", 2);
  sim->add_endpoint(SimEndpoint::capture(u"cable-out").matching(u"vbaudiovacwdm"));
  sim->add_endpoint(SimEndpoint::capture(u"mic"));
  const struct {
    std::optional<std::u16string> console;
    std::optional<std::u16string> communications;
    bool is_default;
  } cases[] = {
      {u"mic", u"cable-out", true},
      {u"cable-out", u"mic", true},
      {std::nullopt, std::nullopt, false},
      {u"CABLE-OUT", u"mic", false},  // differs only in case: not the cable
  };
  // Both roles are set anew in each case, an empty value clearing the default, so no case inherits
  // from the one before. The chosen playback end stays "cable-in" throughout; just the flag
  // changes.
  for (const auto& c : cases) {
    sim->set_default(ca::DataFlow::Capture, ca::Role::Console, c.console);
    sim->set_default(ca::DataFlow::Capture, ca::Role::Communications, c.communications);
    EXPECT_EQ(probe().value(), (core::VirtualMicInfo{"cable-in", c.is_default}));
  }
}

// No capture endpoint exists here, so the role lookup could not change the answer, yet its failure
// must still surface as an error and not as "not the default".
TEST_F(CableProbeTest, AFailingRoleLookupFailsTheProbeEvenWithoutACableCaptureEnd) {
  cable_render(u"cable-in", 2);
  sim->inject(SimFault::fail(SimCall::GetDefaultEndpoint, ca::kDeviceInvalidated)
                  .on("capture/communications"));
  EXPECT_EQ(probe().error(), ErrorCode::DeviceLost);
  sim->clear_faults();
  sim->inject(SimFault::fail(SimCall::CreateEnumerator, ca::kNotFound));
  EXPECT_EQ(probe().error(), ErrorCode::DeviceNotFound);
  // Every COM initialization must be paired with its release on the failing paths too.
  EXPECT_EQ(sim->com_balance(), 0);
}

class LoopbackProbeTest : public AudioWorld {
 protected:
  bool supported() { return query_app_capture_supported(ctx); }
  // When a call that answers false returned, in virtual time, with `waiters` threads on the clock.
  base::Instant answered_at(std::size_t waiters) {
    // The call blocks on virtual time that this thread has to move, so it runs on another one. The
    // time is read there, right after the answer, before later steps can shift it.
    auto answer = std::async(std::launch::async, [&] {
      EXPECT_FALSE(supported());
      return clock->elapsed();
    });
    EXPECT_TRUE(clock->step(waiters));
    return answer.get();
  }
};

// Failures are not kept: three unsupported answers cost three activations. A success is kept for
// good, which the second half checks by making the platform fail again.
TEST_F(LoopbackProbeTest, ProbesItsOwnProcessAndLatchesASuccess) {
  sim->set_process_id(31);
  sim->set_process_loopback(ca::SimLoopback::InitializeFails);
  EXPECT_FALSE(supported());
  EXPECT_FALSE(supported());  // probed again
  sim->set_process_loopback(ca::SimLoopback::NotAnAudioClient);
  EXPECT_FALSE(supported());
  EXPECT_EQ(sim->count(SimCall::ActivateAsync), 3u);

  sim->set_process_loopback(ca::SimLoopback::Supported);
  EXPECT_TRUE(supported());
  const auto init = sim->inits().back();
  EXPECT_EQ(init.target, "process:31");
  EXPECT_EQ(init.stream_flags, 0x88060000u);
  EXPECT_EQ(init.buffer_duration, 500000);
  EXPECT_EQ(init.format.channels, 2);
  EXPECT_EQ(init.format.channel_mask, 3u);

  // Latched: no thread, no platform call, whatever the platform says now.
  sim->set_process_loopback(ca::SimLoopback::ActivationFails);
  // A fresh probe would now answer false and add platform calls, so four true answers with an
  // unchanged total show that the callers used the kept result.
  const std::size_t calls = sim->calls().size();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_TRUE(supported()); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(sim->calls().size(), calls);
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(LoopbackProbeTest, ACompletionThatNeverComesAnswersNotSupportedAfterTwoSeconds) {
  sim->set_process_loopback(ca::SimLoopback::NeverCompletes);
  EXPECT_EQ(answered_at(2), 2_s);  // the caller, and the probe waiting for its completion
  // The late completion is harmless, and the next refresh probes afresh.
  ASSERT_TRUE(drive_until([&] { return !ctx->loopback->in_flight.load(); }));
  // The old probe has to be out of flight first; otherwise the next call would wait for it and
  // take its answer instead of starting a new probe.
  sim->complete_pending_activations();
  sim->set_process_loopback(ca::SimLoopback::Supported);
  EXPECT_TRUE(supported());
}

TEST_F(LoopbackProbeTest, WhileAProbeHangsTheNextCallWaitsForItWithoutAnotherThread) {
  sim->inject(SimFault::hang_call(SimCall::ActivateAsync));
  EXPECT_EQ(answered_at(1), 2_s);  // the probe is stuck in the platform, off the clock
  ASSERT_TRUE(sim->wait_for_hang(SimCall::ActivateAsync));

  // The second caller starts at 2 s and gets a full 2 s of its own, hence 4 s. One CoInitialize in
  // total shows that it started no second probe thread.
  EXPECT_EQ(answered_at(1), 4_s);  // its own 2 s, for the same probe
  EXPECT_EQ(sim->count(SimCall::CoInitialize), 1u);

  sim->release_hangs();
  ASSERT_TRUE(drive_until([&] { return !ctx->loopback->in_flight.load(); }));
  EXPECT_TRUE(supported());  // the late success latched, or a new probe succeeds
  EXPECT_EQ(sim->com_balance(), 0);
}

// The order matters: the probe must be inside the platform call before the second caller starts,
// and both callers must be blocked before the hang is released. Otherwise the second could arrive
// after the success was latched and the sharing would go untested.
TEST_F(LoopbackProbeTest, ACallerArrivingWhileAProbeRunsGetsThatProbesAnswer) {
  sim->inject(SimFault::hang_call(SimCall::ActivateAsync).only(1));
  auto first = std::async(std::launch::async, [&] { return supported(); });
  ASSERT_TRUE(sim->wait_for_hang(SimCall::ActivateAsync));
  auto second = std::async(std::launch::async, [&] { return supported(); });
  ASSERT_TRUE(clock->wait_blocked(2));  // both callers wait, neither answered yet
  sim->release_hangs();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(sim->count(SimCall::ActivateAsync), 1u);
  // Both answers came from the released probe and not from a timeout, so virtual time has not
  // moved.
  EXPECT_EQ(clock->elapsed(), base::Instant{});
}

}  // namespace
}  // namespace quorel::audio::testing
