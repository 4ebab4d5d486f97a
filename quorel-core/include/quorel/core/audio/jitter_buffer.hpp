#pragma once
// The 48 kHz playback buffer of translated speech: start thresholds, a larger start after stalls
// that come close together, fade-in and fade-out, and the measurement of stalls in speech.
// Owned by the engine thread; allocates only when built.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "quorel/core/audio/gain_ramp.hpp"

namespace quorel::core {

// Sample counts at 48 kHz.
struct JitterConfig {
  std::uint64_t capacity = 0;
  std::uint64_t start_level_normal = 0;
  std::uint64_t stop_fade = 0;
  std::uint64_t start_wait_normal = 0;
  std::uint64_t start_level_rebuffer = 0;
  std::uint64_t start_wait_rebuffer = 0;
  std::uint64_t fade_in = 0;
  std::uint64_t extra_step = 0;
  std::uint64_t extra_ceiling = 0;
  std::uint64_t rebuffer_window = 0;
  std::uint64_t extra_reset_after = 0;

  // The downlink's buffer: 30 s, starting at 300 ms (150 ms after a stall), and so on.
  static JitterConfig standard();
};

enum class JitterProfile : std::uint8_t { Normal, Rebuffer };

class JitterBuffer {
 public:
  // How long the rebuffer profile survives an empty buffer, and how late new speech may come after
  // a stall for the stall to be measured: 2 s.
  static constexpr std::uint64_t kRebufferHoldSamples = 96'000;
  static constexpr std::uint64_t kLateArrivalSamples = 96'000;

  explicit JitterBuffer(const JitterConfig& config);

  // Appends what fits; the newest samples beyond the capacity are dropped and counted.
  void write(std::span<const float> samples, bool speech);
  // Fills `out` (the engine asks for 480 samples a frame) and returns the samples delivered; the
  // rest of `out` is silence.
  std::uint64_t read(std::span<float> out);
  // Plays at most 10 ms more, faded to silence, then stops; while idle, empties at once.
  void stop();
  // The utterance is over: a stall running now is not measured.
  void end_utterance();

  std::uint64_t buffered() const { return buffered_; }
  bool is_playing() const { return is_playing_; }
  JitterProfile profile() const { return profile_; }
  std::uint64_t extra() const { return extra_; }
  std::uint64_t dropped() const { return dropped_; }
  std::optional<std::uint64_t> gap() const { return gap_; }
  std::uint64_t rebuffer_count() const { return rebuffer_count_; }
  std::uint64_t rebuffer_total_ms() const { return rebuffer_total_ms_; }

 private:
  std::uint64_t start_level() const;
  std::uint64_t start_wait() const;
  void start();
  void reset_fade_in();
  std::uint64_t deliver_nothing(std::span<float> out);

  JitterConfig config_;
  std::unique_ptr<float[]> slots_;
  std::uint64_t read_position_ = 0;
  std::uint64_t buffered_ = 0;

  bool is_playing_ = false;
  JitterProfile profile_ = JitterProfile::Normal;
  bool stopping_ = false;
  bool last_write_speech_ = false;

  std::uint64_t waited_ = 0;
  std::uint64_t since_empty_ = 0;
  std::uint64_t requested_total_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t extra_ = 0;
  std::optional<std::uint64_t> last_rebuffer_;
  std::optional<std::uint64_t> gap_;
  std::optional<std::uint64_t> gap_at_arrival_;

  GainRamp fade_in_{0, 0, 0.0f, 0.0f, 0.0f};
  GainRamp stop_ramp_;
  std::uint64_t countdown_ = 0;

  std::uint64_t rebuffer_count_ = 0;
  std::uint64_t rebuffer_total_ms_ = 0;
};

}  // namespace quorel::core
