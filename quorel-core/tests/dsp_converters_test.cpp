#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "quorel/core/audio/drift_corrector.hpp"
#include "quorel/core/audio/lowpass.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/core/audio/samples.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

std::vector<float> tone(double freq, double rate, std::size_t n, double phase = 0.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * freq * i / rate + phase));
  }
  return v;
}

// Amplitude of the component at `freq` over a window that holds whole periods of it.
double amplitude_at(std::span<const float> x, double freq, double rate) {
  double re = 0.0;
  double im = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * freq * i / rate;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

double power(std::span<const float> x) {
  double sum = 0.0;
  for (const float v : x) sum += static_cast<double>(v) * v;
  return sum / static_cast<double>(x.size());
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(SampleCounts, DurationsAtTheRate) {
  struct Case {
    base::Duration d;
    std::uint64_t at48k;
    std::uint64_t at24k;
  };
  const Case cases[] = {
      {1_s, 48'000, 24'000},
      {10_ms, 480, 240},
      {30_s, 1'440'000, 720'000},
      {3600_s, 172'800'000, 86'400'000},
      {20'833_ns, 0, 0},  // 0.99998 of a sample: the integer part
      {20'834_ns, 1, 0},
      {base::Duration::max(), UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(samples_at_48k(c.d), c.at48k) << c.d.as_nanos();
    EXPECT_EQ(samples_at_24k(c.d), c.at24k) << c.d.as_nanos();
  }
}

TEST(Lowpass, SymmetricUnitSumAndKnownBessel) {
  EXPECT_DOUBLE_EQ(bessel_i0(0.0), 1.0);
  EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-15);
  EXPECT_NEAR(bessel_i0(8.0), 427.56411572180474, 1e-10);
  for (const auto& [taps, cutoff] : {std::pair{96u, 11.0 / 48}, {120u, 7.0 / 48}, {1u, 0.25}}) {
    const auto h = design_lowpass(taps, cutoff);
    ASSERT_EQ(h.size(), taps);
    EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-12);
    for (std::size_t j = 0; j < taps; ++j) EXPECT_NEAR(h[j], h[taps - 1 - j], 1e-15);
  }
  EXPECT_EQ(design_lowpass(1, 0.25), std::vector<double>{1.0});
}

TEST(Resampler, OutputCounts) {
  struct Case {
    std::size_t inputs, room, written;
  };
  const Case cases[] = {{256, 512, 512}, {256, 511, 510}, {0, 512, 0}, {3, 1, 0}, {3, 100, 6}};
  for (const auto& c : cases) {
    Resampler r;
    std::vector<float> in(c.inputs, 0.25f);
    std::vector<float> out(c.room);
    EXPECT_EQ(r.process(in, out), c.written) << c.inputs << " into " << c.room;
  }
}

TEST(Resampler, ImpulseResponseIsTheFilterFromAZeroHistory) {
  const auto h = design_lowpass(96, 11.0 / 48);
  Resampler r;
  std::vector<float> in(48, 0.0f);
  in[0] = 1.0f;
  std::vector<float> out(96);
  ASSERT_EQ(r.process(in, out), 96u);
  for (std::size_t k = 0; k < 96; ++k) EXPECT_EQ(out[k], static_cast<float>(2.0 * h[k])) << k;

  // After a reset the history is zeros again.
  r.reset();
  std::vector<float> again(96);
  r.process(in, again);
  EXPECT_EQ(again, out);
}

TEST(Resampler, UnitDcGainAndImagesFarDown) {
  {
    Resampler r;
    std::vector<float> in(256, 0.5f);
    std::vector<float> out(512);
    r.process(in, out);
    for (std::size_t i = 96; i < out.size(); ++i) EXPECT_NEAR(out[i], 0.5f, 1e-6f);
  }
  // A tone at f (24 kHz) plays at f (48 kHz) with its image at 24 kHz - f.
  for (const double f : {100.0, 1000.0, 5000.0, 10000.0, 11000.0, 11500.0}) {
    Resampler r;
    const auto in = tone(f, 24000, 4800);
    std::vector<float> out(9600);
    ASSERT_EQ(r.process(in, out), 9600u);
    const std::span<const float> steady = std::span<const float>(out).last(4800);  // 100 ms
    const double wanted = amplitude_at(steady, f, 48000);
    const double image = amplitude_at(steady, 24000 - f, 48000);
    EXPECT_LE(db(image / wanted), -70.0) << f << " Hz";
    if (f <= 8000) {
      EXPECT_NEAR(db(wanted / 0.5), 0.0, 0.1) << f << " Hz";
    }
  }
}

TEST(Downsampler, OutputCountsKeepThePhase) {
  Downsampler d;
  std::vector<float> out(200);
  const std::vector<float> two(2, 0.1f);
  EXPECT_EQ(d.process(two, out), 0u);
  EXPECT_EQ(d.process(two, out), 1u);  // the third input
  EXPECT_EQ(d.process(two, out), 1u);  // the sixth
  Downsampler e;
  const std::vector<float> frame(kFrameSamples, 0.1f);
  EXPECT_EQ(e.process(frame, out), 160u);
  EXPECT_EQ(e.process(frame, std::span(out).first(100)), 100u);  // the rest is lost
  EXPECT_EQ(e.process(frame, out), 160u);
}

TEST(Downsampler, FlatTo6kHzAndFarDownFrom8kHz) {
  {
    Downsampler d;
    const std::vector<float> in(960, 0.5f);
    std::vector<float> out(320);
    d.process(in, out);
    for (std::size_t i = 40; i < out.size(); ++i) EXPECT_NEAR(out[i], 0.5f, 1e-6f);
  }
  struct Case {
    double freq;
    double min_db, max_db;
  };
  const Case cases[] = {
      {100, -0.01, 0.01},  {1000, -0.01, 0.01}, {4000, -0.01, 0.01}, {6000, -0.01, 0.01},
      {8000, -999, -70},   {8010, -999, -70},   {9000, -999, -70},   {12000, -999, -70},
      {16000, -999, -70},  {20000, -999, -70},  {23990, -999, -70},
  };
  for (const auto& c : cases) {
    // A sine and a cosine: their summed power does not depend on where the output samples fall
    // on the wave (a tone at the output's Nyquist frequency would otherwise vanish or not).
    double in_power = 0.0;
    double out_power = 0.0;
    for (const double phase : {0.0, std::numbers::pi / 2}) {
      Downsampler d;
      const auto in = tone(c.freq, 48000, 9600, phase);
      std::vector<float> out(3200);
      ASSERT_EQ(d.process(in, out), 3200u);
      // The last 100 ms hold whole periods of every test tone at both rates.
      in_power += power(std::span<const float>(in).last(4800));
      out_power += power(std::span<const float>(out).last(1600));
    }
    const double gain_db = 10.0 * std::log10(out_power / in_power);
    EXPECT_GE(gain_db, c.min_db) << c.freq << " Hz";
    EXPECT_LE(gain_db, c.max_db) << c.freq << " Hz";
  }
}

TEST(Downmix, WholeFramesAveraged) {
  struct Case {
    std::vector<float> in;
    std::size_t channels;
    std::size_t room;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{1, 3, 5, 7, 9}, 2, 8, {2, 6}},  // 5 stereo samples: the partial frame is ignored
      {{1, 2, 3}, 1, 2, {1, 2}},
      {{1, 2, 3}, 0, 8, {}},
      {{3, 6, 9, 0, 0, 3}, 3, 8, {6, 1}},
      {{1, 1, 2, 2}, 2, 1, {1}},
  };
  for (const auto& c : cases) {
    std::vector<float> out(c.room, -1.0f);
    const auto n = downmix_to_mono(c.in, c.channels, out);
    out.resize(n);
    EXPECT_EQ(out, c.out);
  }
}

TEST(DriftCorrector, StretchesOrShrinksOnlyBeyondItsBand) {
  struct Case {
    std::uint64_t queued;
    float level;  // the frame's sample values
    std::size_t length;
    float estimate_after;
  };
  const Case cases[] = {
      {1440, 0.001f, 480, 1440},  // steady at the target
      {2000, 0.001f, 479, 1999},  // quiet, 560 too many: shrink
      {1800, 0.5f, 480, 1800},    // loud, 360 within 720
      {2200, 0.5f, 479, 2199},    // loud, 760 beyond 720
      {800, 0.001f, 481, 801},    // quiet, 640 too few: stretch
      {1600, NAN, 480, 1600},     // a not-a-number counts as sound
  };
  for (const auto& c : cases) {
    DriftCorrector drift;
    std::array<float, kFrameSamples> frame;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      frame[i] = std::isnan(c.level) ? (i == 7 ? NAN : 0.0f) : c.level * (1.0f + i / 480.0f);
    }
    std::array<float, kDriftFrameSamples> out{};
    ASSERT_EQ(drift.read_frame(frame, c.queued, out), c.length) << c.queued;
    EXPECT_EQ(drift.estimate(), c.estimate_after);
    EXPECT_EQ(out[0], frame[0]);
    if (!std::isnan(c.level)) {
      EXPECT_EQ(out[c.length - 1], frame[479]);
    }
    if (c.length == 480 && !std::isnan(c.level)) {
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin()));
    }
  }
}

TEST(DriftCorrector, SmoothsTheQueueLevel) {
  DriftCorrector drift;
  std::array<float, kFrameSamples> frame{};
  std::array<float, kDriftFrameSamples> out{};
  drift.read_frame(frame, 1440, out);
  // One reading 500 samples off moves the estimate by 2 % of it: still within the quiet band.
  EXPECT_EQ(drift.read_frame(frame, 1940, out), 480u);
  EXPECT_FLOAT_EQ(drift.estimate(), 1450.0f);
}

TEST(DriftCorrector, InterpolatesLinearly) {
  DriftCorrector drift;
  std::array<float, kFrameSamples> frame;
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>(i);
  std::array<float, kDriftFrameSamples> out{};
  ASSERT_EQ(drift.read_frame(frame, 0, out), 481u);
  // A ramp stays a ramp: output i sits at input 479 i / 480.
  for (std::size_t i = 0; i < 481; ++i) EXPECT_NEAR(out[i], 479.0 * i / 480.0, 1e-3) << i;
}

}  // namespace
}  // namespace quorel::core
