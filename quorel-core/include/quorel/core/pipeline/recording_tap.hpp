#pragma once
// Keeps the outbound translation in memory for a recording: speech only, with silence before the
// first word dropped and long pauses shortened. Engine thread only; grows by 10 s chunks, so no
// large buffer is ever copied.

#include <cstdint>
#include <span>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/audio/samples.hpp"

namespace quorel::core {

class RecordingTap {
 public:
  static constexpr base::Duration kDefaultLimit = base::Duration::from_secs(3600);
  static constexpr std::uint64_t kMaxPause = 12'000;       // 0.5 s at 24 kHz
  static constexpr std::uint64_t kMaxChunkSamples = 240'000;  // 10 s at 24 kHz

  // A fresh, empty tap that keeps at most `limit` of audio.
  explicit RecordingTap(base::Duration limit = kDefaultLimit,
                        std::uint16_t speech_threshold = kAudibleThreshold);

  // A block of translated speech (16-bit, 24 kHz). Ignored once full.
  void push(std::span<const std::int16_t> block);

  // Speech did not fit: the recording is at its limit.
  bool full() const { return full_; }
  std::uint64_t recorded() const { return recorded_; }
  std::uint64_t limit() const { return limit_; }
  const std::vector<std::vector<std::int16_t>>& chunks() const { return chunks_; }
  // The recorded samples, chunk by chunk; the tap is left empty.
  std::vector<std::vector<std::int16_t>> take_chunks();

 private:
  // Appends at most what the limit allows; returns how many were appended.
  std::uint64_t append(std::span<const std::int16_t> samples);
  std::uint64_t append_zeros(std::uint64_t count);
  std::vector<std::int16_t>& open_chunk();

  std::vector<std::vector<std::int16_t>> chunks_;
  std::uint64_t recorded_ = 0;
  std::uint64_t limit_;
  std::uint64_t chunk_size_;
  std::uint64_t silence_run_ = 0;
  std::uint16_t speech_threshold_;
  bool full_ = false;
};

}  // namespace quorel::core
