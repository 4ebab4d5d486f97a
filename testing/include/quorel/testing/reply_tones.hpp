#pragma once
// The live peer's answers in the end-to-end runs: each turn a tone of its own, so the order in
// which the answers come out of a device can be read back.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quorel::testing {

// Turn n, counted over the whole run, is answered at this frequency (cycling).
inline const std::vector<double> kReplyHz = {400.0, 700.0, 1000.0};
inline constexpr std::size_t kReplySamples = 19'200;  // 0.8 s at 24 kHz

// The answer to `turn`: mono 16-bit samples at 24 kHz, faded in and out over 5 ms.
inline std::vector<std::int16_t> reply_tone(std::size_t turn) {
  const double hz = kReplyHz[turn % kReplyHz.size()];
  std::vector<std::int16_t> out(kReplySamples);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double fade = std::min({1.0, i / 120.0, (out.size() - i) / 120.0});
    out[i] = static_cast<std::int16_t>(9000.0 * fade *
                                       std::sin(2 * std::numbers::pi * hz * i / 24000.0));
  }
  return out;
}

}  // namespace quorel::testing
