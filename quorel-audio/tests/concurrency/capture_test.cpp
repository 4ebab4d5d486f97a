/*
 * Runs capture streams against a simulated platform in virtual time and checks the samples
 * delivered, the frames counted as lost and the status shown. Packets carry a due time and wait in
 * the simulator; a stream opened through `devices` receives them as run_until or run_for moves the
 * clock. Opens that need a second try block on that same clock, so they go through driven with the
 * number of expected waiters.
 */
#include "quorel/audio/capture.hpp"

#include <atomic>

#include "../audio_world.hpp"

namespace quorel::audio::testing {
namespace {

class CaptureTest : public AudioWorld {
 protected:
  CaptureTest() {
    sim->add_endpoint(SimEndpoint::capture(u"mic"));
    sim->add_endpoint(SimEndpoint::render(u"spk"));
  }
  // available() just sizes the buffer; the count returned by read() sets the final length, so no
  // unread padding is left.
  std::vector<float> read_all(core::CaptureStream& s) {
    std::vector<float> out(s.available());
    out.resize(s.read(out));
    return out;
  }
};

// The two 240-frame packets due at 10 ms give 480 mono samples of (0.2 + 0.4) / 2 = 0.3; the one
// due at 20 ms gives (-1 + 1) / 2 = 0.
TEST_F(CaptureTest, StereoFramesAreAveragedAndTheListenerRunsOncePerWake) {
  sim->queue_packets(u"mic",
                     {frames_of(10_ms, {0.2f, 0.4f}, 240), frames_of(10_ms, {0.2f, 0.4f}, 240),
                      frames_of(20_ms, {-1.0f, 1.0f}, 480)});
  auto stream = devices.open_capture("mic").value();
  EXPECT_EQ(stream->status().code, core::kStreamStarting);
  std::atomic<int> wakes{0};
  stream->set_data_listener(std::make_shared<const std::function<void()>>([&] { ++wakes; }));

  run_until(10_ms);
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
  EXPECT_EQ(wakes, 1);  // both packets of that wake, one call
  const auto first = read_all(*stream);
  ASSERT_EQ(first.size(), 480u);
  for (float v : first) ASSERT_FLOAT_EQ(v, 0.3f);

  run_until(20_ms);
  EXPECT_EQ(wakes, 2);
  const auto second = read_all(*stream);
  ASSERT_EQ(second.size(), 480u);
  EXPECT_EQ(second[0], 0.0f);
  std::vector<float> empty;
  EXPECT_EQ(stream->read(empty), 0u);
  EXPECT_EQ(stream->status().lost, 0u);
  release(stream);
}

// The silent packet carries 0.7 but must read as zeros: the flag outranks the data. In all, 480 +
// 480 + 100 = 1060 samples arrive, and the third packet adds its 100 frames to `lost`.
TEST_F(CaptureTest, SilentPacketsGiveZerosAndOnlyLaterDiscontinuitiesCount) {
  const std::uint32_t glitch = ca::kBufferFlagsDataDiscontinuity;
  sim->queue_packets(u"mic", {frames_of(10_ms, {0.5f, 0.5f}, 480, glitch),
                              frames_of(20_ms, {0.7f, 0.7f}, 480, ca::kBufferFlagsSilent),
                              frames_of(30_ms, {0.25f, 0.25f}, 100, glitch)});
  auto stream = devices.open_capture("mic").value();
  run_until(20_ms);
  EXPECT_EQ(stream->status().lost, 0u);  // a glitch on the first packet after an open is no loss
  run_until(30_ms);
  EXPECT_EQ(stream->status().lost, 100u);
  const auto got = read_all(*stream);
  ASSERT_EQ(got.size(), 1060u);
  EXPECT_EQ(got[0], 0.5f);
  EXPECT_EQ(got[480], 0.0f);
  EXPECT_EQ(got[959], 0.0f);
  EXPECT_EQ(got[960], 0.25f);  // a damaged packet is still delivered
  release(stream);
}

TEST_F(CaptureTest, AFullRingDropsWhatDoesNotFitAndGoesOn) {
  // Five 50 ms packets (2400 frames, the client buffer) while nobody reads: 12000 into 9600.
  std::vector<SimPacket> packets;
  // Due 10 ms apart, so nothing has to stall for the ring to overflow: four packets fill it (4 x
  // 2400 = 9600) and the fifth is lost whole.
  for (int i = 1; i <= 5; ++i)
    packets.push_back(frames_of((10_ms).saturating_mul(i), {0.1f, 0.1f}, 2400));
  sim->queue_packets(u"mic", std::move(packets));
  auto stream = devices.open_capture("mic").value();
  run_until(50_ms);
  EXPECT_EQ(stream->available(), 9600u);
  EXPECT_EQ(stream->status().lost, 2400u);
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
  release(stream);
}

TEST_F(CaptureTest, AnEndpointInUseIsTriedTwice100msApart) {
  sim->set_in_use(u"mic", true);
  // Two waiters: the starter waiting for the report, the thread sleeping before its second try.
  EXPECT_EQ(driven([&] { return devices.open_capture("mic"); }, 2).error(),
            ErrorCode::DeviceUnavailable);
  EXPECT_EQ(times_of(SimCall::Initialize), (std::vector<base::Instant>{0_s, 100_ms}));

  sim->set_in_use(u"mic", false);
  // One Initialize fails, so the second try succeeds and the caller sees no error.
  sim->inject(SimFault::fail(SimCall::Initialize, ca::kDeviceInUse).only(1));
  auto stream = driven([&] { return devices.open_capture("mic"); }, 2);
  ASSERT_TRUE(stream.has_value());
  release(*stream);
}

TEST_F(CaptureTest, APlaybackEndpointGivesALoopbackThatRunsAtOnceAndNeverStalls) {
  auto stream = devices.open_capture("spk").value();
  // A microphone's run would have failed after little more than 2 s of this; here the single
  // GetDevice shows that no reopen took place.
  run_for(10_s);
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
  EXPECT_EQ(sim->count(SimCall::GetDevice), 1u);
  EXPECT_EQ(sim->inits().front().stream_flags, 0x88060000u);

  sim->queue_packets(u"spk", {frames_of(10_s + 50_ms, {0.4f, 0.0f}, 480)});
  run_until(10_s + 100_ms);
  EXPECT_EQ(stream->available(), 480u);
  release(stream);
}

TEST_F(CaptureTest, AMicrophoneSilentForMoreThanTwoSecondsFailsItsRun) {
  auto stream = devices.open_capture("mic").value();
  const auto init = sim->inits().front();
  EXPECT_EQ(init.stream_flags, 0x88040000u);
  // The unit is 100 ns: 500000 is 50 ms, or 2400 frames at 48 kHz. The byte rate below is 48000 x
  // 2 channels x 4 bytes = 384000.
  EXPECT_EQ(init.buffer_duration, 500000);
  EXPECT_EQ(init.format, stream_format(2));
  EXPECT_EQ(init.format.avg_bytes_per_sec, 384000u);
  // A wait that ends at exactly 2 s is not yet over the limit. The next one ends at 2.1 s and
  // fails the run, and the 250 ms back-off puts the reopen at 2.35 s.
  run_until(2_s + 200_ms);
  EXPECT_EQ(stream->status().code, core::kStreamRecovering);
  // The 100 ms wait that saw more than 2 s without data failed the run; 250 ms later, a reopen.
  run_until(2_s + 400_ms);
  EXPECT_EQ(times_of(SimCall::GetDevice), (std::vector<base::Instant>{0_s, 2_s + 350_ms}));
  release(stream);
}

}  // namespace
}  // namespace quorel::audio::testing
