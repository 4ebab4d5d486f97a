#pragma once
// The levels of what the uplink sent, per captured 10 ms frame, until the envelope trace takes
// them. A fixed array of 256 points; engine thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorel::core {

struct SentPoint {
  std::uint64_t frame = 0;  // sample position / 160
  float peak = 0.0f;        // largest magnitude / 32768
};

class SentLevels {
 public:
  static constexpr std::size_t kMaxPoints = 256;
  static constexpr std::uint64_t kFrame16k = 160;

  // The valid samples of a sent chunk, the first at `start`: one point per captured frame they
  // touch. A point of the last point's frame merges into it; beyond 256 points new ones are lost.
  void record(std::span<const std::int16_t> samples, std::uint64_t start);
  std::span<const SentPoint> points() const { return {points_.data(), count_}; }
  void clear() { count_ = 0; }

 private:
  std::array<SentPoint, kMaxPoints> points_{};
  std::size_t count_ = 0;
};

}  // namespace quorel::core
