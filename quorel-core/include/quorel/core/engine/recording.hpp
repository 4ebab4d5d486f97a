#pragma once
// A finished recording of speak mode: the kept translated speech, 16-bit mono at 24 kHz, in the
// chunks the recording tap filled. Shared by reference once finished; nobody changes it.

#include <cstdint>
#include <memory>
#include <vector>

namespace quorel::core {

struct FinishedRecording {
  std::vector<std::vector<std::int16_t>> chunks;
  std::uint64_t samples = 0;
};

// None (null) when there is no finished recording.
using RecordingRef = std::shared_ptr<const FinishedRecording>;

}  // namespace quorel::core
