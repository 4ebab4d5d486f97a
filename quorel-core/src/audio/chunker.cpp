/*
 * Cuts a stream of samples into chunks of kChunkSamples for the queue, carrying a partial chunk
 * from one add to the next until it fills or flush pads it.
 */
#include "quorel/core/audio/chunker.hpp"

#include <algorithm>

namespace quorel::core {

void Chunker::add(std::span<const std::int16_t> samples, std::uint64_t start, SendQueue& queue) {
  // A partly filled chunk keeps the position it began with, so start is ignored then.
  if (fill_ == 0) start_ = start;
  while (!samples.empty()) {
    const std::size_t n = std::min<std::size_t>(samples.size(), kChunkSamples - fill_);
    std::copy_n(samples.begin(), n, chunk_.begin() + static_cast<std::ptrdiff_t>(fill_));
    fill_ += n;
    samples = samples.subspan(n);
    if (fill_ == kChunkSamples) {
      queue.push(chunk_, start_, kChunkSamples);
      fill_ = 0;
      start_ += kChunkSamples;
    }
  }
}

void Chunker::flush(SendQueue& queue) {
  if (fill_ == 0) return;
  std::fill(chunk_.begin() + static_cast<std::ptrdiff_t>(fill_), chunk_.end(), std::int16_t{0});
  queue.push(chunk_, start_, fill_);
  start_ += fill_;
  fill_ = 0;
}

}  // namespace quorel::core
