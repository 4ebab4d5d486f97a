#pragma once
// Speech that goes untranslated: the direction sends the user's speech but the service answers
// only with quiet audio. Counted per frame and per translated block; the flag rises past 11 s.
// Engine thread only.

#include <cstdint>
#include <optional>
#include <span>

#include "quorel/base/time.hpp"
#include "quorel/core/engine/session_types.hpp"

namespace quorel::core {

class UntranslatedSpeech {
 public:
  static constexpr base::Duration kFrame = base::Duration::from_millis(10);
  static constexpr base::Duration kMaxPending = base::Duration::from_secs(3);
  static constexpr base::Duration kSilenceReset = base::Duration::from_secs(10);
  static constexpr std::uint64_t kFlagAboveSecs = 11;
  // A translated sample this loud or louder is a real answer.
  static constexpr int kAnswerLevel = 328;

  // One frame, after the send, with the uplink's speaking state and the send state.
  void on_frame(bool speaking, SendMode mode);
  // A block of translated audio handed over by the session, or whether it was a real answer.
  void on_translated(std::span<const std::int16_t> block);
  void on_translated(bool answer);
  // End of tick: the new flag when it changed.
  std::optional<bool> evaluate();
  void clear() { untranslated_ = pending_speech_ = silence_run_ = {}; }

  base::Duration untranslated() const { return untranslated_; }
  base::Duration pending_speech() const { return pending_speech_; }
  bool flag() const { return flag_; }

 private:
  base::Duration untranslated_;
  base::Duration pending_speech_;
  base::Duration silence_run_;
  bool flag_ = false;
};

}  // namespace quorel::core
