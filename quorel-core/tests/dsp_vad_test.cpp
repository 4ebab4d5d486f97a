#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "quorel/core/vad/energy_vad.hpp"
#include "quorel/core/vad/preroll.hpp"

namespace quorel::core {
namespace {

constexpr double kSkip = 1.0;  // not a level: the frame goes to skip_frame
constexpr double kNan = 2.0;   // a frame of not-a-number samples

struct LevelRun {
  double dbfs;
  int frames;
};
struct Answer {
  bool speech;
  int frames;
  bool operator==(const Answer&) const = default;
};

std::vector<Answer> run_vad(const std::vector<LevelRun>& input) {
  EnergyVad vad;
  std::vector<Answer> out;
  std::array<float, kFrameSamples> frame;
  for (const auto& run : input) {
    if (run.dbfs == kNan) {
      frame.fill(NAN);
    } else {
      const float a = run.dbfs <= -90 ? 0.0f : static_cast<float>(std::pow(10.0, run.dbfs / 20));
      for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? a : -a;  // rms = a
    }
    for (int i = 0; i < run.frames; ++i) {
      const bool speech = run.dbfs == kSkip ? vad.skip_frame() : vad.process(frame);
      if (!out.empty() && out.back().speech == speech) {
        ++out.back().frames;
      } else {
        out.push_back({speech, 1});
      }
    }
  }
  return out;
}

TEST(EnergyVad, FrameLevelsAndAnswers) {
  struct Case {
    const char* what;
    std::vector<LevelRun> input;
    std::vector<Answer> answers;
  };
  const Case cases[] = {
      {"one loud frame is not speech", {{-70, 1}, {-30, 1}, {-70, 5}}, {{false, 7}}},
      {"two in a row are", {{-70, 1}, {-30, 2}, {-70, 1}}, {{false, 2}, {true, 2}}},
      {"60 frames of hangover, then quiet", {{-90, 1}, {-30, 3}, {-90, 61}},
       {{false, 2}, {true, 62}, {false, 1}}},
      {"skipped frames run the hangover down too", {{-90, 1}, {-30, 2}, {kSkip, 61}},
       {{false, 2}, {true, 61}, {false, 1}}},
      {"a skip while quiet stays quiet", {{kSkip, 3}, {-30, 1}, {kSkip, 1}, {-30, 1}},
       {{false, 6}}},
      {"below -50 dBFS never passes", {{-90, 10}, {-55, 20}}, {{false, 30}}},
      {"a tone from the first frame is its own floor", {{-40, 200}}, {{false, 200}}},
      // Speech while the -70 frame is among the last 150 levels (frames 1..149), then 60 frames
      // of hangover once the floor has risen to the tone itself.
      {"a steady tone stops counting once the quiet frame leaves the window",
       {{-70, 1}, {-40, 300}}, {{false, 2}, {true, 208}, {false, 91}}},
      {"zeros and not-a-number frames are -90 dBFS", {{kNan, 3}, {-45, 2}},
       {{false, 4}, {true, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_vad(c.input), c.answers) << c.what;
}

TEST(EnergyVad, ResetAndOnsetDelay) {
  EnergyVad vad;
  EXPECT_EQ(vad.onset_delay(), base::Duration::from_millis(10));
  std::array<float, kFrameSamples> loud;
  loud.fill(0.1f);
  std::array<float, kFrameSamples> quiet{};
  vad.process(quiet);
  vad.process(loud);
  EXPECT_TRUE(vad.process(loud));
  vad.reset();
  EXPECT_FALSE(vad.speaking());
  EXPECT_FALSE(vad.skip_frame());
  // The floor starts over too: the loud frame is now the quietest seen.
  EXPECT_FALSE(vad.process(loud));
  EXPECT_FALSE(vad.process(loud));
}

TEST(Preroll, KeepsTheNewestAndFlushesThemInOrder) {
  Preroll preroll;
  ASSERT_EQ(preroll.capacity(), 12'800u);
  std::vector<std::int16_t> in(13'000);
  std::iota(in.begin(), in.end(), std::int16_t{0});
  preroll.push(std::span(in).first(6000));
  preroll.push(std::span(in).subspan(6000));
  EXPECT_EQ(preroll.length(), 12'800u);

  std::vector<std::int16_t> got;
  std::vector<std::pair<std::uint64_t, std::size_t>> runs;  // (first position, length)
  preroll.flush(20'000, [&](std::span<const std::int16_t> run, std::uint64_t first) {
    runs.emplace_back(first, run.size());
    got.insert(got.end(), run.begin(), run.end());
  });
  // The oldest 200 were overwritten; the rest comes in two runs across the wrap.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, 7200u);
  EXPECT_EQ(runs[1].first, 7200u + runs[0].second);
  EXPECT_EQ(runs[0].second + runs[1].second, 12'800u);
  EXPECT_EQ(got, std::vector<std::int16_t>(in.begin() + 200, in.end()));
  EXPECT_EQ(preroll.length(), 0u);

  int calls = 0;
  preroll.flush(5, [&](auto, auto) { ++calls; });
  EXPECT_EQ(calls, 0);  // an empty pre-roll hands nothing over

  preroll.push(std::span(in).first(10));
  preroll.flush(4, [&](auto run, std::uint64_t first) {
    EXPECT_EQ(first, 0u);  // never before the first sample
    EXPECT_EQ(run.size(), 10u);
  });
}

}  // namespace
}  // namespace quorel::core
