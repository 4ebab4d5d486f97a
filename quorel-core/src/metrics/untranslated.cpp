/*
 * Sums up sent speech that got no audible answer. Speech stays pending until a translated block
 * arrives: a quiet block moves it to the untranslated total, while a loud one, or long enough
 * silence, calls clear().
 */
#include "quorel/core/metrics/untranslated.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorel::core {

void UntranslatedSpeech::on_frame(bool speaking, SendMode mode) {
  if (!speaking) {
    silence_run_ += kFrame;
    if (silence_run_ >= kSilenceReset) clear();
  } else if (mode == SendMode::Send) {
    pending_speech_ = std::min(pending_speech_ + kFrame, kMaxPending);
    silence_run_ = {};
  }
}

void UntranslatedSpeech::on_translated(std::span<const std::int16_t> block) {
  const bool answer = std::any_of(block.begin(), block.end(), [](std::int16_t s) {
    // Widened to int first, because the magnitude of -32768 does not fit 16 bits.
    return std::abs(static_cast<int>(s)) >= kAnswerLevel;
  });
  on_translated(answer);
}

void UntranslatedSpeech::on_translated(bool answer) {
  if (answer) {
    clear();
  } else {
    untranslated_ += pending_speech_;
    pending_speech_ = {};
  }
}

std::optional<bool> UntranslatedSpeech::evaluate() {
  const bool flag = untranslated_.secs() > kFlagAboveSecs;
  // Reports only a flip of the flag, so callers get one value per change.
  if (flag == flag_) return std::nullopt;
  flag_ = flag;
  return flag;
}

}  // namespace quorel::core
