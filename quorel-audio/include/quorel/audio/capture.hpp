#pragma once
// Microphone capture, and loopback capture of what a playback endpoint plays: the thread
// "quorel-capture" opens the endpoint in shared mode at 48 kHz float, folds each packet to mono
// and pushes it into the stream's ring. Also the endpoint opener the render stream uses.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include <vector>

#include "quorel/audio/audio_error.hpp"
#include "quorel/audio/context.hpp"
#include "quorel/audio/stream_thread.hpp"
#include "quorel/core/audio/sample_ring.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;

inline constexpr std::string_view kCaptureThreadName = "quorel-capture";
inline constexpr base::Duration kCaptureBuffer = base::Duration::from_millis(50);
inline constexpr base::Duration kInUseRetry = base::Duration::from_millis(100);
// The longest wait for the audio event before the stop flag and the stall rule are looked at.
inline constexpr base::Duration kEventWait = base::Duration::from_millis(100);
// A capture that is not a loopback, or a render stream, fails its run after this long without
// data or events.
inline constexpr base::Duration kStallLimit = base::Duration::from_secs(2);
inline constexpr std::uint32_t kSampleRate = 48000;

// Event-driven shared mode with the system's conversion to our format.
inline constexpr std::uint32_t kSharedStreamFlags = ca::kStreamFlagsEventCallback |
                                                    ca::kStreamFlagsAutoConvertPcm |
                                                    ca::kStreamFlagsSrcDefaultQuality;

// A duration in the audio client's 100 ns units.
constexpr ca::ReferenceTime reference_time(base::Duration d) {
  return static_cast<ca::ReferenceTime>(d.as_nanos() / 100);
}

enum class Direction : std::uint8_t { Capture, Render };

// An initialised shared-mode client with its event. Releasing it releases both.
struct OpenedClient {
  std::uint32_t block_align = 0;  // channels × 4
  std::shared_ptr<ca::AudioClient> client;
  std::shared_ptr<ca::AudioEvent> event;
  std::uint16_t channels = 0;
  std::uint32_t buffer_frames = 0;
  bool is_loopback = false;  // a capture asked of a playback endpoint
};

// Moves the packets of a capture client into a stream's ring, each frame folded to the mean of its
// channels. Its buffers are made by prepare(), when a run begins, so reading allocates nothing.
class PacketReader {
 public:
  // The capacities of the byte, float and mono buffers.
  struct Sizes {
    std::size_t bytes = 0;
    std::size_t floats = 0;
    std::size_t mono = 0;
  };
  void prepare(std::shared_ptr<ca::CaptureClient> capture, std::uint16_t channels, Sizes sizes);
  // Drains every waiting packet into `ring`; samples that do not fit, and those of a packet
  // flagged as a discontinuity (except the first packet since prepare), count as dropped. The
  // frames delivered, or the status of the call that failed.
  std::expected<std::uint64_t, ca::HResult> read_packets(core::SampleRing::Producer& ring,
                                                         StreamShared& shared);
  // One wake's reading: audio marks the stream running, moves `last_data` and tells the data
  // listener. False when the reading failed, or when `can_stall` and more than 2 s passed since
  // `last_data`.
  bool deliver_wake(core::SampleRing::Producer& ring, const StreamEnv& env,
                    base::Instant& last_data, bool can_stall);
  void release() { capture_.reset(); }

 private:
  std::shared_ptr<ca::CaptureClient> capture_;
  std::uint16_t channels_ = 1;
  std::vector<std::uint8_t> bytes_;
  std::vector<float> floats_;
  std::vector<float> mono_;
  bool first_packet_ = true;
};

// The 48 kHz 32-bit float extensible format of `channels` channels.
ca::WaveFormat stream_format(std::uint16_t channels);

// Opens the endpoint `id` for `direction` with a buffer of `buffer`. An endpoint in use is tried
// once more after 100 ms. Runs on a thread that has joined the apartment.
std::expected<OpenedClient, AudioError> open_audio_client(const AudioContext& ctx,
                                                          std::string_view id, Direction direction,
                                                          base::Duration buffer);

std::expected<std::unique_ptr<core::CaptureStream>, ErrorCode> start_capture_stream(
    ContextRef ctx, std::string_view device_id);

}  // namespace quorel::audio
