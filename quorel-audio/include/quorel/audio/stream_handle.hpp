#pragma once
// The owner's side of a running stream: the ring end, the shared state and the thread. None of
// the operations waits on the stream thread; releasing the handle stops and joins the thread, so
// once it returns no listener of the stream runs.

#include "quorel/audio/stream_thread.hpp"
#include "quorel/core/audio/sample_ring.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::audio {

// Microphone, loopback and (later) application capture.
class CaptureHandle final : public core::CaptureStream {
 public:
  CaptureHandle(core::SampleRing::Consumer ring, StartedStream started)
      : thread_(std::move(started.thread)),
        ring_(std::move(ring)),
        shared_(std::move(started.shared)) {}

  std::size_t read(std::span<float> out) override;
  std::size_t available() const override;
  void set_data_listener(core::Listener listener) override;
  core::StreamStatus status() const override;

 private:
  // Destroyed last: the ring and the shared state are let go before the thread is joined.
  StreamThread thread_;
  core::SampleRing::Consumer ring_;
  std::shared_ptr<StreamShared> shared_;
};

class RenderHandle final : public core::RenderStream {
 public:
  RenderHandle(core::SampleRing::Producer ring, StartedStream started)
      : thread_(std::move(started.thread)),
        ring_(std::move(ring)),
        shared_(std::move(started.shared)) {}

  std::size_t write(std::span<const float> samples) override;
  core::RenderQueue queued() const override;
  core::StreamStatus status() const override;

 private:
  StreamThread thread_;
  core::SampleRing::Producer ring_;
  std::shared_ptr<StreamShared> shared_;
};

// (dropped, the status code of the stream's status byte).
core::StreamStatus stream_status(const StreamShared& shared);

// Starts the stream `key_prefix` + `id` on the thread `thread_name`: the thread's `Kind` gets
// `thread_end` of the stream's ring, the `Handle` keeps `handle_end`.
template <class Kind, class Handle, class ThreadEnd, class HandleEnd>
std::expected<std::unique_ptr<Handle>, ErrorCode> start_ring_stream(
    ContextRef ctx, std::string_view key_prefix, std::string_view id, std::string_view thread_name,
    ThreadEnd thread_end, HandleEnd handle_end) {
  auto started = start_stream(
      std::move(ctx), std::string(key_prefix) + std::string(id), std::string(id),
      std::string(thread_name),
      [ring = std::move(thread_end)](StreamEnv& env) { return std::make_unique<Kind>(env, ring); });
  if (!started) return std::unexpected(started.error());
  return std::make_unique<Handle>(std::move(handle_end), std::move(*started));
}

}  // namespace quorel::audio
