#include "quorel/audio/render.hpp"

#include <algorithm>
#include <cstring>

#include "quorel/audio/com.hpp"
#include "quorel/audio/endpoints.hpp"
#include "quorel/audio/stream_handle.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"

namespace quorel::audio {

namespace {

constexpr std::string_view kOpenTarget = "quorel_audio_win::render::open";

class RenderKind final : public StreamKind {
 public:
  RenderKind(StreamEnv& env, core::SampleRing::Consumer ring) : env_(env), ring_(std::move(ring)) {}

  std::expected<void, ErrorCode> open() override {
    auto opened = open_render_endpoint(*env_.ctx, env_.id);
    if (!opened) return std::unexpected(error_code_from_audio_error(opened.error()));
    auto render = present(opened->client->get_render_client());
    if (!render) return std::unexpected(error_code_from_hresult(render.error()));
    const std::size_t frames = opened->buffer_frames;
    run_.mono.assign(frames, 0.0f);
    run_.interleaved.assign(frames * opened->channels, 0.0f);
    run_.last_queued = 0;
    run_.last_fill.reset();
    run_.opened = std::move(*opened);
    run_.render = std::move(*render);
    env_.shared->device_buffer.store(frames, std::memory_order_relaxed);
    return {};
  }

  RunEnd run() override {
    const RunEnd end = play();
    (void)run_.opened.client->stop();  // a failing stop changes nothing
    run_ = RenderRun{};
    env_.shared->device_queued.store(0, std::memory_order_relaxed);
    return end;
  }

 private:
  RunEnd play() {
    const base::Clock& clock = *env_.ctx->clock;
    if (!fill_render_buffer(run_, ring_, *env_.shared, played_, clock)) return RunEnd::Failed;
    if (ca::failed(run_.opened.client->start())) return RunEnd::Failed;
    env_.shared->set_status(kStateRunning);
    base::Instant last_event = env_.now();
    while (!env_.stopping()) {
      if (run_.opened.event->wait(kEventWait) != ca::AudioEvent::Wait::Signaled) {
        if (since(env_.now(), last_event) > kStallLimit) return RunEnd::Failed;
        continue;
      }
      last_event = env_.now();
      if (!fill_render_buffer(run_, ring_, *env_.shared, played_, clock)) return RunEnd::Failed;
    }
    return RunEnd::Stopped;
  }

  StreamEnv& env_;
  core::SampleRing::Consumer ring_;
  RenderRun run_;
  bool played_ = false;  // survives reopens: underruns count on after a restart
};

// The other ends of the cable whose end `id` is, in the cable-end order; none when `id` is not a
// cable end or the ends cannot be listed.
std::vector<std::string> cable_siblings(const AudioContext& ctx, std::string_view id) {
  auto enumerator = create_enumerator(*ctx.system);
  if (!enumerator) return {};
  auto entries = list_endpoints(**enumerator, core::DeviceFlow::Render);
  if (!entries) return {};
  std::erase_if(*entries,
                [](const EndpointEntry& e) { return !is_vb_cable_driver(e.matching_device_id); });
  if (std::none_of(entries->begin(), entries->end(),
                   [&](const EndpointEntry& e) { return e.id == id; })) {
    return {};
  }
  std::erase_if(*entries, [&](const EndpointEntry& e) { return e.id == id; });
  std::stable_sort(entries->begin(), entries->end(), cable_end_before);
  std::vector<std::string> ids;
  for (auto& e : *entries) {
    if (std::find(ids.begin(), ids.end(), e.id) == ids.end()) ids.push_back(std::move(e.id));
  }
  return ids;
}

}  // namespace

std::expected<OpenedClient, AudioError> open_render_endpoint(const AudioContext& ctx,
                                                             std::string_view id) {
  auto chosen = open_audio_client(ctx, id, Direction::Render, kRenderBuffer);
  if (chosen || !chosen.error().is_platform(ca::kDeviceInUse)) return chosen;
  const std::vector<std::string> siblings = cable_siblings(ctx, id);
  for (const auto& sibling : siblings) {
    if (auto other = open_audio_client(ctx, sibling, Direction::Render, kRenderBuffer)) {
      base::log::info(kOpenTarget, "virtual cable: playing into another end of the same cable");
      return other;
    }
  }
  if (!siblings.empty()) {
    base::log::warn(kOpenTarget,
                    "virtual cable: playback end in use and no other end of the cable could be "
                    "opened");
  }
  return chosen;
}

std::expected<void, ErrorCode> fill_render_buffer(RenderRun& run, core::SampleRing::Consumer& ring,
                                                  StreamShared& shared, bool& played,
                                                  const base::Clock& clock) {
  const std::uint32_t buffer_frames = run.opened.buffer_frames;
  const auto padding = run.opened.client->get_current_padding();
  if (!padding) return std::unexpected(error_code_from_hresult(padding.error()));
  const std::uint64_t q = std::min(*padding, buffer_frames);
  const base::Instant now = clock.elapsed();

  if (played && run.last_fill && q == 0) {
    const base::u128 expected_ns =
        static_cast<base::u128>(run.last_queued) * 1'000'000'000u / kSampleRate;
    const base::Duration expected = base::Duration::from_nanos(
        expected_ns > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(expected_ns));
    const base::Duration elapsed = since(now, *run.last_fill);
    if (elapsed >= expected + kUnderrunSlack) {
      const double lost = since(elapsed, expected).as_secs_f64() * kSampleRate;
      shared.add_dropped(lost >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(lost));
    }
  }

  const bool played_before = played;
  const std::uint64_t free = buffer_frames - q;
  const std::uint64_t n = ring.read(std::span(run.mono).first(std::min(free, ring.available())));
  if (n > 0) played = true;

  std::uint64_t pad = 0;
  const std::uint64_t target = std::min(buffer_frames, kRenderLeadFrames);
  if (q + n < target) {
    pad = std::min(target - q - n, free - n);
    std::fill_n(run.mono.begin() + static_cast<std::ptrdiff_t>(n), pad, 0.0f);
    if (played_before || played) shared.add_dropped(pad);
  }

  const std::uint64_t u = n + pad;
  if (u > 0) {
    const std::uint16_t channels = run.opened.channels;
    for (std::uint64_t i = 0; i < u; ++i) {
      std::fill_n(run.interleaved.begin() + static_cast<std::ptrdiff_t>(i * channels), channels,
                  run.mono[i]);
    }
    const auto frames = static_cast<std::uint32_t>(u);
    auto buffer = run.render->get_buffer(frames);
    if (!buffer) return std::unexpected(error_code_from_hresult(buffer.error()));
    if (*buffer == nullptr) return std::unexpected(ErrorCode::DeviceUnavailable);
    std::memcpy(*buffer, run.interleaved.data(), std::size_t{frames} * run.opened.block_align);
    if (const ca::HResult hr = run.render->release_buffer(frames, 0); ca::failed(hr)) {
      return std::unexpected(error_code_from_hresult(hr));
    }
  }

  run.last_queued = q + u;
  run.last_fill = now;
  shared.device_queued.store(q + u, std::memory_order_relaxed);
  return {};
}

std::expected<std::unique_ptr<core::RenderStream>, ErrorCode> start_render_stream(
    ContextRef ctx, std::string_view device_id) {
  auto [producer, consumer] = core::SampleRing::create(core::kStreamRingSamples);
  return start_ring_stream<RenderKind, RenderHandle>(std::move(ctx), "render:", device_id,
                                                     kRenderThreadName, std::move(consumer),
                                                     std::move(producer));
}

}  // namespace quorel::audio
