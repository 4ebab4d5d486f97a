#pragma once
// The last 10.24 s of a direction in 20 ms bins: the peak of the sound captured, of what was sent
// to the service, of the translation played, and where playback stalled. Two fixed rings built
// with the trace; every write is a few stores. Engine thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorel/base/time.hpp"

namespace quorel::core {

// The changed bins since the last take: element i belongs to bin `first_bin` + i.
struct EnvelopeBatch {
  std::uint64_t first_bin = 0;
  std::vector<std::uint8_t> captured;
  std::vector<std::uint8_t> sent;
  std::vector<std::uint8_t> played;
  std::vector<std::uint8_t> gap;  // 0 or 1
};

// A linear level as a byte: -60 dBFS or less is 0, 0 dBFS is 255.
std::uint8_t level_byte(float level);

class EnvelopeTrace {
 public:
  static constexpr std::uint64_t kBins = 512;
  static constexpr std::uint64_t kFrameSlots = 1024;
  static constexpr std::uint64_t kBinMillis = 20;

  static std::uint64_t bin_of(base::Instant t) { return t.as_millis() / kBinMillis; }

  // A captured frame at `time`; `frame` is its number, by which its sent level finds it later.
  void record_captured(base::Instant time, std::uint64_t frame, float level);
  // The level sent for captured frame `frame`; lost once its slot served a later frame.
  void record_sent(std::uint64_t frame, float level);
  void record_played(base::Instant time, float level);
  // The playback's stall totals, every frame: a new stall marks the bins it covered, ending at the
  // last played time.
  void record_stalls(std::uint64_t rebuffer_count, std::uint64_t rebuffer_total_ms);

  // The bins written since the last take, within the window; none when there are none.
  std::optional<EnvelopeBatch> take();
  // Forget what changed (nobody is listening).
  void clear_changed() { changed_.reset(); }

 private:
  enum class Field { Captured, Sent, Played };
  struct Bin {
    std::optional<std::uint64_t> bin;
    float captured = 0.0f;
    float sent = 0.0f;
    float played = 0.0f;
    bool gap = false;
  };
  struct FrameBin {
    std::optional<std::uint64_t> frame;
    std::uint64_t bin = 0;
  };
  struct Range {
    std::uint64_t first, last;
  };
  struct StallTotals {
    std::uint64_t count, total_ms;
  };

  // The slot of bin `b`, taken over when it held another bin; null when `b` is older than the
  // window. Marks `b` as written.
  Bin* slot_for(std::uint64_t b);
  void write_level(std::uint64_t b, Field field, float level);

  std::array<Bin, kBins> bins_{};
  std::array<FrameBin, kFrameSlots> frame_bins_{};
  std::optional<std::uint64_t> latest_;
  std::optional<Range> changed_;
  base::OptInstant captured_clock_;
  base::OptInstant played_clock_;
  std::optional<StallTotals> last_stall_totals_;
};

}  // namespace quorel::core
