/*
 * Drives the render fill step by step with scripted padding, a sample ring and a virtual clock.
 * Each fill takes samples from the ring, writes frames to the simulated endpoint and updates the
 * shared drop counter. The `played` flag carries over between fills and decides whether silence
 * counts as lost.
 */
#include "audio_world.hpp"
#include "quorel/audio/render.hpp"

namespace quorel::audio::testing {
namespace {

// One fill at a time against an endpoint whose padding the test scripts.
class RenderFillTest : public AudioWorld {
 protected:
  RenderFillTest() {
    sim->add_endpoint(SimEndpoint::render(u"spk"));
    auto opened = open_audio_client(*ctx, "spk", Direction::Render, kRenderBuffer).value();
    run.render = opened.client->get_render_client().value();
    run.mono.assign(opened.buffer_frames, 0.0f);
    run.interleaved.assign(opened.buffer_frames * opened.channels, 0.0f);
    // Moved last, because the lines above still read the client and the buffer sizes from
    // `opened`.
    run.opened = std::move(opened);
    auto [p, c] = core::SampleRing::create(core::kStreamRingSamples);
    producer = std::move(p);
    consumer = std::move(c);
  }

  // Answers the frames written by one fill. A fill that writes nothing adds no entry, so the count
  // is compared first; otherwise `back()` would report an older write.
  std::uint32_t fill(std::uint32_t padding) {
    sim->script_padding(u"spk", {padding});
    const std::size_t before = sim->writes(u"spk").size();
    EXPECT_TRUE(fill_render_buffer(run, consumer, shared, played, *clock).has_value());
    const auto writes = sim->writes(u"spk");
    return writes.size() == before ? 0 : writes.back().frames;
  }
  void push(std::size_t n, float v) {
    const std::vector<float> samples(n, v);
    producer.push(samples);
  }
  std::uint64_t dropped() const { return shared.dropped.load(); }

  RenderRun run;
  core::SampleRing::Producer producer;
  core::SampleRing::Consumer consumer;
  StreamShared shared;
  bool played = false;
};

TEST_F(RenderFillTest, BeforeAnyAudioTheDeviceIsKeptAt480FramesAndNothingCounts) {
  EXPECT_EQ(run.opened.buffer_frames, 1920u);
  EXPECT_EQ(fill(0), 480u);
  clock->advance(50_ms);
  EXPECT_EQ(fill(0), 480u);
  // Silence only tops the queue up to 480 frames: 480 - 200 = 280.
  EXPECT_EQ(fill(200), 280u);
  EXPECT_EQ(fill(480), 0u);
  EXPECT_EQ(dropped(), 0u);
  EXPECT_FALSE(played);
  EXPECT_EQ(shared.device_queued.load(), 480u);
}

TEST_F(RenderFillTest, EachMonoSampleGoesToEveryChannel) {
  push(3, 0.0f);
  std::vector<float> ramp = {0.25f, 0.5f, 0.75f};
  producer.push(ramp);
  EXPECT_EQ(fill(0), 480u);
  const auto out = sim->rendered(u"spk");
  ASSERT_EQ(out.size(), 960u);
  // Three zeros come first, so 0.25 is frame 3, at indices 6 and 7 of the two-channel output.
  EXPECT_EQ(out[6], 0.25f);
  EXPECT_EQ(out[7], 0.25f);
  EXPECT_EQ(out[10], 0.75f);
  EXPECT_EQ(out[11], 0.75f);
  EXPECT_TRUE(played);
  // 480 frames less the 6 pushed samples.
  EXPECT_EQ(dropped(), 474u);  // the silence after the first samples counts
}

TEST_F(RenderFillTest, AfterAudioFlowedSilencePaddingCountsAsLost) {
  push(1920, 0.1f);
  EXPECT_EQ(fill(0), 1920u);
  EXPECT_EQ(dropped(), 0u);
  EXPECT_EQ(fill(100), 380u);  // an empty ring and 100 frames queued
  EXPECT_EQ(dropped(), 380u);
  EXPECT_EQ(fill(1900), 0u);  // more than 10 ms queued: nothing padded
  EXPECT_EQ(dropped(), 380u);
}

TEST_F(RenderFillTest, ADeviceRunDryLongerThanItsQueueCountsTheGap) {
  // At 48 frames per ms the 480 queued frames last 10 ms. After 50 ms the device was dry for 40
  // ms, or 1920 frames; after 20 ms for 10 ms, or 480. The 5 ms gap after 15 ms is expected to
  // count nothing.
  const struct {
    base::Duration after;
    std::uint64_t underrun;
  } cases[] = {{50_ms, 1920}, {15_ms, 0}, {20_ms, 480}};
  for (const auto& c : cases) {
    played = true;
    EXPECT_EQ(fill(0), 480u);  // leaves 10 ms queued
    const std::uint64_t before = dropped();
    clock->advance(c.after);
    EXPECT_EQ(fill(0), 480u);
    // The extra 480 is the silence this fill itself writes, lost because `played` is set.
    EXPECT_EQ(dropped() - before, c.underrun + 480) << c.after.as_millis();
  }
}

TEST_F(RenderFillTest, FailingDeviceCallsComeBackAsTheirCodes) {
  sim->inject(SimFault::fail(SimCall::GetCurrentPadding, ca::kDeviceInvalidated).only(1));
  EXPECT_EQ(fill_render_buffer(run, consumer, shared, played, *clock).error(),
            ErrorCode::DeviceLost);
  sim->inject(SimFault::fail(SimCall::RenderReleaseBuffer, ca::kNotFound).only(1));
  EXPECT_EQ(fill_render_buffer(run, consumer, shared, played, *clock).error(),
            ErrorCode::DeviceNotFound);
}

}  // namespace
}  // namespace quorel::audio::testing
