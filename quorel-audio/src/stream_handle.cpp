#include "quorel/audio/stream_handle.hpp"

#include <algorithm>

namespace quorel::audio {

core::StreamStatus stream_status(const StreamShared& shared) {
  return {shared.dropped.load(std::memory_order_relaxed),
          core::status_code_from_stream_state(shared.status.load(std::memory_order_relaxed))};
}

std::size_t CaptureHandle::read(std::span<float> out) {
  return static_cast<std::size_t>(ring_.read(out));
}

std::size_t CaptureHandle::available() const { return static_cast<std::size_t>(ring_.available()); }

void CaptureHandle::set_data_listener(core::Listener listener) {
  shared_->data_listener.replace(std::move(listener));
}

core::StreamStatus CaptureHandle::status() const { return stream_status(*shared_); }

std::size_t RenderHandle::write(std::span<const float> samples) {
  // Only what fits is offered, so the ring's overflow count stays untouched.
  const std::size_t n = std::min<std::size_t>(samples.size(), ring_.free_space());
  return static_cast<std::size_t>(ring_.push(samples.first(n)));
}

core::RenderQueue RenderHandle::queued() const {
  return {static_cast<std::size_t>(shared_->device_queued.load(std::memory_order_relaxed) +
                                   ring_.available()),
          static_cast<std::size_t>(shared_->device_buffer.load(std::memory_order_relaxed) +
                                   ring_.capacity())};
}

core::StreamStatus RenderHandle::status() const { return stream_status(*shared_); }

}  // namespace quorel::audio
