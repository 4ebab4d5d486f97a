#pragma once
// Sentence-by-sentence playback: collects the translation of one sentence while the user speaks
// and plays it whole once the user and the translation have both paused. `OnRequest` is the voice
// trial's kind: one sentence, ended on request, with an outcome. Engine thread only; the sentence
// buffer is reserved once.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/core/audio/samples.hpp"

namespace quorel::core {

struct SentenceConfig {
  base::Duration pause_to_end;           // quiet of user and translation that completes a sentence
  base::Duration max_sentence;           // longest sentence; the trial's wait for speech
  base::Duration translation_wait;       // longest wait for any translation after the user stopped
  base::Duration late_translation_wait;  // on request: wait for a late translation
  base::Duration end_fade;               // fade at the end of a sentence cut short
  std::uint16_t speech_threshold = kAudibleThreshold;

  static SentenceConfig standard(std::uint16_t speech_threshold = kAudibleThreshold);
};

enum class SentenceKind : std::uint8_t { BySentence = 0, OnRequest = 1 };
enum class SentenceState : std::uint8_t { Waiting = 1, Collecting = 2, PlayingBack = 3 };
enum class TrialOutcome : std::uint8_t { None = 0, Played = 1, NoSpeech = 2, NoTranslation = 3 };
// The uplink's voice transition of one frame.
enum class UserActivity : std::uint8_t { None, SpeechBegan, SpeechEnded };

class WholeSentence {
 public:
  // `speaking_at`: the user already speaks, so the sentence begins at once.
  WholeSentence(const SentenceConfig& config, SentenceKind kind,
                base::OptInstant speaking_at = std::nullopt);

  // A block of translated speech (16-bit, 24 kHz); taken only while collecting.
  void push(std::span<const std::int16_t> block);
  void user_activity(UserActivity activity, base::Instant now);
  // The voice trial's finish.
  void ask_end(base::Instant now);
  // This engine frame's playback: silence unless a sentence plays.
  void step(base::Instant now, std::span<float, kFrameSamples> out);
  // The playback is switched off: the next frame of a sentence that plays, faded to silence.
  // False (and `out` untouched) when nothing plays.
  bool final_frame(base::Instant now, std::span<float, kFrameSamples> out);

  SentenceKind kind() const { return kind_; }
  SentenceState state() const { return state_; }
  // What the page shows: the state for BySentence; for OnRequest listening (1), translating once
  // the end was asked (2), playing (3).
  std::uint8_t phase() const;
  bool too_long() const { return too_long_; }
  base::OptInstant end_asked_at() const { return end_asked_at_; }
  TrialOutcome outcome() const { return outcome_; }
  TrialOutcome take_outcome();
  std::uint64_t sentence_length() const { return sentence_length_; }
  std::uint64_t max_sentence_secs() const { return config_.max_sentence.secs(); }

 private:
  static constexpr std::size_t kFrame24k = kFrameSamples / 2;

  void begin_sentence(base::Instant now);
  void collect(base::Instant now, std::span<float, kFrameSamples> out);
  void complete(base::Instant now, std::span<float, kFrameSamples> out);
  void cut_short(base::Instant now, std::span<float, kFrameSamples> out);
  void back_to_waiting();
  void play(base::Instant now, std::span<float, kFrameSamples> out);

  SentenceConfig config_;
  SentenceKind kind_;
  std::uint64_t max_samples_;
  std::uint64_t end_fade_samples_;

  std::vector<std::int16_t> samples_;
  std::uint64_t sentence_length_ = 0;
  std::uint64_t play_position_ = 0;

  base::OptInstant started_at_;
  base::OptInstant idle_since_;
  base::OptInstant user_quiet_since_;
  base::OptInstant end_asked_at_;
  base::OptInstant last_translation_at_;

  bool user_speaking_ = false;
  bool translation_heard_ = false;
  bool translation_arrived_ = false;
  bool overflowed_ = false;
  bool too_long_ = false;
  SentenceState state_ = SentenceState::Waiting;
  TrialOutcome outcome_ = TrialOutcome::None;
  std::uint32_t tail_frames_ = 0;
  Resampler resampler_;
  std::array<float, kFrame24k> frame_24k_{};
};

}  // namespace quorel::core
