#pragma once
// A level detector: a frame is speech when it is loud enough in absolute terms and well above the
// quietest frame of the last 1.5 s; two such frames in a row start speech and 0.6 s of hangover
// bridge the pauses between words.

#include <array>
#include <cstdint>

#include "quorel/core/vad/voice_activity_detector.hpp"

namespace quorel::core {

class EnergyVad final : public VoiceActivityDetector {
 public:
  static constexpr std::size_t kMaxHistory = 300;
  static constexpr float kSilenceDbfs = -90.0f;

  EnergyVad();

  bool process(std::span<const float, kFrameSamples> frame) override;
  bool skip_frame() override;
  void reset() override;
  base::Duration onset_delay() const override;

  bool speaking() const { return speaking_; }

 private:
  base::Duration noise_window_ = base::Duration::from_millis(1500);
  base::Duration hangover_ = base::Duration::from_millis(600);
  float margin_db_ = 10.0f;
  float threshold_dbfs_ = -50.0f;
  std::uint32_t min_speech_frames_ = 2;

  std::array<float, kMaxHistory> levels_{};
  std::uint64_t history_len_ = 1;
  std::uint64_t filled_ = 0;
  std::uint64_t write_index_ = 0;
  std::uint32_t speech_run_ = 0;
  std::uint32_t hangover_frames_ = 0;
  std::uint32_t hangover_left_ = 0;
  bool speaking_ = false;
};

}  // namespace quorel::core
