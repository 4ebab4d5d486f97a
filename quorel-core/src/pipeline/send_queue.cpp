/*
 * A ring of chunk slots allocated once, filled at the tail and emptied at the head. When it is
 * full the oldest chunk gives way to the new one and the loss is counted.
 */
#include "quorel/core/pipeline/send_queue.hpp"

#include <algorithm>

#include "quorel/core/audio/saturating.hpp"

namespace quorel::core {

namespace {
std::size_t chunks_for(base::Duration holds) {
  // Rounds down to whole chunks but keeps at least one, since the ring index is taken modulo the
  // capacity.
  const std::uint64_t n = holds.as_nanos() / kChunkDuration.as_nanos();
  return static_cast<std::size_t>(std::max<std::uint64_t>(n, 1));
}
}  // namespace

SendQueue::SendQueue(base::Duration holds)
    : slots_(std::make_unique<QueuedChunk[]>(chunks_for(holds))), capacity_(chunks_for(holds)) {}

void SendQueue::push(std::span<const std::int16_t, kChunkSamples> samples, std::uint64_t start,
                     std::uint64_t valid) {
  if (length_ == capacity_) {
    pop();
    overflow_ = sat_add(overflow_, 1);
  }
  // The slot is used again, so start and valid must be set along with the samples.
  QueuedChunk& slot = slots_[(head_ + length_) % capacity_];
  std::copy(samples.begin(), samples.end(), slot.samples.begin());
  slot.start = start;
  slot.valid = valid;
  ++length_;
}

void SendQueue::pop() {
  if (length_ == 0) return;
  head_ = (head_ + 1) % capacity_;
  --length_;
}

}  // namespace quorel::core
