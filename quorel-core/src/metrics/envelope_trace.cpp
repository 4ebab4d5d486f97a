/*
 * Files peak levels of captured, sent and played audio into a ring of kBins time bins and hands
 * the changed stretch over as one batch of bytes. Capture notes which bin each frame number fell
 * into, so that record_sent, which knows only the number, reaches the bin of the capture. Stalls
 * are drawn backwards from the last played time, so they need an earlier record_played. Each write
 * widens the changed range, which take() empties.
 */
#include "quorel/core/metrics/envelope_trace.hpp"

#include <algorithm>
#include <cmath>

namespace quorel::core {

// Maps a linear level onto a decibel scale: -60 dB and below give 0, full scale gives 255. A level
// of 0.1 is -20 dB, so 40/60 of 255 gives 170.
std::uint8_t level_byte(float level) {
  if (!(level > 0.0f)) return 0;  // not-a-number too
  const double d = 20.0 * std::log10(std::min(static_cast<double>(level), 1.0));
  if (d <= -60.0) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round((d + 60.0) / 60.0 * 255.0), 0.0, 255.0));
}

EnvelopeTrace::Bin* EnvelopeTrace::slot_for(std::uint64_t b) {
  // A bin that has left the window is refused; writing it would wipe the newer bin that shares its
  // slot.
  if (latest_ && b + kBins <= *latest_) return nullptr;
  Bin& slot = bins_[b % kBins];
  // Slots are cleared only on reuse: a different bin number means the contents are from an earlier
  // lap.
  if (slot.bin != b) slot = Bin{b};
  latest_ = latest_ ? std::max(*latest_, b) : b;
  changed_ = changed_ ? Range{std::min(changed_->first, b), std::max(changed_->last, b)} : Range{b, b};
  return &slot;
}

void EnvelopeTrace::write_level(std::uint64_t b, Field field, float level) {
  Bin* slot = slot_for(b);
  if (slot == nullptr) return;
  float& v = field == Field::Captured ? slot->captured : field == Field::Sent ? slot->sent : slot->played;
  if (!std::isnan(level)) v = std::max(v, level);
}

void EnvelopeTrace::record_captured(base::Instant time, std::uint64_t frame, float level) {
  captured_clock_ = time;
  const std::uint64_t b = bin_of(time);
  frame_bins_[frame % kFrameSlots] = {frame, b};
  write_level(b, Field::Captured, level);
}

void EnvelopeTrace::record_sent(std::uint64_t frame, float level) {
  const FrameBin& fb = frame_bins_[frame % kFrameSlots];
  // A later frame may have taken over this entry, and then the level is dropped rather than put in
  // the wrong bin.
  if (fb.frame == frame) write_level(fb.bin, Field::Sent, level);
}

void EnvelopeTrace::record_played(base::Instant time, float level) {
  played_clock_ = time;
  write_level(bin_of(time), Field::Played, level);
}

void EnvelopeTrace::record_stalls(std::uint64_t rebuffer_count, std::uint64_t rebuffer_total_ms) {
  const auto last = last_stall_totals_;
  last_stall_totals_ = StallTotals{rebuffer_count, rebuffer_total_ms};
  // The first call only sets the baseline, and totals that went down set a new one.
  if (!last || rebuffer_count <= last->count || rebuffer_total_ms < last->total_ms || !played_clock_) {
    return;
  }
  const base::Duration stall = base::Duration::from_millis(rebuffer_total_ms - last->total_ms);
  const base::Instant end = *played_clock_;
  const std::uint64_t first = bin_of(end - stall);
  // The end is exclusive: a stall that stops exactly on a bin boundary must not mark the next bin.
  const std::uint64_t final = bin_of(end - base::Duration::from_nanos(1));
  // Only the newest window's worth can survive; earlier bins would share their slots.
  for (std::uint64_t b = std::max(first, final >= kBins ? final - (kBins - 1) : 0); b <= final; ++b) {
    if (Bin* slot = slot_for(b)) slot->gap = true;
  }
}

std::optional<EnvelopeBatch> EnvelopeTrace::take() {
  const auto changed = changed_;
  changed_.reset();
  if (!changed || !latest_) return std::nullopt;
  const std::uint64_t first =
      std::max(changed->first, *latest_ >= kBins - 1 ? *latest_ - (kBins - 1) : 0);
  const std::uint64_t last = std::min(changed->last, *latest_);
  if (last < first) return std::nullopt;

  EnvelopeBatch batch;
  batch.first_bin = first;
  const std::size_t n = static_cast<std::size_t>(last - first + 1);
  batch.captured.reserve(n);
  batch.sent.reserve(n);
  batch.played.reserve(n);
  batch.gap.reserve(n);
  for (std::uint64_t b = first; b <= last; ++b) {
    const Bin& slot = bins_[b % kBins];
    // Bins inside the range that were never written still hold an older lap, so they go out as
    // zeros.
    const bool held = slot.bin == b;
    batch.captured.push_back(held ? level_byte(slot.captured) : 0);
    batch.sent.push_back(held ? level_byte(slot.sent) : 0);
    batch.played.push_back(held ? level_byte(slot.played) : 0);
    batch.gap.push_back(held && slot.gap ? 1 : 0);
  }
  return batch;
}

}  // namespace quorel::core
