/*
 * Decides for each 10 ms frame whether speech is present, from loudness alone: the level must
 * reach a fixed threshold and stand a margin above the quietest recent level. process() keeps a
 * ring of levels for that noise floor, a run count that delays the onset and a hangover that
 * bridges short gaps; skip_frame() advances the hangover without a measurement.
 */
#include "quorel/core/vad/energy_vad.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel::core {
namespace {

constexpr base::Duration kFrame = base::Duration::from_millis(10);

std::uint64_t whole_frames(base::Duration d) { return d.as_nanos() / kFrame.as_nanos(); }

}  // namespace

EnergyVad::EnergyVad() { reset(); }

void EnergyVad::reset() {
  levels_.fill(kSilenceDbfs);
  // At least one slot, since process() takes a remainder by history_len_.
  history_len_ = std::clamp<std::uint64_t>(whole_frames(noise_window_), 1, kMaxHistory);
  filled_ = write_index_ = 0;
  speech_run_ = hangover_left_ = 0;
  hangover_frames_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(whole_frames(hangover_), std::numeric_limits<std::uint32_t>::max()));
  speaking_ = false;
}

base::Duration EnergyVad::onset_delay() const {
  if (min_speech_frames_ == 0) return base::Duration::zero();
  // With a minimum of 3 frames, speech is reported on the third, 20 ms after the first.
  return kFrame.saturating_mul(min_speech_frames_ - 1);
}

bool EnergyVad::process(std::span<const float, kFrameSamples> frame) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const float x : frame) {
    if (std::isnan(x)) continue;
    sum += static_cast<double>(x) * x;
    ++n;
  }
  const double rms = n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
  const float level =
      rms > 0.0 ? std::max(static_cast<float>(20.0 * std::log10(rms)), kSilenceDbfs) : kSilenceDbfs;

  // The current level enters the ring before the floor is taken, so the floor is never above it.
  levels_[write_index_] = level;
  write_index_ = (write_index_ + 1) % history_len_;
  filled_ = std::min(filled_ + 1, history_len_);
  float floor = std::numeric_limits<float>::infinity();
  for (std::uint64_t i = 0; i < filled_; ++i) {
    if (!std::isnan(levels_[i])) floor = std::min(floor, levels_[i]);
  }

  if (level >= threshold_dbfs_ && level >= floor + margin_db_) {
    if (speech_run_ < std::numeric_limits<std::uint32_t>::max()) ++speech_run_;
    if (speech_run_ >= min_speech_frames_) speaking_ = true;
    if (!speaking_) return false;
    hangover_left_ = hangover_frames_;
    return true;
  }
  speech_run_ = 0;
  if (!speaking_) return false;
  if (hangover_left_ == 0) {
    speaking_ = false;
    return false;
  }
  --hangover_left_;
  return true;
}

bool EnergyVad::skip_frame() {
  speech_run_ = 0;
  if (!speaking_) return false;
  if (hangover_left_ > 0) {
    --hangover_left_;
    return true;
  }
  speaking_ = false;
  return false;
}

}  // namespace quorel::core
