/*
 * Evens out audio that arrives in bursts: write appends to a ring, and read holds back with
 * silence until enough is buffered or it has waited long enough, then start begins playback under
 * a fade-in. A ring that runs empty after speech opens a gap; the next start books it as a stall
 * if the new speech came soon enough, and stalls close together raise extra_, which delays later
 * starts. All waiting is measured in samples requested through read, so time stands still between
 * calls.
 */
#include "quorel/core/audio/jitter_buffer.hpp"

#include <algorithm>
#include <cstring>

#include "quorel/base/int128.hpp"
#include "quorel/core/audio/samples.hpp"
#include "quorel/core/audio/saturating.hpp"

namespace quorel::core {

using namespace base::literals;

JitterConfig JitterConfig::standard() {
  JitterConfig c;
  c.capacity = samples_at_48k(30_s);
  c.start_level_normal = std::min(samples_at_48k(300_ms), c.capacity);
  c.stop_fade = samples_at_48k(10_ms);
  c.start_wait_normal = samples_at_48k(350_ms);
  c.start_level_rebuffer = std::min(samples_at_48k(150_ms), c.capacity);
  c.start_wait_rebuffer = samples_at_48k(200_ms);
  c.fade_in = samples_at_48k(5_ms);
  c.extra_step = samples_at_48k(100_ms);
  // Extra delay can grow to 300 ms, three steps of 100 ms, which puts the normal start level at
  // 600 ms at most.
  c.extra_ceiling = sat_sub(samples_at_48k(600_ms), samples_at_48k(300_ms));
  c.rebuffer_window = samples_at_48k(10_s);
  c.extra_reset_after = samples_at_48k(60_s);
  return c;
}

JitterBuffer::JitterBuffer(const JitterConfig& config)
    // Not zeroed: a slot is read only after it was written, and pages never written stay
    // unbacked.
    : config_(config),
      slots_(std::make_unique_for_overwrite<float[]>(std::max<std::uint64_t>(config.capacity, 1))) {
  config_.capacity = std::max<std::uint64_t>(config_.capacity, 1);
  fade_in_.length = config_.fade_in;
}

std::uint64_t JitterBuffer::start_level() const {
  return profile_ == JitterProfile::Normal ? config_.start_level_normal : config_.start_level_rebuffer;
}

std::uint64_t JitterBuffer::start_wait() const {
  return profile_ == JitterProfile::Normal ? config_.start_wait_normal : config_.start_wait_rebuffer;
}

void JitterBuffer::reset_fade_in() {
  fade_in_.remaining = 0;
  fade_in_.gain = fade_in_.target = 0.0f;
  fade_in_.step = 0.0f;
}

void JitterBuffer::write(std::span<const float> samples, bool speech) {
  const std::uint64_t count = samples.size();
  // Empty, the ring starts again at its first slot: a call's turns reuse the same few pages of
  // the 30 s instead of touching all of it over the first half minute of speech.
  if (buffered_ == 0) read_position_ = 0;
  // What does not fit is dropped from the new samples, not from those held. With capacity 10, read
  // position 7 and 2 held, five new samples put one in slot 9 and four in slots 0 to 3.
  const std::uint64_t n = std::min(count, config_.capacity - buffered_);
  const std::uint64_t slot = (read_position_ + buffered_) % config_.capacity;
  const std::uint64_t first = std::min(n, config_.capacity - slot);
  if (first > 0) std::memcpy(slots_.get() + slot, samples.data(), first * sizeof(float));
  if (n > first) std::memcpy(slots_.get(), samples.data() + first, (n - first) * sizeof(float));
  buffered_ += n;
  dropped_ = sat_add(dropped_, count - n);
  if (count > 0) {
    // Only the first speech after running dry is stamped, so later writes cannot make it look like
    // a late arrival.
    if (speech && !gap_at_arrival_) gap_at_arrival_ = gap_;
    last_write_speech_ = speech;
  }
}

std::uint64_t JitterBuffer::deliver_nothing(std::span<float> out) {
  // A stall keeps growing while nothing plays, so its length includes the wait for new speech
  // and the time until playback starts again.
  if (gap_) *gap_ = sat_add(*gap_, out.size());
  std::fill(out.begin(), out.end(), 0.0f);
  requested_total_ = sat_add(requested_total_, out.size());
  return 0;
}

void JitterBuffer::start() {
  is_playing_ = true;
  profile_ = JitterProfile::Normal;
  waited_ = 0;
  stopping_ = false;

  // At most half of what is held is spent fading in: with 100 samples held, a 240-sample fade
  // shrinks to 50.
  const std::uint64_t l = std::min(config_.fade_in, std::max<std::uint64_t>(buffered_ / 2, 1));
  fade_in_.remaining = 0;
  fade_in_.length = l;
  fade_in_.target = fade_in_.gain;
  fade_in_.step = 0.0f;
  if (fade_in_.gain != 1.0f && l > 0) {
    fade_in_.target = 1.0f;
    fade_in_.remaining = l;
    fade_in_.step = (1.0f - fade_in_.gain) / static_cast<float>(l);
  }

  const auto gap = gap_;
  gap_.reset();
  // A longer silence before new speech counts as a pause and leaves the stall figures and extra_
  // alone.
  if (gap && gap_at_arrival_ && *gap_at_arrival_ <= kLateArrivalSamples) {
    rebuffer_count_ = sat_add(rebuffer_count_, 1);
    const base::u128 nanos = static_cast<base::u128>(*gap) * 1'000'000'000u / kRate48k;
    rebuffer_total_ms_ = sat_add(rebuffer_total_ms_, static_cast<std::uint64_t>(nanos / 1'000'000u));
    if (last_rebuffer_ && sat_sub(requested_total_, *last_rebuffer_) <= config_.rebuffer_window) {
      extra_ = std::min(sat_add(extra_, config_.extra_step), config_.extra_ceiling);
    }
    last_rebuffer_ = requested_total_;
  }
  gap_at_arrival_.reset();
}

std::uint64_t JitterBuffer::read(std::span<float> out) {
  const std::uint64_t len = out.size();
  if (extra_ > 0 && last_rebuffer_ &&
      sat_sub(requested_total_, *last_rebuffer_) >= config_.extra_reset_after) {
    extra_ = 0;
  }

  if (!is_playing_) {
    if (buffered_ == 0) {
      if (profile_ == JitterProfile::Rebuffer) {
        since_empty_ = sat_add(since_empty_, len);
        if (since_empty_ > kRebufferHoldSamples) profile_ = JitterProfile::Normal;
      }
      waited_ = 0;
      return deliver_nothing(out);
    }
    const std::uint64_t need = std::min(sat_add(extra_, start_level()), config_.capacity);
    const std::uint64_t limit = sat_add(extra_, start_wait());
    // Either condition opens playback, so an utterance too short for the start level still plays.
    // With the standard settings and no extra, reads of 480 samples stay silent 35 times (16800
    // samples) and the 36th starts.
    if (buffered_ < need && waited_ < limit) {
      waited_ = sat_add(waited_, len);
      return deliver_nothing(out);
    }
    start();
  }

  const bool countdown_at_entry = countdown_ > 0;
  std::uint64_t n = std::min(len, buffered_);
  // Audio written after stop lies behind the countdown and must not be played under its ramp.
  if (countdown_ > 0) n = std::min(n, countdown_);
  if (gap_) *gap_ = sat_add(*gap_, len - n);
  // Running dry: the last samples fade out so the stall does not click.
  const std::uint64_t t =
      (n == buffered_ && n > 0 && config_.fade_in > 0) ? std::min(config_.fade_in, buffered_) : 0;
  // One step more than there are faded samples, so the last one is quiet but not zero: three
  // samples get at most 3/4, 2/4 and 1/4.
  const float fade_out_steps = static_cast<float>(t + 1);

  std::uint64_t slot = read_position_;
  for (std::uint64_t i = 0; i < n; ++i) {
    float x = slots_[slot];
    if (++slot == config_.capacity) slot = 0;
    if (countdown_ > 0) {
      x *= stop_ramp_.advance();
      if (--countdown_ == 0) stop_ramp_.set(1.0f);
    }
    if (config_.fade_in > 0) {
      float g = fade_in_.advance();
      if (i >= n - t) g = std::min(g, static_cast<float>(n - i) / fade_out_steps);
      x *= g;
    }
    out[i] = x;
  }
  read_position_ = slot;
  buffered_ -= n;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);

  if (countdown_at_entry && countdown_ == 0 && buffered_ > 0) {
    // Audio written after a stop starts again from scratch.
    is_playing_ = false;
    waited_ = len - n;
    reset_fade_in();
  } else if (buffered_ == 0) {
    if (is_playing_) {
      // Running dry is expected while a stop drains, so it neither opens a gap nor selects the
      // Rebuffer profile.
      if (!stopping_) {
        if (last_write_speech_) {
          // Ran dry in the middle of speech: a stall, measured once new speech plays.
          if (!gap_) gap_ = len - n;
          profile_ = JitterProfile::Rebuffer;
        } else {
          profile_ = JitterProfile::Normal;
        }
      }
      since_empty_ = len - n;
      reset_fade_in();
    }
    is_playing_ = false;
    waited_ = 0;
  }
  requested_total_ = sat_add(requested_total_, len);
  return n;
}

void JitterBuffer::stop() {
  waited_ = 0;
  stopping_ = true;
  if (is_playing_) {
    // The read position marks the oldest sample, so lowering the count alone discards the newest
    // and lets the next write overwrite them.
    buffered_ = std::min(buffered_, config_.stop_fade);  // the newest audio beyond 10 ms goes
    countdown_ = buffered_;
  } else {
    buffered_ = 0;
    countdown_ = 0;
  }
  if (countdown_ > 0) {
    stop_ramp_.gain = 1.0f;
    stop_ramp_.target = 0.0f;
    stop_ramp_.remaining = stop_ramp_.length = countdown_;
    stop_ramp_.step = -1.0f / static_cast<float>(countdown_);
  } else {
    stop_ramp_.set(1.0f);
    is_playing_ = false;
    reset_fade_in();
  }
  end_utterance();
}

// Forgets an open gap so that silence after an utterance is not booked as a stall; extra_ and the
// time of the last stall are kept.
void JitterBuffer::end_utterance() {
  gap_.reset();
  gap_at_arrival_.reset();
  profile_ = JitterProfile::Normal;
}

}  // namespace quorel::core
