#pragma once
// The uplink's chunks waiting for the service: a fixed ring of whole 100 ms chunks at 16 kHz.
// A full ring makes room by dropping its oldest chunk, which is counted. Engine thread only;
// allocates only when built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "quorel/base/time.hpp"

namespace quorel::core {

// 100 ms at 16 kHz.
inline constexpr std::size_t kChunkSamples = 1600;
inline constexpr base::Duration kChunkDuration = base::Duration::from_millis(100);

struct QueuedChunk {
  std::array<std::int16_t, kChunkSamples> samples{};
  std::uint64_t start = 0;  // sample position of the first sample
  std::uint64_t valid = 0;  // 1..1600; the rest is zero padding
};

class SendQueue {
 public:
  // Room for max(1, `holds` / 100 ms) chunks.
  explicit SendQueue(base::Duration holds);

  // Appends a copy; a full queue first drops its oldest chunk and counts it in `overflow`.
  void push(std::span<const std::int16_t, kChunkSamples> samples, std::uint64_t start,
            std::uint64_t valid);
  // The oldest chunk; the queue must not be empty.
  const QueuedChunk& front() const { return slots_[head_]; }
  // The chunk `i` places behind the oldest; `i` must be below `size()`.
  const QueuedChunk& at(std::size_t i) const { return slots_[(head_ + i) % capacity_]; }
  void pop();
  void clear() { head_ = length_ = 0; }

  bool empty() const { return length_ == 0; }
  std::size_t size() const { return length_; }
  std::size_t capacity() const { return capacity_; }
  std::uint64_t overflow() const { return overflow_; }

 private:
  std::unique_ptr<QueuedChunk[]> slots_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t length_ = 0;
  std::uint64_t overflow_ = 0;
};

}  // namespace quorel::core
