/*
 * Runs playback streams against the simulated platform in virtual time. Audio written by a test
 * goes into the stream's ring, and the stream's thread moves it to the device on each device
 * event, filling up with silence when the ring is dry. The tests follow that path through
 * `queued`, `lost`, the status code and the simulator's record of calls. The later ones check
 * which endpoints an open tries when the requested one is in use.
 */
#include "quorel/audio/render.hpp"

#include "../audio_world.hpp"
#include "quorel/base/text.hpp"

namespace quorel::audio::testing {
namespace {

class RenderTest : public AudioWorld {
 protected:
  RenderTest() { sim->add_endpoint(SimEndpoint::render(u"spk")); }

  void cable_end(std::u16string id, std::optional<std::uint16_t> channels) {
    SimEndpoint e = SimEndpoint::render(std::move(id)).matching(u"VBAudioVACWDM");
    e.device_channels = channels;
    sim->add_endpoint(e);
  }
  // Lists the targets in the order of the Initialize attempts. Failed attempts are included, so an
  // endpoint that was tried twice appears twice.
  std::vector<std::string> initialized() const {
    std::vector<std::string> out;
    for (const auto& i : sim->inits()) out.push_back(i.target);
    return out;
  }
};

TEST_F(RenderTest, PlaysWhatIsWrittenAndKeepsTheDeviceFedWithSilence) {
  auto stream = devices.open_render("spk").value();
  run_for(30_ms);
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
  EXPECT_EQ(stream->status().lost, 0u);  // silence before any audio is no loss
  const auto writes = sim->writes(u"spk");
  ASSERT_EQ(writes.size(), 4u);  // the fill before the start, then one per 10 ms event
  for (const auto& w : writes) EXPECT_EQ(w.frames, 480u);

  const std::vector<float> speech(10000, 0.5f);
  // The ring takes 9600 of the 10000 samples, and write() reports that count. The capacity also
  // includes the device buffer of 1920 frames.
  EXPECT_EQ(stream->write(speech), 9600u);
  EXPECT_EQ(stream->queued().capacity, 9600u + 1920u);
  run_for(10_ms);
  EXPECT_EQ(stream->queued().queued, 9600u);  // 1920 went to the device, 7680 wait in the ring
  run_for(400_ms);
  EXPECT_GT(stream->status().lost, 0u);  // the ring ran dry after 200 ms
  release(stream);
}

TEST_F(RenderTest, UnderrunCountingGoesOnAcrossAReopen) {
  auto stream = devices.open_render("spk").value();
  // Audio has to be written first, since silence before any audio is not counted. 960 frames last
  // 20 ms, so most of the 100 ms is underrun.
  const std::vector<float> speech(960, 0.5f);
  stream->write(speech);
  run_for(100_ms);
  const std::uint64_t before = stream->status().lost;
  EXPECT_GT(before, 0u);

  sim->invalidate_clients(u"spk");
  run_for(300_ms);  // the next fill fails, 250 ms back-off, reopened
  EXPECT_EQ(sim->count(SimCall::GetDevice), 2u);
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
  // Nothing was written after the reopen: the stream remembers that audio has begun, and the
  // earlier count is kept.
  EXPECT_GT(stream->status().lost, before);  // the new run's silence counts too
  release(stream);
}

// The same platform code reported by an open would give DeviceNotFound. A run that fails after
// opening reports DeviceLost instead.
TEST_F(RenderTest, AFailedRunRestartsWithDeviceLostWhateverTheFillSaid) {
  auto stream = devices.open_render("spk").value();
  sim->inject(SimFault::fail(SimCall::GetCurrentPadding, ca::kNotFound));
  // Values below kStreamStarting are error codes, so this drives the clock until the stream shows
  // one instead of a stream state.
  ASSERT_TRUE(drive_until([&] { return stream->status().code < core::kStreamStarting; }));
  EXPECT_EQ(stream->status().code, core::to_byte(ErrorCode::DeviceLost));
  release(stream);
}

TEST_F(RenderTest, NoEventForMoreThanTwoSecondsFailsTheRun) {
  // With a period of zero the simulated device raises no events, so the thread's waits run out.
  sim->set_render_period(u"spk", base::Duration::zero());
  auto stream = devices.open_render("spk").value();
  run_until(2_s);
  EXPECT_EQ(stream->status().code, core::kStreamRunning);
  run_until(2_s + 400_ms);
  EXPECT_EQ(times_of(SimCall::GetDevice), (std::vector<base::Instant>{0_s, 2_s + 350_ms}));
  // 400000 units of 100 ns are 40 ms, or 1920 frames at 48 kHz.
  EXPECT_EQ(sim->inits().front().buffer_duration, 400000);
  release(stream);
}

// The requested end gets both of its tries before any other end. Then "cable-2" goes before
// "cable-8" for having fewer channels, and "spk" is left out because it does not belong to the
// cable.
TEST_F(RenderTest, ACableEndInUseGivesWayToTheOtherEndsFewestChannelsFirst) {
  cable_end(u"cable-chosen", 2);
  cable_end(u"cable-8", 8);
  cable_end(u"cable-2", 2);
  sim->set_in_use(u"cable-chosen", true);
  sim->set_in_use(u"cable-2", true);
  // The starter and the thread sleeping before each second try wait on the clock.
  auto stream = driven([&] { return devices.open_render("cable-chosen"); }, 2);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(initialized(), (std::vector<std::string>{"cable-chosen", "cable-chosen", "cable-2",
                                                     "cable-2", "cable-8"}));
  EXPECT_EQ(LogCapture::get().messages(),
            std::vector<std::string>{"virtual cable: playing into another end of the same cable"});
  release(*stream);

  sim->set_in_use(u"cable-8", true);
  EXPECT_EQ(driven([&] { return devices.open_render("cable-chosen"); }, 2).error(),
            ErrorCode::DeviceUnavailable);
  EXPECT_EQ(LogCapture::get().messages(),
            std::vector<std::string>{"virtual cable: playback end in use and no other end of the "
                                     "cable could be opened"});
}

// Two tries for each of the two endpoints make four Initialize calls. Opening "spk" must not fall
// over to the cable, nor the cable to "spk".
TEST_F(RenderTest, AnEndInUseThatIsNotACableOrTheOnlyCableEndTriesNothingElse) {
  cable_end(u"cable-only", 2);
  for (const char16_t* id : {u"spk", u"cable-only"}) {
    sim->set_in_use(id, true);
    EXPECT_EQ(driven([&] { return devices.open_render(base::utf16_to_utf8_lossy(id)); }, 2).error(),
              ErrorCode::DeviceUnavailable);
  }
  EXPECT_EQ(sim->inits().size(), 4u);
  EXPECT_TRUE(LogCapture::get().messages().empty());
  sim->add_endpoint(SimEndpoint::capture(u"mic"));
  // A capture endpoint cannot be played into; the open refuses it with Internal and not with a
  // device error.
  EXPECT_EQ(devices.open_render("mic").error(), ErrorCode::Internal);
}

}  // namespace
}  // namespace quorel::audio::testing
