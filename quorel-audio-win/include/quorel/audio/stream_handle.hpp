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

}  // namespace quorel::audio
