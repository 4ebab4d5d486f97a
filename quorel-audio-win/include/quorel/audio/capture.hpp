#pragma once
// Microphone capture, and loopback capture of what a playback endpoint plays: the thread
// "quorel-capture" opens the endpoint in shared mode at 48 kHz float, folds each packet to mono
// and pushes it into the stream's ring. Also the endpoint opener the render stream uses.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "quorel/audio/audio_error.hpp"
#include "quorel/audio/context.hpp"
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
