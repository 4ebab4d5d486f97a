// What the endpoint streams and the process-loopback mix share: the stream format they read off a
// wave format, buffer sizes in frames, new streams on the context, reading what a record stream
// delivered, their timers on the loop, and the capture service.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>

#include "pulse_impl.hpp"

namespace quorel::platform::coreaudio::pulse {

inline constexpr std::uint32_t kNoLimit = static_cast<std::uint32_t>(-1);

struct StreamFormat {
  pa_sample_format_t sample = PA_SAMPLE_INVALID;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t frame_bytes = 0;
};

inline std::optional<StreamFormat> stream_format_of(const WaveFormat& f) {
  const bool extensible = f.format_tag == kWaveFormatExtensible && f.cb_size >= 22;
  const bool is_float =
      f.format_tag == kWaveFormatIeeeFloat || (extensible && f.sub_format == kSubtypeIeeeFloat);
  const bool is_pcm = f.format_tag == kWaveFormatPcm || (extensible && f.sub_format == kSubtypePcm);
  StreamFormat s;
  if (is_float && f.bits_per_sample == 32) {
    s.sample = PA_SAMPLE_FLOAT32LE;
  } else if (is_pcm && f.bits_per_sample == 16) {
    s.sample = PA_SAMPLE_S16LE;
  } else {
    return std::nullopt;
  }
  if (f.channels == 0 || f.channels > PA_CHANNELS_MAX || f.samples_per_sec == 0 ||
      f.samples_per_sec > PA_RATE_MAX) {
    return std::nullopt;
  }
  s.rate = f.samples_per_sec;
  s.channels = f.channels;
  s.frame_bytes = static_cast<std::uint32_t>(f.channels) * (f.bits_per_sample / 8);
  return s;
}

inline std::uint32_t frames_of(ReferenceTime duration, std::uint32_t rate) {
  const auto frames =
      static_cast<std::uint64_t>(std::max<ReferenceTime>(duration, 0)) * rate / 10'000'000u;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(frames, 1, rate * 10ull));
}

inline pa_stream* new_stream(pa_context* c, const char* name, const StreamFormat& f) {
  pa_sample_spec ss{f.sample, f.rate, static_cast<std::uint8_t>(f.channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, f.channels, PA_CHANNEL_MAP_WAVEEX);
  return pa_stream_new(c, name, &ss, &map);
}

// On the loop thread: hands each fragment a record stream has delivered to `take(data, bytes)`
// (data null for a hole) and drops it, until none is left. Taken there as it comes: a drop on
// another thread wakes the loop.
template <class Take>
void take_delivered(pa_stream* s, Take&& take) {
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    take(static_cast<const std::uint8_t*>(data), bytes);
    pa_stream_drop(s);
  }
}

// On the loop thread: sets a time event of the loop to fire `after` microseconds from now.
inline void restart_in(pa_mainloop_api* api, pa_time_event* e, pa_usec_t after) {
  timeval when{};
  pa_timeval_add(pa_gettimeofday(&when), after);
  api->time_restart(e, &when);
}

// The capture service of a stream core (an endpoint stream or the process-loopback mix).
template <class Core>
class CaptureOf final : public CaptureClient {
 public:
  explicit CaptureOf(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  Result<std::uint32_t> get_next_packet_size() override { return core_->next_packet_size(); }
  Result<CapturePacket> get_buffer() override { return core_->get_packet(); }
  HResult release_buffer(std::uint32_t frames) override { return core_->release_packet(frames); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quorel::platform::coreaudio::pulse
