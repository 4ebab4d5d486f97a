/*
 * Gathers translated 24 kHz samples while the user speaks, decides when the sentence is over, then
 * plays it back whole, one frame per step() call. push() fills the buffer, while user_activity()
 * and ask_end() record instants; step() weighs these against the configured waits and moves
 * between Waiting, Collecting and PlayingBack, writing silence until playback starts. On request,
 * the result stays in outcome_ until take_outcome() clears it, and new speech is ignored
 * meanwhile.
 */
#include "quorel/core/pipeline/whole_sentence.hpp"

#include <algorithm>
#include <cmath>

namespace quorel::core {

using base::since;
using namespace base::literals;

SentenceConfig SentenceConfig::standard(std::uint16_t speech_threshold) {
  return {1500_ms, 30_s, 10_s, 4_s, 20_ms, speech_threshold};
}

WholeSentence::WholeSentence(const SentenceConfig& config, SentenceKind kind,
                             base::OptInstant speaking_at)
    : config_(config),
      kind_(kind),
      max_samples_(samples_at_24k(config.max_sentence)),
      end_fade_samples_(samples_at_24k(config.end_fade)) {
  samples_.reserve(max_samples_);
  if (speaking_at) {
    user_speaking_ = true;
    begin_sentence(*speaking_at);
  }
}

// On request, the number is 1 until an end is asked for during collection, then 2, and 3 in
// playback; by sentence it is the raw state value.
std::uint8_t WholeSentence::phase() const {
  if (kind_ == SentenceKind::BySentence) return static_cast<std::uint8_t>(state_);
  switch (state_) {
    case SentenceState::Waiting: return 1;
    case SentenceState::Collecting: return end_asked_at_ ? 2 : 1;
    case SentenceState::PlayingBack: break;
  }
  return 3;
}

TrialOutcome WholeSentence::take_outcome() {
  const TrialOutcome o = outcome_;
  outcome_ = TrialOutcome::None;
  return o;
}

void WholeSentence::begin_sentence(base::Instant now) {
  samples_.clear();
  sentence_length_ = 0;
  play_position_ = 0;
  too_long_ = overflowed_ = translation_heard_ = translation_arrived_ = false;
  started_at_ = now;
  user_quiet_since_.reset();
  last_translation_at_.reset();
  state_ = SentenceState::Collecting;
}

void WholeSentence::back_to_waiting() {
  samples_.clear();
  sentence_length_ = 0;
  play_position_ = 0;
  state_ = SentenceState::Waiting;
}

void WholeSentence::push(std::span<const std::int16_t> block) {
  if (state_ != SentenceState::Collecting || overflowed_) return;
  // Quiet blocks before the first speech are dropped, but later ones are kept so that pauses
  // inside the sentence survive.
  if (!translation_heard_ && !holds_speech(block, config_.speech_threshold)) return;
  const std::uint64_t held = samples_.size();
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), max_samples_ - held));
  samples_.insert(samples_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  // Scanning backwards finds the last loud sample, and the sentence ends just after it. With 480
  // samples held and the last loud one at index 99, the length becomes 580; the quiet rest stays
  // buffered but is not played unless speech follows.
  for (std::size_t i = take; i-- > 0;) {
    if (is_speech_sample(block[i], config_.speech_threshold)) {
      sentence_length_ = held + i + 1;
      translation_heard_ = translation_arrived_ = true;
      break;
    }
  }
  // Losing quiet samples at the limit does no harm, so just dropped speech counts as overflow,
  // which makes collect() cut the sentence.
  if (take < block.size() && holds_speech(block.subspan(take), config_.speech_threshold)) {
    overflowed_ = true;
  }
}

void WholeSentence::user_activity(UserActivity activity, base::Instant now) {
  if (activity == UserActivity::SpeechBegan && outcome_ == TrialOutcome::None) {
    user_speaking_ = true;
    if (state_ == SentenceState::Waiting) {
      begin_sentence(now);
    } else if (state_ == SentenceState::Collecting) {
      user_quiet_since_.reset();
    }
  } else if (activity == UserActivity::SpeechEnded) {
    user_speaking_ = false;
    if (state_ == SentenceState::Collecting) user_quiet_since_ = now;
  }
}

void WholeSentence::ask_end(base::Instant now) {
  if (kind_ != SentenceKind::OnRequest || end_asked_at_) return;
  end_asked_at_ = now;
  if (state_ == SentenceState::Waiting) outcome_ = TrialOutcome::NoSpeech;
}

void WholeSentence::step(base::Instant now, std::span<float, kFrameSamples> out) {
  switch (state_) {
    case SentenceState::Waiting:
      if (kind_ == SentenceKind::OnRequest) {
        if (!idle_since_) idle_since_ = now;
        if (since(now, *idle_since_) >= config_.max_sentence && !end_asked_at_) {
          end_asked_at_ = now;
          outcome_ = TrialOutcome::NoSpeech;
        }
      }
      std::fill(out.begin(), out.end(), 0.0f);
      return;
    case SentenceState::Collecting:
      collect(now, out);
      return;
    case SentenceState::PlayingBack:
      play(now, out);
      return;
  }
}

void WholeSentence::collect(base::Instant now, std::span<float, kFrameSamples> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  // push() receives no time, so the arrival is stamped here, on the next step.
  if (translation_arrived_) {
    last_translation_at_ = now;
    translation_arrived_ = false;
  }
  const bool by_sentence = kind_ == SentenceKind::BySentence;
  const auto quiet_for = [&](base::OptInstant since_when, base::Duration d) {
    return since_when && since(now, *since_when) < d;
  };

  // On request, the time limit acts as an end request and still waits for the user to stop. By
  // sentence, it cuts only while the user is speaking; otherwise the pause rules below decide.
  if (since(now, *started_at_) >= config_.max_sentence) {
    if (!by_sentence) {
      if (!end_asked_at_) {
        too_long_ = user_speaking_ || quiet_for(user_quiet_since_, config_.pause_to_end);
        end_asked_at_ = now;
      }
    } else if (user_speaking_) {
      return cut_short(now, out);
    }
  }
  if (by_sentence && user_speaking_ && !overflowed_) return;
  if (overflowed_) return cut_short(now, out);
  if (user_speaking_ || !(by_sentence || end_asked_at_)) return;

  if (translation_heard_) {
    const bool translation_recent = quiet_for(last_translation_at_, config_.pause_to_end);
    const bool user_recent = quiet_for(user_quiet_since_, config_.pause_to_end);
    // A translation may still trail the user's last words, so wait longer if none arrived after
    // they went quiet. quiet_for() must come first, as it proves user_quiet_since_ is set.
    const bool late_translation_due =
        !by_sentence && quiet_for(user_quiet_since_, config_.late_translation_wait) &&
        !(last_translation_at_ && *last_translation_at_ > *user_quiet_since_);
    if (translation_recent || user_recent || late_translation_due) return;
    return complete(now, out);
  }
  // The wait for a first translation counts from the later of the end request and the user's
  // silence.
  base::OptInstant reference = end_asked_at_;
  if (user_quiet_since_ && (!reference || *user_quiet_since_ > *reference)) {
    reference = user_quiet_since_;
  }
  if (!reference || since(now, *reference) < config_.translation_wait) return;
  if (!by_sentence) outcome_ = TrialOutcome::NoTranslation;
  back_to_waiting();
}

void WholeSentence::complete(base::Instant now, std::span<float, kFrameSamples> out) {
  if (sentence_length_ == 0) {
    if (kind_ == SentenceKind::OnRequest) outcome_ = TrialOutcome::NoTranslation;
    back_to_waiting();
    return;
  }
  state_ = SentenceState::PlayingBack;
  play_position_ = 0;
  // A sentence of 2.5 frames takes four play() calls: three with samples, the last of them padded
  // with zeros, and one silent.
  tail_frames_ = 1;
  resampler_.reset();
  // Playback starts in the frame that completes the sentence.
  play(now, out);
}

void WholeSentence::cut_short(base::Instant now, std::span<float, kFrameSamples> out) {
  if (kind_ == SentenceKind::OnRequest && !end_asked_at_) end_asked_at_ = now;
  too_long_ = sentence_length_ > 0;
  // A sentence cut before any translation arrived has nothing to fade.
  const std::uint64_t o = std::min(sentence_length_, end_fade_samples_);
  // With four samples to fade, the factors are 0.75, 0.5, 0.25 and 0, so the cut ends on silence.
  for (std::uint64_t k = 0; k < o; ++k) {
    std::int16_t& s = samples_[sentence_length_ - o + k];
    const double faded = std::round(s * (1.0 - static_cast<double>(k + 1) / static_cast<double>(o)));
    s = static_cast<std::int16_t>(std::clamp(faded, -32768.0, 32767.0));
  }
  complete(now, out);
}

void WholeSentence::play(base::Instant now, std::span<float, kFrameSamples> out) {
  const std::uint64_t n = std::min<std::uint64_t>(kFrame24k, sentence_length_ - play_position_);
  for (std::uint64_t i = 0; i < n; ++i) {
    frame_24k_[i] = static_cast<float>(samples_[play_position_ + i]) / 32768.0f;
  }
  std::fill(frame_24k_.begin() + static_cast<std::ptrdiff_t>(n), frame_24k_.end(), 0.0f);
  play_position_ += n;
  if (n == 0 && tail_frames_ > 0) --tail_frames_;  // a silent frame flushes the filter
  resampler_.process(frame_24k_, out);

  if (play_position_ < sentence_length_ || tail_frames_ > 0) return;
  if (kind_ == SentenceKind::OnRequest) outcome_ = TrialOutcome::Played;
  back_to_waiting();
  // Speech that began during playback just set user_speaking_, so its sentence starts here. On
  // request, the pending Played outcome prevents that.
  if (user_speaking_ && outcome_ == TrialOutcome::None) begin_sentence(now);
}

// Plays one more frame faded linearly to zero, for stopping mid-sentence; outside playback it
// returns false and leaves out untouched.
bool WholeSentence::final_frame(base::Instant now, std::span<float, kFrameSamples> out) {
  if (state_ != SentenceState::PlayingBack) return false;
  play(now, out);
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    out[i] *= 1.0f - static_cast<float>(i + 1) / static_cast<float>(kFrameSamples);
  }
  return true;
}

}  // namespace quorel::core
