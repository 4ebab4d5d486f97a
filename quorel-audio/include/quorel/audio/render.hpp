#pragma once
// Playback: the thread "quorel-render" opens the endpoint in shared mode at 48 kHz float and, at
// every buffer event, tops the device buffer up from the stream's ring, each mono sample on every
// channel. A dry ring is padded with silence so at least 10 ms stay queued, and the time the device
// went without audio is counted. A cable end in use gives way to another end of the same cable.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "quorel/audio/capture.hpp"
#include "quorel/audio/stream_thread.hpp"
#include "quorel/core/audio/sample_ring.hpp"

namespace quorel::audio {

inline constexpr std::string_view kRenderThreadName = "quorel-render";
inline constexpr base::Duration kRenderBuffer = base::Duration::from_millis(40);
// Kept queued in the device while the ring is dry: 10 ms.
inline constexpr std::uint32_t kRenderLeadFrames = 480;
// A dry device counts as an underrun once it went this much longer without audio than the
// frames it had queued last.
inline constexpr base::Duration kUnderrunSlack = base::Duration::from_millis(10);

// The state of one render run, rebuilt at every open.
struct RenderRun {
  OpenedClient opened;
  std::shared_ptr<ca::RenderClient> render;
  std::vector<float> mono;         // buffer_frames samples
  std::vector<float> interleaved;  // buffer_frames × channels samples
  std::uint64_t last_queued = 0;
  std::optional<base::Instant> last_fill;
};

// Opens `id`, or when it is a cable end in use, the first other end of the same cable that opens.
std::expected<OpenedClient, AudioError> open_render_endpoint(const AudioContext& ctx,
                                                             std::string_view id);

// One top-up of the device buffer from the ring. `played` is the thread's: set by the first fill
// that takes samples, never cleared.
std::expected<void, ErrorCode> fill_render_buffer(RenderRun& run, core::SampleRing::Consumer& ring,
                                                  StreamShared& shared, bool& played,
                                                  const base::Clock& clock);

std::expected<std::unique_ptr<core::RenderStream>, ErrorCode> start_render_stream(
    ContextRef ctx, std::string_view device_id);

}  // namespace quorel::audio
