/*
 * Records speech up to a fixed limit while cutting long pauses. push() trims the silence around
 * the words of a block and carries it as a count, which is written as zeros, at most kMaxPause,
 * only once more speech follows. Samples go into chunks reserved ahead, and take_chunks() hands
 * those over.
 */
#include "quorel/core/pipeline/recording_tap.hpp"

#include <algorithm>
#include <utility>

#include "quorel/core/audio/saturating.hpp"

namespace quorel::core {

// A limit shorter than kMaxChunkSamples reserves only what it can use.
RecordingTap::RecordingTap(base::Duration limit, std::uint16_t speech_threshold)
    : limit_(samples_at_24k(limit)),
      chunk_size_(std::min<std::uint64_t>(std::max<std::uint64_t>(limit_, 1), kMaxChunkSamples)),
      speech_threshold_(speech_threshold) {}

std::vector<std::int16_t>& RecordingTap::open_chunk() {
  // Full is judged by capacity, which reserve may make larger than asked. The append loops never
  // write past it, so a chunk never reallocates.
  if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
    chunks_.emplace_back().reserve(chunk_size_);
  }
  return chunks_.back();
}

std::uint64_t RecordingTap::append(std::span<const std::int16_t> samples) {
  // recorded_ never exceeds limit_, so the subtraction cannot wrap.
  std::uint64_t n = std::min<std::uint64_t>(samples.size(), limit_ - recorded_);
  const std::uint64_t appended = n;
  auto from = samples.begin();
  while (n > 0) {
    auto& chunk = open_chunk();
    const std::uint64_t room = chunk.capacity() - chunk.size();
    const auto take = static_cast<std::ptrdiff_t>(std::min(room, n));
    chunk.insert(chunk.end(), from, from + take);
    from += take;
    n -= static_cast<std::uint64_t>(take);
  }
  recorded_ += appended;
  return appended;
}

std::uint64_t RecordingTap::append_zeros(std::uint64_t count) {
  std::uint64_t n = std::min(count, limit_ - recorded_);
  const std::uint64_t appended = n;
  while (n > 0) {
    auto& chunk = open_chunk();
    const std::uint64_t take = std::min(chunk.capacity() - chunk.size(), n);
    chunk.resize(chunk.size() + take, 0);
    n -= take;
  }
  recorded_ += appended;
  return appended;
}

// In a block of 100 samples with speech from index 20 to 69, the lead is 20, the words are 50
// samples and the silence carried on is 30.
void RecordingTap::push(std::span<const std::int16_t> block) {
  if (full_) return;
  const auto speech = [this](std::int16_t s) { return is_speech_sample(s, speech_threshold_); };
  const auto first = std::find_if(block.begin(), block.end(), speech);
  if (first == block.end()) {
    silence_run_ = sat_add(silence_run_, block.size());
    return;
  }
  const auto last = std::find_if(block.rbegin(), block.rend(), speech).base();  // one past
  const auto lead = static_cast<std::uint64_t>(first - block.begin());

  // Silence before the first recorded words is left out altogether.
  if (recorded_ > 0) {
    append_zeros(std::min(sat_add(silence_run_, lead), kMaxPause));
    // The pause used up the last room, so the words after it cannot be kept.
    if (recorded_ >= limit_) {
      full_ = true;
      return;
    }
  }
  const std::span<const std::int16_t> words(first, last);
  const std::uint64_t kept = append(words);
  // Words that exactly reach the limit do not set full_; the next speech does.
  if (kept < words.size() && std::any_of(words.begin() + static_cast<std::ptrdiff_t>(kept), words.end(), speech)) {
    full_ = true;
  }
  silence_run_ = static_cast<std::uint64_t>(block.end() - last);
}

std::vector<std::vector<std::int16_t>> RecordingTap::take_chunks() {
  // Makes the whole limit available again, but full_ is not reset here.
  recorded_ = 0;
  return std::exchange(chunks_, {});
}

}  // namespace quorel::core
