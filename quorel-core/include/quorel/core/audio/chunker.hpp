#pragma once
// Cuts the uplink's 16 kHz samples into 100 ms chunks for the send queue. Positions run on without
// a break: a chunk keeps the start it got when its first sample came, and the next one starts
// where it ends. Engine thread only; nothing allocates.

#include <array>
#include <cstdint>
#include <span>

#include "quorel/core/pipeline/send_queue.hpp"

namespace quorel::core {

class Chunker {
 public:
  // Adds samples; `start` (the first sample's position) counts only when the chunk is empty.
  // Every chunk that fills goes into `queue`.
  void add(std::span<const std::int16_t> samples, std::uint64_t start, SendQueue& queue);
  // Pads a partial chunk with zeros and pushes it with its valid length; an empty one is left.
  void flush(SendQueue& queue);
  // Forgets the partial chunk.
  void clear() { fill_ = 0; }

  std::uint64_t fill() const { return fill_; }
  std::uint64_t start() const { return start_; }
  std::span<const std::int16_t> pending() const {
    return std::span<const std::int16_t>(chunk_.data(), fill_);
  }

 private:
  std::array<std::int16_t, kChunkSamples> chunk_{};
  std::uint64_t fill_ = 0;
  std::uint64_t start_ = 0;
};

}  // namespace quorel::core
