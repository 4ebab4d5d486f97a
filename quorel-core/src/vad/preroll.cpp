/*
 * Keeps the newest samples in a fixed ring: push overwrites the oldest once length_ reaches
 * capacity_, and no push allocates.
 */
#include "quorel/core/vad/preroll.hpp"

#include <algorithm>

#include "quorel/core/audio/samples.hpp"

namespace quorel::core {

// At least one slot, since push takes indexes modulo capacity_.
Preroll::Preroll(base::Duration duration)
    : capacity_(std::max<std::uint64_t>(samples_at_rate(duration, kRate16k), 1)) {
  samples_ = std::make_unique<std::int16_t[]>(capacity_);
}

void Preroll::push(std::span<const std::int16_t> samples) {
  for (const std::int16_t s : samples) {
    samples_[(head_ + length_) % capacity_] = s;
    if (length_ == capacity_) {
      head_ = (head_ + 1) % capacity_;
    } else {
      ++length_;
    }
  }
}

}  // namespace quorel::core
