// The engine's per-frame audio work, each figure the cost of one 10 ms frame.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "quorel/core/audio/jitter_buffer.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/core/audio/samples.hpp"
#include "quorel/core/echo/echo_envelope.hpp"
#include "quorel/core/echo/self_echo.hpp"
#include "quorel/core/pipeline/downlink.hpp"

namespace quorel::core {
namespace {

// Times single steps of the audio path on synthetic input, from rate conversion through echo
// search and jitter buffer to the final mix. The generator here draws Gaussian samples with
// standard deviation `level` from a fixed seed, so equal arguments give the same signal. Input is
// prepared ahead of the timed loops, and the two benchmarks that drain a queue refill it with the
// clock paused.
std::vector<float> noise(std::size_t n, float level, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, level);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

void BM_Downsampler(benchmark::State& state) {
  Downsampler down;
  const auto in = noise(kFrameSamples, 0.1f);
  std::array<float, 160> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(down.process(in, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Downsampler);

void BM_Resampler(benchmark::State& state) {
  Resampler up;
  // Half a frame goes in for a whole frame out, so the step timed here doubles the sample count.
  const auto in = noise(kFrameSamples / 2, 0.1f);
  std::array<float, kFrameSamples> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(up.process(in, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Resampler);

// A loud captured frame while the outbound plays loudly, with no echo to lock on: the full search
// of 461 lags runs every frame.
void BM_SelfEchoSearch(benchmark::State& state) {
  EchoEnvelope played;
  for (std::size_t i = 0; i < EchoEnvelope::kPoints; ++i) {
    // The level climbs from 0.05 to 0.089 over 40 frames, then starts again; a seed per frame
    // keeps the noise from repeating.
    played.record(noise(kFrameSamples, 0.05f + 0.001f * static_cast<float>(i % 40), static_cast<unsigned>(i)));
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> level(0.01f, 0.2f);
  std::uniform_real_distribution<float> ratio(0.3f, 1.5f);
  std::vector<EnvelopePoint> captured(1024);
  for (auto& p : captured) p = {level(rng), ratio(rng)};
  SelfEcho guard;
  // Runs kCaptured calls before timing, so the first timed call has history behind it. The index
  // does not wrap here, so kCaptured must stay within the 1024 points.
  for (std::size_t i = 0; i < SelfEcho::kCaptured; ++i) guard.detect(captured[i].rms, captured[i].ratio, played);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = captured[i++ % captured.size()];
    benchmark::DoNotOptimize(guard.detect(p.rms, p.ratio, played));
  }
  // Reports the state after the last call: 0 means the guard ended the run without a lock.
  state.counters["locked"] = guard.locked();
}
BENCHMARK(BM_SelfEchoSearch);

void BM_JitterBufferRead(benchmark::State& state) {
  JitterBuffer jb(JitterConfig::standard());
  const auto speech = noise(48'000, 0.1f);
  std::array<float, kFrameSamples> out{};
  for (auto _ : state) {
    // Reads drain the buffer, so it is topped up once less than a frame is left. A refill hands
    // over 29 x 48'000 = 1,392,000 samples, which keeps the pauses rare.
    if (jb.buffered() < kFrameSamples) {
      state.PauseTiming();
      for (int s = 0; s < 29; ++s) jb.write(speech, true);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(jb.read(out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_JitterBufferRead);

// The mix while the translation plays beside a crossfade of the captured sound.
void BM_DownlinkStep(benchmark::State& state) {
  Downlink d(DownlinkConfig::standard(), false);
  std::vector<std::int16_t> block(24'000);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
  }
  const auto captured = noise(kFrameSamples, 0.1f);
  std::array<float, kFrameSamples> out{};
  d.set_route(OutputRoute::Translation);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    if (d.jitter().buffered() < kFrameSamples) {
      state.PauseTiming();
      for (int s = 0; s < 29; ++s) d.push(block);
      state.ResumeTiming();
    }
    d.set_captured_frame(captured);
    benchmark::DoNotOptimize(d.step(out));
    benchmark::ClobberMemory();
    // Switches the route every 100 frames so that crossfades keep coming: frame 100 selects
    // Original, frame 200 Translation, frame 300 Original again.
    if (++frames % 100 == 0) d.set_route(frames % 200 == 0 ? OutputRoute::Translation : OutputRoute::Original);
  }
}
BENCHMARK(BM_DownlinkStep);

}  // namespace
}  // namespace quorel::core

BENCHMARK_MAIN();
