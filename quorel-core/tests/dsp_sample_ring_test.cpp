#include "quorel/core/audio/sample_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quorel::core {
namespace {

std::vector<float> ramp(std::size_t n, float first = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(SampleRing, CountsAndOverflow) {
  struct Step {
    int push = 0;  // samples offered
    int read = 0;  // room given to read
    std::uint64_t pushed, got, available, overflow;
  };
  struct Case {
    std::size_t capacity;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // A ring of capacity 0 holds one sample.
      {0, {{1, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 1}, {0, 4, 0, 1, 0, 1}}},
      // 10,000 into 9600: 9600 stored, 400 counted; one more is refused until a read.
      {kStreamRingSamples,
       {{10000, 0, 9600, 0, 9600, 400},
        {1, 0, 0, 0, 9600, 401},
        {0, 480, 0, 480, 9120, 401},
        {1, 0, 1, 0, 9121, 401}}},
      // Reading more than is there copies what is there.
      {16, {{5, 0, 5, 0, 5, 0}, {0, 100, 0, 5, 0, 0}, {0, 1, 0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = SampleRing::create(c.capacity);
    EXPECT_EQ(tx.capacity(), std::max<std::size_t>(c.capacity, 1));
    std::vector<float> out(20000);
    for (const auto& s : c.steps) {
      const auto in = ramp(static_cast<std::size_t>(s.push));
      EXPECT_EQ(tx.push(in), s.pushed);
      EXPECT_EQ(rx.read(std::span(out).first(static_cast<std::size_t>(s.read))), s.got);
      EXPECT_EQ(tx.available(), s.available);
      EXPECT_EQ(rx.available(), s.available);
      EXPECT_EQ(tx.free_space(), tx.capacity() - s.available);
      EXPECT_EQ(rx.overflow(), s.overflow);
    }
  }
}

TEST(SampleRing, KeepsOrderAcrossTheWrap) {
  auto [tx, rx] = SampleRing::create(7);
  std::vector<float> out(7);
  float next_in = 0.0f;
  float next_out = 0.0f;
  // Pushes and reads of sizes that never line up with the capacity walk the seam around.
  for (int round = 0; round < 50; ++round) {
    const auto in = ramp(static_cast<std::size_t>(1 + round % 5), next_in);
    const auto stored = tx.push(in);
    next_in += static_cast<float>(stored);
    const auto got = rx.read(std::span(out).first(static_cast<std::size_t>(1 + round % 3)));
    for (std::uint64_t i = 0; i < got; ++i) EXPECT_EQ(out[i], next_out++);
  }
  EXPECT_GT(next_out, 7.0f * 10);
}

}  // namespace
}  // namespace quorel::core
