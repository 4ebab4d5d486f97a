#pragma once
// Finds the user's own translation, played by the outbound direction, coming back in the captured
// application sound: it searches the lag at which the captured envelope follows the played one,
// locks on a lag that stays put, then judges each loud captured frame against the played frames
// at that lag. Engine thread only; works on fixed arrays and never allocates.

#include <array>
#include <cstdint>

#include "quorel/core/echo/echo_envelope.hpp"

namespace quorel::core {

// The fit of one lag.
struct LagFit {
  enum Kind : std::uint32_t { kNoLogRatio = 0, kLogRatio = 1, kNoFit = 2 };
  std::uint64_t count = 0;  // captured frames at or above the threshold
  std::uint32_t kind = kNoFit;
  double log_ratio_mean = 0.0;
  double log_ratio_spread = 0.0;
  double residual = 1.0;  // 1 - the squared correlation of captured and played levels
  double gain = 0.0;      // captured level over played level where both are loud
};

class SelfEcho {
 public:
  static constexpr std::size_t kCaptured = 50;
  static constexpr std::size_t kCheckPoints = 20;
  static constexpr std::uint64_t kMaxLag = 460;  // half frames: 2.3 s
  static constexpr float kThreshold = 0.003f;
  static constexpr std::uint64_t kQuietPlaybackFrames = 280;

  // True when the captured frame with these measures is judged to be the outbound playback's echo.
  bool detect(float rms, float ratio, const EchoEnvelope& outbound);

  bool locked() const { return locked_; }
  std::uint64_t locked_lag() const { return locked_lag_; }
  bool has_candidate() const { return has_candidate_; }
  std::uint64_t candidate_lag() const { return candidate_lag_; }
  std::uint32_t stable_frames() const { return stable_frames_; }

 private:
  // Lags are fitted four at a time: neighbouring lags of one parity read neighbouring played
  // points, so the four fits share every load and run side by side in vector registers.
  static constexpr std::size_t kLanes = 2;
  // GCC's vector extension: one register of lanes (the build targets g++).
  typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
  // The played envelope newest first, as seen at whole (even) and half (odd) frame lags; room for
  // the last group of lanes to read past the largest lag.
  static constexpr std::size_t kPlayedAges = kMaxLag / 2 + kLanes + kCaptured;
  struct Played {
    std::array<float, kPlayedAges> rms;
    std::array<float, kPlayedAges> ratio;
    std::array<double, kPlayedAges> log_ratio;
    // For the search: levels as doubles (and only where loud), their squares, and 0/1 masks.
    std::array<double, kPlayedAges> level;
    std::array<double, kPlayedAges> square;
    std::array<double, kPlayedAges> loud_level;
    std::array<double, kPlayedAges> loud_square;
    std::array<double, kPlayedAges> loud;
    std::array<double, kPlayedAges> loud_with_ratio;
  };
  struct Match {
    std::uint32_t kind = 0;
    float log_ratio = 0.0f;
    float gain = 0.0f;
  };

  void gather(const EchoEnvelope& outbound);
  // The fits of lags 2 (offset + i) + parity for i < kLanes.
  void fit_lanes(std::size_t parity, std::size_t offset, std::array<LagFit, kLanes>& fits) const;
  bool check(std::uint64_t lag) const;

  bool has_candidate_ = false;
  std::uint64_t candidate_lag_ = 0;
  bool locked_ = false;
  std::uint64_t locked_lag_ = 0;
  std::uint32_t stable_frames_ = 0;
  std::array<EnvelopePoint, kCaptured> captured_{};
  std::array<double, kCaptured> captured_log_{};
  std::uint64_t write_index_ = 0;
  Match match_;

  // Scratch of the current frame.
  std::array<float, kCaptured> cu_{};   // captured rms, newest first
  std::array<float, kCaptured> ca_{};   // captured ratio
  std::array<double, kCaptured> cl_{};  // ln of the captured ratio
  std::array<bool, kCaptured> c_loud_{};
  std::array<bool, kCaptured> c_has_ratio_{};
  Played even_{};
  Played odd_{};
  std::uint64_t loud_captured_ = 0;
};

}  // namespace quorel::core
