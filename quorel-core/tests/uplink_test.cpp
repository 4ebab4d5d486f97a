// The uplink in virtual time: scripted ticks over a fake capture and render stream, a real
// session machine on the fake connector, and the direction's downlink and trace.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "quorel/core/engine/engine.hpp"
#include "quorel/core/pipeline/uplink.hpp"
#include "quorel/testing/fake_audio.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/fake_live.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;
using base::Instant;
using testing::FakeStreamState;

// A 10 ms frame of a 440 Hz tone.
std::vector<float> tone(float amplitude, std::size_t frames = 1) {
  std::vector<float> v(frames * kFrameSamples);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                   static_cast<double>(i) / 48'000.0));
  }
  return v;
}
base::Duration ms(int n) { return base::Duration::from_millis(static_cast<std::uint64_t>(n)); }
std::vector<float> silence(std::size_t frames) { return std::vector<float>(frames * kFrameSamples); }

// A direction block driven the way the engine drives it: the rig is the uplink's host.
struct Rig final : UplinkHost {
  explicit Rig(Direction d = Direction::Outbound) : block(d, default_engine_timings()) {
    capture_state = std::make_shared<FakeStreamState>();
    block.streams.capture = std::make_unique<testing::FakeCaptureStream>(capture_state);
    render_state = std::make_shared<FakeStreamState>();
    block.streams.render = std::make_unique<testing::FakeRenderStream>(render_state);
    block.wanted = true;
  }

  void pump_machine(Direction) override {
    block.machine->pump();
    block.usage.sent_audio += (100_ms).saturating_mul(block.machine->take_silence_chunks_sent());
    drain();
  }
  void tell_speech_started(Direction, Instant at) override {
    if (!block.machine) return;
    block.told_speaking = true;
    block.uplink.latency_speech_started(at, block.wanted);
    block.machine->feed(MachineInput::SpeechStarted{});
  }
  MicClosing mic_closing(Direction) const override { return MicClosing::Never; }
  void drain() {
    while (auto o = block.machine->pop_output()) outputs.push_back(std::move(*o));
  }

  // A machine on the fake connector, switched on; it waits for speech.
  void with_machine() {
    block.machine = std::make_unique<SessionMachine>(
        SessionRequest{"fr", std::nullopt},
        SessionServices{connector, clock, std::make_shared<OverlapToken>()}, SessionTimings{});
    block.machine->feed(MachineInput::Enable{});
    drain();
  }
  // The machine connects (its send state holds) without the uplink hearing speech.
  void connecting() {
    with_machine();
    block.machine->feed(MachineInput::SpeechStarted{});
    block.machine->feed(MachineInput::SpeechEnded{});
    drain();
    ASSERT_EQ(block.machine->send_target().mode, SendMode::Hold);
  }
  // The machine streams to a ready session.
  void live() {
    connecting();
    connector->last().ready();
    block.machine->pump();
    drain();
    ASSERT_EQ(block.machine->send_target().mode, SendMode::Send);
  }

  void tick(Instant t) {
    clock->set(t);
    render_state->play(render_state->ring_capacity);  // the device keeps up
    block.uplink.step(block, other, events, *this, t);
  }
  void capture_push(const std::vector<float>& samples) { capture_state->push(samples); }
  // Speech the detector keeps hearing: loud frames with a silent one now and then, so the noise
  // floor stays low.
  void speak(std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) capture_push(++spoken % 10 == 0 ? silence(1) : tone(0.3f));
  }
  std::size_t waiting() const { return block.streams.capture->available(); }
  std::size_t played() const {
    std::lock_guard lock(render_state->mutex);
    return render_state->written.size();
  }
  template <class K>
  std::vector<K> events_of() const {
    std::vector<K> out;
    for (const auto& e : events) {
      if (const K* k = e.get_if<K>()) out.push_back(*k);
    }
    return out;
  }
  const Uplink& uplink() const { return block.uplink; }

  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<testing::FakeLiveConnector> connector =
      std::make_shared<testing::FakeLiveConnector>();
  DirectionBlock block;
  std::vector<MachineOutput> outputs;
  EchoEnvelope other;
  std::deque<EngineEvent> events;
  std::shared_ptr<FakeStreamState> capture_state;
  std::shared_ptr<FakeStreamState> render_state;
  std::size_t spoken = 0;
};

TEST(Uplink, ReadsAtMostTwentyFramesATick) {
  Rig r;
  r.capture_push(silence(25));
  r.tick(1_s);
  EXPECT_EQ(r.waiting(), 5 * kFrameSamples);
  EXPECT_EQ(r.uplink().position(), 20u * 160);
  r.tick(1_s + 10_ms);
  EXPECT_EQ(r.waiting(), 0u);
  EXPECT_EQ(r.uplink().position(), 25u * 160);
  EXPECT_EQ(r.uplink().clock().processed_until, 1_s + 10_ms);
}

TEST(Uplink, CaptureStallAdvancesInPairsThenFeedsSilentFrames) {
  Rig r;
  r.capture_push(silence(1));
  const Instant t0 = 1_s;
  r.tick(t0);
  const std::uint64_t position = r.uplink().position();
  std::size_t played = r.played();

  // A short stall: every second tick makes two 10 ms steps without audio; playback goes on.
  for (int k = 1; k <= 30; ++k) {
    r.tick(t0 + ms(10 * k));
    const Instant expected = t0 + ms(10 * (k - k % 2));
    EXPECT_EQ(r.uplink().clock().processed_until, expected) << k;
    EXPECT_EQ(r.uplink().position(), position) << "no audio in a short gap";
    if (k % 2 == 0) {
      EXPECT_GE(r.played(), played + 2 * (kFrameSamples - 1)) << k;
      played = r.played();
    }
  }
  // From 0.5 s without frames, every tick pushes silent frames through the pipeline.
  for (int k = 31; k < 50; ++k) r.tick(t0 + ms(10 * k));
  EXPECT_EQ(r.uplink().position(), position) << "still short before 0.5 s";
  r.tick(t0 + 500_ms);
  EXPECT_EQ(r.uplink().position(), position + 2 * 160) << "the two steps of the even tick";
  r.tick(t0 + 510_ms);
  EXPECT_EQ(r.uplink().position(), position + 3 * 160);
  EXPECT_EQ(r.uplink().clock().processed_until, t0 + 510_ms);
}

TEST(Uplink, EngineHoldUpCatchesUpTwentyStepsEndingNow) {
  Rig r;
  r.block.streams.capture.reset();  // no stream: every gap is long
  r.tick(1_s);
  EXPECT_EQ(r.uplink().position(), 0u);
  r.tick(2_s);  // held up for a second
  EXPECT_EQ(r.uplink().position(), 20u * 160);
  EXPECT_EQ(r.uplink().clock().processed_until, 2_s);
  EXPECT_EQ(r.uplink().clock().catch_up_point, 2_s);
  r.tick(2_s + 10_ms);
  EXPECT_EQ(r.uplink().position(), 21u * 160);
}

TEST(Uplink, LateFramesAreSentWithoutCreditOrPlayback) {
  Rig r;
  r.connecting();
  // 4.6 s of speech queue up while the session connects.
  Instant t = 1_s;
  for (int k = 0; k < 23; ++k, t += 10_ms) {
    r.speak(20);
    r.tick(t);
  }
  ASSERT_GT(r.uplink().queue().size(), 40u);
  // The session is ready and the capture stalls for 300 ms: the gap steps send the backlog
  // as fast as the credit allows.
  r.connector->last().ready();
  for (int k = 0; k < 31; ++k, t += 10_ms) r.tick(t);
  ASSERT_FALSE(r.uplink().queue().empty());
  const std::uint64_t credit = r.uplink().credit();
  ASSERT_LT(credit, kChunkSamples);
  ASSERT_TRUE(r.uplink().clock().catch_up_point.has_value());

  // The stalled audio arrives at once: its frames were covered by the gap steps.
  r.speak(31);
  const std::size_t played = r.played();
  const std::uint64_t position = r.uplink().position();
  r.tick(t);
  EXPECT_EQ(r.uplink().position(), position + 20 * 160) << "the late frames are pushed";
  EXPECT_EQ(r.uplink().credit(), credit) << "and add no credit";
  EXPECT_EQ(r.played(), played) << "nor play a second time";
}

TEST(Uplink, ChunkPositionsRunOnAcrossAPrerollFlush) {
  Rig r;
  r.connecting();
  Instant t = 1_s;
  // Two seconds of silence fill the pre-roll while the session holds.
  for (int k = 0; k < 200; ++k, t += 10_ms) {
    r.capture_push(silence(1));
    r.tick(t);
  }
  EXPECT_EQ(r.uplink().preroll().length(), r.uplink().preroll().capacity());
  EXPECT_TRUE(r.uplink().queue().empty());
  // Speech: the detector answers at its second loud frame, which then follows the pre-roll.
  r.capture_push(tone(0.3f, 2));
  r.tick(t);
  ASSERT_TRUE(r.uplink().speaking());
  const std::uint64_t edge_start = r.uplink().position() - 160;
  const std::uint64_t first = edge_start - 12'800;
  ASSERT_EQ(r.uplink().queue().size(), 8u) << "12,960 samples: eight whole chunks";
  EXPECT_EQ(r.uplink().queue().front().start, first);
  EXPECT_EQ(r.uplink().chunker().start(), first + 8 * kChunkSamples);
  EXPECT_EQ(r.uplink().chunker().fill(), 12'960u - 8 * kChunkSamples);

  // Speech goes on: the next chunk starts exactly where the chunker's did.
  r.capture_push(tone(0.3f, 10));
  r.tick(t + 10_ms);
  EXPECT_EQ(r.uplink().queue().size(), 9u);
  EXPECT_EQ(r.uplink().chunker().start(), first + 9 * kChunkSamples);
}

TEST(Uplink, FiftyOneChunksWhileHeldDropTheOldest) {
  Rig r;
  r.connecting();
  Instant t = 1_s;
  r.speak(20);
  r.tick(t);
  const std::uint64_t first = r.uplink().queue().front().start;
  // Speech goes on until one chunk more than the 50 the queue holds was cut.
  while (r.uplink().queue().overflow() == 0) {
    ASSERT_LT(t, 20_s);
    t += 10_ms;
    r.speak(1);
    r.tick(t);
    if (r.uplink().queue().overflow() == 0) {
      EXPECT_TRUE(r.events_of<EngineEvent::ConnectionChanged>().empty());
    }
  }
  EXPECT_EQ(r.uplink().queue().size(), 50u);
  EXPECT_EQ(r.uplink().queue().overflow(), 1u);
  EXPECT_EQ(r.uplink().queue().front().start, first + kChunkSamples);
  EXPECT_EQ(r.block.status.dropped_outgoing, 1u);
  EXPECT_TRUE(r.block.slow_changed);
  const auto changed = r.events_of<EngineEvent::ConnectionChanged>();
  ASSERT_EQ(changed.size(), 1u) << "at the end of the same tick";
  EXPECT_EQ(changed[0].connection, weak(WeakCause::Network));
  EXPECT_EQ(r.block.status.connection, weak(WeakCause::Network));
}

TEST(Uplink, RefusedChunkIsOfferedAgain) {
  Rig r;
  r.live();
  testing::FakeLiveSession& session = r.connector->last();
  session.refuse_sends(SendRefusal::Full);
  Instant t = 1_s;
  r.speak(10);
  r.tick(t);
  ASSERT_FALSE(r.uplink().queue().empty());
  const std::uint64_t head = r.uplink().queue().front().start;
  const std::size_t attempts = session.send_attempts();
  EXPECT_EQ(r.block.status.send_errors, 1u) << "one refusal per frame with a chunk to send";

  for (int k = 1; k <= 3; ++k) {
    t += 10_ms;
    r.speak(1);
    r.tick(t);
    EXPECT_EQ(r.uplink().queue().front().start, head);
    EXPECT_EQ(r.block.status.send_errors, 1u + k);
  }
  EXPECT_EQ(session.send_attempts(), attempts + 3);

  session.refuse_sends(std::nullopt);
  t += 10_ms;
  r.speak(1);
  r.tick(t);
  ASSERT_FALSE(session.sent().empty());
  EXPECT_EQ(r.block.status.send_errors, 4u);
  EXPECT_TRUE(r.uplink().queue().empty() || r.uplink().queue().front().start > head);
  EXPECT_EQ(r.block.usage.sent_audio, (100_ms).saturating_mul(session.sent().size()));
}

TEST(Uplink, TrailingPeriodThenThePartialChunkIsPaddedAndTheGateCloses) {
  Rig r;
  r.connecting();
  Instant t = 1_s;
  for (int k = 0; k < 3; ++k, t += 10_ms) {
    r.speak(20);
    r.tick(t);
  }
  // Quiet: once the detector's hangover ran out, 200 trailing frames (the one that ended speech
  // included) still go out.
  while (r.uplink().speaking()) {
    r.capture_push(silence(1));
    r.tick(t);
    t += 10_ms;
  }
  EXPECT_EQ(r.uplink().trailing_left(), 199u);
  for (int k = 0; k < 198; ++k, t += 10_ms) {
    r.capture_push(silence(1));
    r.tick(t);
  }
  EXPECT_TRUE(r.uplink().segment_open());
  EXPECT_EQ(r.uplink().trailing_left(), 1u);
  const std::uint64_t end = r.uplink().position() + 160;  // after the last trailing frame
  r.capture_push(silence(1));
  r.tick(t);
  EXPECT_FALSE(r.uplink().segment_open()) << "the gate closed";
  EXPECT_EQ(r.uplink().chunker().fill(), 0u);
  const QueuedChunk& last = r.uplink().queue().at(r.uplink().queue().size() - 1);
  EXPECT_EQ(last.start + last.valid, end);
  EXPECT_LT(last.valid, kChunkSamples);
  for (std::size_t i = last.valid; i < kChunkSamples; ++i) ASSERT_EQ(last.samples[i], 0) << i;

  // Closed again: what comes now only fills the pre-roll.
  const std::size_t queued = r.uplink().queue().size();
  r.capture_push(silence(5));
  r.tick(t + 10_ms);
  EXPECT_EQ(r.uplink().queue().size(), queued);
  EXPECT_EQ(r.uplink().preroll().length(), 5u * 160);
}

TEST(Uplink, DiscardedSpeechGoesBackToThePreroll) {
  Rig r;  // no machine: everything is discarded
  Instant t = 1_s;
  r.speak(35);
  r.tick(t);
  r.speak(20);
  r.tick(t += 10_ms);
  EXPECT_TRUE(r.uplink().speaking());
  EXPECT_TRUE(r.uplink().queue().empty()) << "nothing is kept for a session that discards";
  while (r.uplink().speaking()) {
    r.capture_push(silence(1));
    r.tick(t += 10_ms);
  }
  // The frame that ended speech was still chunked, then the chunk went back to the pre-roll.
  EXPECT_EQ(r.uplink().chunker().fill(), 0u);
  EXPECT_FALSE(r.uplink().segment_open());
  EXPECT_EQ(r.uplink().trailing_left(), 0u);
  const std::uint64_t kept = r.uplink().preroll().length();
  EXPECT_GT(kept, 160u);
  EXPECT_LE(kept, kChunkSamples);
}

}  // namespace
}  // namespace quorel::core
