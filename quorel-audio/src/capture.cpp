#include "quorel/audio/capture.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quorel/audio/com.hpp"
#include "quorel/audio/stream_handle.hpp"
#include "quorel/base/text.hpp"
#include "quorel/core/audio/resampler.hpp"

namespace quorel::audio {

namespace {

std::expected<OpenedClient, AudioError> try_open(const AudioContext& ctx, std::u16string_view id,
                                                 Direction direction, base::Duration buffer) {
  using E = AudioError;
  auto enumerator = present(ctx.system->create_device_enumerator());
  if (!enumerator) return std::unexpected(E::platform(enumerator.error()));
  auto device = present((*enumerator)->get_device(id));
  if (!device) return std::unexpected(E::platform(device.error()));
  const auto flow = (*device)->get_data_flow();
  if (!flow) return std::unexpected(E::platform(flow.error()));
  if (*flow != static_cast<std::uint32_t>(ca::DataFlow::Render) &&
      *flow != static_cast<std::uint32_t>(ca::DataFlow::Capture)) {
    return std::unexpected(E::internal());
  }
  const bool endpoint_renders = *flow == static_cast<std::uint32_t>(ca::DataFlow::Render);
  if (direction == Direction::Render && !endpoint_renders) return std::unexpected(E::internal());

  auto client = present((*device)->activate_audio_client());
  if (!client) return std::unexpected(E::platform(client.error()));
  const auto mix = (*client)->get_mix_format();
  if (!mix) return std::unexpected(E::platform(mix.error()));
  const std::uint16_t channels = mix->channels == 0 ? 1 : mix->channels;
  const ca::WaveFormat format = stream_format(channels);

  const bool loopback = direction == Direction::Capture && endpoint_renders;
  const std::uint32_t flags = kSharedStreamFlags | (loopback ? ca::kStreamFlagsLoopback : 0);
  if (const ca::HResult hr = (*client)->initialize(ca::ShareMode::Shared, flags,
                                                   reference_time(buffer), 0, format, nullptr);
      ca::failed(hr)) {
    return std::unexpected(E::platform(hr));
  }
  auto event = present(ctx.system->create_event());
  if (!event) return std::unexpected(E::platform(event.error()));
  if (const ca::HResult hr = (*client)->set_event_handle(*event); ca::failed(hr)) {
    return std::unexpected(E::platform(hr));
  }
  const auto frames = (*client)->get_buffer_size();
  if (!frames) return std::unexpected(E::platform(frames.error()));
  return OpenedClient{
      format.block_align, std::move(*client), std::move(*event), channels, *frames, loopback};
}

// The kind-specific part of "quorel-capture".
class CaptureKind final : public StreamKind {
 public:
  CaptureKind(StreamEnv& env, core::SampleRing::Producer ring)
      : env_(env), ring_(std::move(ring)) {}

  std::expected<void, ErrorCode> open() override {
    auto opened = open_audio_client(*env_.ctx, env_.id, Direction::Capture, kCaptureBuffer);
    if (!opened) return std::unexpected(error_code_from_audio_error(opened.error()));
    auto capture = present(opened->client->get_capture_client());
    if (!capture) return std::unexpected(error_code_from_hresult(capture.error()));
    const std::size_t frames = opened->buffer_frames;
    reader_.prepare(std::move(*capture), opened->channels,
                    {frames * opened->block_align, frames * opened->channels, frames});
    opened_ = std::move(*opened);
    return {};
  }

  RunEnd run() override {
    const RunEnd end = move_audio();
    (void)opened_.client->stop();  // a failing stop changes nothing
    reader_.release();
    opened_ = OpenedClient{};
    return end;
  }

 private:
  RunEnd move_audio() {
    if (ca::failed(opened_.client->start())) return RunEnd::Failed;
    const bool loopback = opened_.is_loopback;
    if (loopback) env_.shared->set_status(kStateRunning);
    base::Instant last_data = env_.now();
    while (!env_.stopping()) {
      const bool signaled = opened_.event->wait(kEventWait) == ca::AudioEvent::Wait::Signaled;
      // A loopback endpoint signals only while something plays: it reads after every wait and
      // never stalls.
      if (!signaled && !loopback) {
        if (since(env_.now(), last_data) > kStallLimit) return RunEnd::Failed;
        continue;
      }
      if (!reader_.deliver_wake(ring_, env_, last_data, !loopback)) return RunEnd::Failed;
    }
    return RunEnd::Stopped;
  }

  StreamEnv& env_;
  core::SampleRing::Producer ring_;
  OpenedClient opened_;
  PacketReader reader_;
};

}  // namespace

void PacketReader::prepare(std::shared_ptr<ca::CaptureClient> capture, std::uint16_t channels,
                           Sizes sizes) {
  capture_ = std::move(capture);
  channels_ = channels;
  bytes_.assign(sizes.bytes, 0);
  floats_.assign(sizes.floats, 0.0f);
  mono_.assign(sizes.mono, 0.0f);
  first_packet_ = true;
}

std::expected<std::uint64_t, ca::HResult> PacketReader::read_packets(
    core::SampleRing::Producer& ring, StreamShared& shared) {
  const std::size_t block_align = std::size_t{channels_} * sizeof(float);
  std::uint64_t delivered = 0;
  for (;;) {
    const auto size = capture_->get_next_packet_size();
    if (!size) return std::unexpected(size.error());
    if (*size == 0) return delivered;
    const auto packet = capture_->get_buffer();
    if (!packet) return std::unexpected(packet.error());
    const std::size_t length = std::size_t{packet->frames} * block_align;
    if (length > bytes_.size()) return std::unexpected(ca::kInvalidSize);
    if ((packet->flags & ca::kBufferFlagsSilent) != 0 || packet->data == nullptr) {
      std::fill_n(bytes_.begin(), length, std::uint8_t{0});
    } else {
      std::memcpy(bytes_.data(), packet->data, length);
    }
    if (const ca::HResult hr = capture_->release_buffer(packet->frames); ca::failed(hr)) {
      return std::unexpected(hr);
    }
    if (packet->frames == 0) return delivered;

    const std::size_t floats = std::min(length / sizeof(float), floats_.size());
    std::memcpy(floats_.data(), bytes_.data(), floats * sizeof(float));
    const std::size_t n = core::downmix_to_mono(std::span(floats_).first(floats), channels_, mono_);
    const std::uint64_t taken = ring.push(std::span<const float>(mono_).first(n));
    std::uint64_t lost = n - taken;
    if ((packet->flags & ca::kBufferFlagsDataDiscontinuity) != 0 && !first_packet_) lost += n;
    first_packet_ = false;
    if (lost > 0) shared.add_dropped(lost);
    delivered += packet->frames;
  }
}

bool PacketReader::deliver_wake(core::SampleRing::Producer& ring, const StreamEnv& env,
                                base::Instant& last_data, bool can_stall) {
  const auto frames = read_packets(ring, *env.shared);
  if (!frames) return false;
  if (*frames > 0) {
    last_data = env.now();
    env.shared->set_status(kStateRunning);
    env.shared->data_listener.try_notify();
    return true;
  }
  return !can_stall || since(env.now(), last_data) <= kStallLimit;
}

ca::WaveFormat stream_format(std::uint16_t channels) {
  ca::WaveFormat f;
  f.format_tag = ca::kWaveFormatExtensible;
  f.channels = channels;
  f.samples_per_sec = kSampleRate;
  f.avg_bytes_per_sec = channels * kSampleRate * 4;
  f.block_align = static_cast<std::uint16_t>(channels * 4);
  f.bits_per_sample = 32;
  f.cb_size = ca::kWaveFormatExtensibleExtra;
  f.valid_bits_per_sample = 32;
  f.channel_mask = channels < 19 ? (1u << channels) - 1 : 0;
  f.sub_format = ca::kSubtypeIeeeFloat;
  return f;
}

std::expected<OpenedClient, AudioError> open_audio_client(const AudioContext& ctx,
                                                          std::string_view id, Direction direction,
                                                          base::Duration buffer) {
  // An id that is not text is no endpoint's name.
  const auto wide = base::utf8_to_utf16(id);
  if (!wide) return std::unexpected(AudioError::not_found());
  auto first = try_open(ctx, *wide, direction, buffer);
  if (first || !first.error().is_platform(ca::kDeviceInUse)) return first;
  ctx.clock->sleep_for(kInUseRetry);
  return try_open(ctx, *wide, direction, buffer);
}

std::expected<std::unique_ptr<core::CaptureStream>, ErrorCode> start_capture_stream(
    ContextRef ctx, std::string_view device_id) {
  auto [producer, consumer] = core::SampleRing::create(core::kStreamRingSamples);
  return start_ring_stream<CaptureKind, CaptureHandle>(std::move(ctx), "capture:", device_id,
                                                       kCaptureThreadName, std::move(producer),
                                                       std::move(consumer));
}

}  // namespace quorel::audio
