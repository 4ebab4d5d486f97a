#pragma once
// The most recent 16 kHz audio while the uplink's gate is closed, so that the start of an
// utterance, heard before the detector reacts, still reaches the service. Engine thread only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "quorel/base/time.hpp"

namespace quorel::core {

class Preroll {
 public:
  // 0.8 s at 16 kHz.
  static constexpr base::Duration kDuration = base::Duration::from_millis(800);

  explicit Preroll(base::Duration duration = kDuration);

  // Appends samples; when full the oldest are overwritten.
  void push(std::span<const std::int16_t> samples);
  // Hands the held samples to `sink(run, first_position)`, oldest first, in at most two runs;
  // the first sample's position is `position` less the length held (0 at the least). Empties.
  template <class Sink>
  void flush(std::uint64_t position, Sink&& sink) {
    std::uint64_t start = position > length_ ? position - length_ : 0;
    const std::uint64_t first = std::min(length_, capacity_ - head_);
    if (first > 0) {
      sink(std::span<const std::int16_t>(samples_.get() + head_, first), start);
      start += first;
    }
    if (length_ > first) sink(std::span<const std::int16_t>(samples_.get(), length_ - first), start);
    clear();
  }
  void clear() { head_ = length_ = 0; }

  std::uint64_t length() const { return length_; }
  std::uint64_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::int16_t[]> samples_;
  std::uint64_t capacity_;
  std::uint64_t head_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace quorel::core
