#pragma once
// The delay from the start of the user's speech to the first translated audio that follows it,
// per direction, with the last 20 values for a median. Engine thread only; fixed storage.

#include <array>
#include <cstddef>
#include <optional>

#include "quorel/base/time.hpp"

namespace quorel::core {

class LatencyMeter {
 public:
  static constexpr std::size_t kHistory = 20;
  // Translated audio after less than this without any continues the same reply.
  static constexpr base::Duration kReplyGap = base::Duration::from_millis(500);
  // A mark this long after the end of speech with no translation is given up.
  static constexpr base::Duration kGiveUp = base::Duration::from_secs(5);

  // One frame: whether it carries translated audio. A new latency, when this frame measured one.
  std::optional<base::Duration> step(base::Instant now, bool translated);

  // The lower median of the history.
  std::optional<base::Duration> median() const;
  std::optional<base::Duration> last_latency() const { return last_latency_; }

  // The speech edges of the uplink keep these.
  base::OptInstant mark;
  base::OptInstant speech_end;
  base::OptInstant last_arrival;

  // Forgets the speech being measured (not the history).
  void clear_marks() { mark = speech_end = last_arrival = std::nullopt; }

 private:
  std::array<base::Duration, kHistory> history_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::optional<base::Duration> last_latency_;
};

}  // namespace quorel::core
