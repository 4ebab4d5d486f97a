// The common stream-thread frame, shown on microphone streams: start report, back-off and giving
// up, series reset, abandoned threads, release.
#include "../audio_world.hpp"
#include "quorel/audio/capture.hpp"
#include "quorel/audio/restart.hpp"

namespace quorel::audio::testing {
namespace {

class StreamThreadTest : public AudioWorld {
 protected:
  StreamThreadTest() { sim->add_endpoint(SimEndpoint::capture(u"mic")); }

  std::uint8_t code(const core::CaptureStream& s) const { return s.status().code; }
};

TEST_F(StreamThreadTest, BacksOffFrom250msTo5sAndGivesUpSixtySecondsAfterTheFirstFailure) {
  // The first run fails at once; every reopen fails with the open's own code.
  sim->inject(SimFault::fail(SimCall::Start, ca::kDeviceInvalidated).only(1));
  sim->inject(SimFault::fail(SimCall::GetDevice, ca::kNotFound).after(1));
  auto stream = devices.open_capture("mic").value();
  ASSERT_TRUE(drive_until([&] { return code(*stream) < core::kStreamStarting; }));
  EXPECT_EQ(code(*stream), core::to_byte(ErrorCode::DeviceNotFound));

  const auto opens = times_of(SimCall::GetDevice);
  std::vector<base::Duration> gaps;
  for (std::size_t i = 1; i < opens.size(); ++i) gaps.push_back(opens[i] - opens[i - 1]);
  std::vector<base::Duration> expected = {250_ms, 500_ms, 1_s, 2_s, 4_s};
  expected.resize(16, 5_s);
  EXPECT_EQ(gaps, expected);
  // The 17th failure comes 62.75 s after the first: at 60 s the series is over.
  EXPECT_EQ(opens.back(), 62_s + 750_ms);
  release(stream);
}

TEST_F(StreamThreadTest, StatusIsRecoveringDuringTheBackOffAndRunningOnceAudioFlowsAgain) {
  sim->inject(SimFault::fail(SimCall::Start, ca::kDeviceInvalidated).only(1));
  sim->queue_packets(u"mic", {frames_of(400_ms, {0.1f, 0.1f}, 480)});
  auto stream = devices.open_capture("mic").value();
  run_until(100_ms);
  EXPECT_EQ(code(*stream), core::kStreamRecovering);
  run_until(400_ms);
  EXPECT_EQ(code(*stream), core::kStreamRunning);
  release(stream);
}

TEST_F(StreamThreadTest, ARunOfTenSecondsStartsAFreshSeries) {
  std::vector<SimPacket> packets;
  for (int i = 1; i <= 400; ++i)
    packets.push_back(
        frames_of((100_ms).saturating_mul(static_cast<std::uint64_t>(i)), {0.1f, 0.1f}, 480));
  sim->queue_packets(u"mic", std::move(packets));
  auto stream = devices.open_capture("mic").value();
  for (int cycle = 0; cycle < 3; ++cycle) {
    run_for(10_s);
    sim->invalidate_clients(u"mic");  // the next read fails the run
    run_for(500_ms);  // fails at the next packet, reopens 250 ms later, runs at the one after
    EXPECT_EQ(code(*stream), core::kStreamRunning) << cycle;
  }
  const auto opens = times_of(SimCall::GetDevice);
  const auto fails = times_of(SimCall::GetNextPacketSize);
  ASSERT_EQ(opens.size(), 4u);
  for (std::size_t i = 1; i < opens.size(); ++i) {
    // Each failure is the first of its series: the back-off is 250 ms every time.
    const auto failed_read = *std::prev(std::lower_bound(fails.begin(), fails.end(), opens[i]));
    EXPECT_EQ(opens[i] - failed_read, 250_ms);
  }
  release(stream);
}

TEST_F(StreamThreadTest, AStartReportThatTimesOutSetsTheThreadAsideAndBlocksItsKey) {
  sim->inject(SimFault::hang_call(SimCall::Initialize).only(1));
  // The thread must be in the hang before the starter's 5 s pass: a thread that has not reached
  // its open by then sees its stop flag first and never opens.
  auto opening = std::async(std::launch::async, [&] { return devices.open_capture("mic"); });
  ASSERT_TRUE(sim->wait_for_hang(SimCall::Initialize));
  ASSERT_TRUE(drive_until(
      [&] { return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto first = opening.get();
  EXPECT_EQ(first.error(), ErrorCode::DeviceUnavailable);
  EXPECT_EQ(clock->elapsed(), 5_s);

  // The abandoned thread still holds the endpoint: the next open waits 5 s for it, then gives up.
  auto second = driven([&] { return devices.open_capture("mic"); });
  EXPECT_EQ(second.error(), ErrorCode::DeviceUnavailable);
  EXPECT_EQ(clock->elapsed(), 10_s);
  EXPECT_EQ(sim->count(SimCall::GetDevice), 1u);

  // Once it lets go it sees its stop flag and ends; then the key is free.
  sim->release_hangs();
  ASSERT_TRUE(drive_until([&] { return sim->count(SimCall::Stop) == 1; }));
  const base::Instant freed = clock->elapsed();
  auto third = devices.open_capture("mic");  // the clock stands still: no wait
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(clock->elapsed(), freed);
  release(*third);
}

TEST_F(StreamThreadTest, AFirstOpenFailureComesBackFromTheOpenAndTheThreadIsJoined) {
  sim->inject(SimFault::fail(SimCall::ActivateAudioClient, ca::kDeviceInvalidated));
  EXPECT_EQ(devices.open_capture("mic").error(), ErrorCode::DeviceLost);
  EXPECT_EQ(devices.open_capture("nothing").error(), ErrorCode::DeviceNotFound);
  sim->clear_faults();
  sim->inject(SimFault::fail(SimCall::CoInitialize).only(1));
  EXPECT_EQ(devices.open_capture("mic").error(), ErrorCode::Internal);
  EXPECT_EQ(sim->com_balance(), 0);
  EXPECT_EQ(priority->open_registrations(), 0);
}

TEST_F(StreamThreadTest, ReleaseReturnsWithinAboutAWaitAndTheEndpointReopensAtOnce) {
  // Through waits for data, a stall, the back-off and the reopen, the thread never waits more than
  // 100 ms without looking at its stop flag: a release returns that soon.
  auto stream = devices.open_capture("mic").value();
  while (clock->elapsed() < 3_s) {
    ASSERT_TRUE(clock->wait_blocked(1));
    const auto next = clock->next_deadline();
    ASSERT_TRUE(next);
    EXPECT_LE(*next - clock->elapsed(), 100_ms);
    clock->set(*next);
  }
  EXPECT_EQ(sim->count(SimCall::GetDevice), 2u);
  release(stream);
  EXPECT_EQ(sim->com_balance(), 0);

  // The thread ran on its own name with "Pro Audio" taken and given back there.
  for (const auto& r : sim->calls(SimCall::Initialize)) EXPECT_EQ(r.thread, "quorel-capture");
  const auto calls = priority->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "set_mm");
  EXPECT_EQ(calls[1].what, "revert_mm");
  EXPECT_EQ(calls[1].thread, "quorel-capture");
  EXPECT_EQ(priority->open_registrations(), 0);

  const base::Instant reopened = clock->elapsed();
  auto again = devices.open_capture("mic");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(clock->elapsed(), reopened);
  release(*again);
}

}  // namespace
}  // namespace quorel::audio::testing
