// The endpoint audio clients: render, capture, and loopback on a sink's monitor.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>

#include "pulse_format.hpp"

namespace quorel::platform::coreaudio::pulse {

namespace {

using Impl = PulseAudio::Impl;
using namespace std::chrono_literals;

constexpr std::uint32_t kStreamFlags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                       PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING;
// The device period of a stream: playback starts, and resumes after an underrun, once this much
// is queued, and the server asks for more every time this much has played.
constexpr std::uint32_t kPeriodMs = 10;

class EndpointStream final : public StreamLatencySource {
 public:
  EndpointStream(std::shared_ptr<Impl> impl, bool sink, std::string name)
      : impl_(std::move(impl)), sink_(sink), name_(std::move(name)) {}

  ~EndpointStream() override {
    LoopLock lock(impl_->loop.get());
    teardown();
  }

  Result<WaveFormat> mix_format() {
    const ServerView v = impl_->snapshot();
    const DeviceRec* d = v.endpoint(sink_, name_);
    if (d == nullptr) return std::unexpected(kDeviceInvalidated);
    return device_wave_format(*d);
  }

  HResult initialize(ShareMode mode, std::uint32_t flags, ReferenceTime duration,
                     const WaveFormat& format) {
    if (initialized_) return kAlreadyInitialized;
    if (mode != ShareMode::Shared) return kUnsupportedFormat;
    const auto f = stream_format_of(format);
    if (!f) return kUnsupportedFormat;
    const bool loopback = (flags & kStreamFlagsLoopback) != 0;
    if (loopback && !sink_) return kWrongEndpointType;
    capture_ = !sink_ || loopback;
    const ServerView v = impl_->snapshot();
    const DeviceRec* d = v.endpoint(sink_, name_);
    if (d == nullptr) return kDeviceInvalidated;
    format_ = *f;
    buffer_frames_ = frames_of(duration, f->rate);
    wake_bytes_ = std::size_t{f->rate} * kPeriodMs * 3 / 4000 * f->frame_bytes;
    const std::uint32_t buffer_bytes = buffer_frames_ * f->frame_bytes;
    {
      LoopLock lock(impl_->loop.get());
      pa_context* c = impl_->ready_context();
      if (c == nullptr) return kDeviceInvalidated;
      stream_ = new_stream(c, capture_ ? "Quorel capture" : "Quorel playback", *f);
      if (stream_ == nullptr) return kFail;
      pa_stream_set_state_callback(stream_, &EndpointStream::on_state, this);
      pa_stream_set_write_callback(stream_, &EndpointStream::on_request, this);
      pa_stream_set_read_callback(stream_, &EndpointStream::on_read, this);
      pa_stream_set_overflow_callback(stream_, &EndpointStream::on_overflow, this);
      pa_buffer_attr attr{kNoLimit, kNoLimit, kNoLimit, kNoLimit, kNoLimit};
      int rc = 0;
      const auto flags_pa = static_cast<pa_stream_flags_t>(kStreamFlags);
      if (capture_) {
        attr.fragsize = buffer_bytes;
        const std::string& device = loopback ? d->monitor_source : name_;
        rc = pa_stream_connect_record(stream_, device.c_str(), &attr, flags_pa);
      } else {
        attr.tlength = buffer_bytes;
        const std::uint32_t period_bytes = f->rate * kPeriodMs / 1000 * f->frame_bytes;
        attr.prebuf = std::min(buffer_bytes, period_bytes);
        // A request every period, as a device signals its clients, however little was written.
        attr.minreq = std::min(buffer_bytes, period_bytes);
        rc = pa_stream_connect_playback(stream_, name_.c_str(), &attr, flags_pa, nullptr, nullptr);
      }
      if (rc < 0) {
        teardown();
        return kFail;
      }
    }
    // Ready, failed, or given up on.
    std::unique_lock lock(state_mutex_);
    const bool settled =
        state_cv_.wait_for(lock, std::chrono::nanoseconds(impl_->options.call_timeout.as_nanos()),
                           [&] { return state_ == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state_); });
    const pa_stream_state_t state = state_;
    lock.unlock();
    if (!settled || state != PA_STREAM_READY) {
      LoopLock loop(impl_->loop.get());
      const int error = impl_->context == nullptr ? PA_ERR_CONNECTIONTERMINATED
                                                  : pa_context_errno(impl_->context);
      teardown();
      if (!settled) return kFail;
      return error == PA_ERR_NOENTITY || error == PA_ERR_CONNECTIONTERMINATED ||
                     error == PA_ERR_KILLED
                 ? kDeviceInvalidated
                 : kFail;
    }
    {
      LoopLock loop(impl_->loop.get());
      if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_)) {
        if (capture_) {
          std::lock_guard inbox(inbox_mutex_);
          inbox_limit_ = std::max<std::size_t>(got->maxlength, buffer_bytes);
        } else {
          buffer_frames_ = std::max(buffer_frames_, got->tlength / f->frame_bytes);
        }
      }
      scratch_.assign(std::size_t{buffer_frames_} * f->frame_bytes, 0);
      initialized_ = true;
    }
    return kOk;
  }

  HResult set_event(std::shared_ptr<AudioEvent> event) {
    auto ours = std::dynamic_pointer_cast<PulseEvent>(event);
    if (!ours) return kInvalidArg;
    if (!initialized_) return kNotInitialized;
    LoopLock lock(impl_->loop.get());
    event_ = std::move(ours);
    // The server's first request may have come before there was an event to signal.
    event_->signal();
    return kOk;
  }

  Result<std::uint32_t> buffer_size() {
    if (!initialized_) return std::unexpected(kNotInitialized);
    return buffer_frames_;
  }

  Result<std::uint32_t> padding() {
    if (const HResult hr = usable(); failed(hr)) return std::unexpected(hr);
    if (capture_) {
      std::lock_guard inbox(inbox_mutex_);
      const std::size_t released = inbox_.empty() ? 0 : inbox_.front().offset;
      return static_cast<std::uint32_t>((inbox_bytes_ - released) / format_.frame_bytes);
    }
    LoopLock lock(impl_->loop.get());
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return std::unexpected(kDeviceInvalidated);
    const auto room = static_cast<std::uint32_t>(
        std::min<std::size_t>(writable / format_.frame_bytes, buffer_frames_));
    return buffer_frames_ - room;
  }

  HResult start() {
    if (const HResult hr = usable(); failed(hr)) return hr;
    if (running_) return kNotStopped;
    LoopLock lock(impl_->loop.get());
    pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
    if (op == nullptr) return kDeviceInvalidated;
    pa_operation_unref(op);
    running_ = true;
    start_ticks();
    // The server asks for data only once what it asked for before has come; a client that keeps
    // a short lead, as a device's clients do, is woken every period instead.
    if (!capture_) restart_tick(impl_->loop->api(), tick_);
    return kOk;
  }

  HResult stop() {
    if (!initialized_) return kNotInitialized;
    if (!running_) return kFalse;
    running_ = false;
    LoopLock lock(impl_->loop.get());
    stop_ticks();
    if (invalid_.load()) return kOk;
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    return kOk;
  }

  // ---- render ----
  Result<std::uint8_t*> get_buffer(std::uint32_t frames) {
    if (const HResult hr = usable(); failed(hr)) return std::unexpected(hr);
    if (pending_ > 0 || begun_) return std::unexpected(kOutOfOrder);
    if (frames == 0) return scratch_.data();
    if (frames > buffer_frames_) return std::unexpected(kBufferTooLarge);
    LoopLock lock(impl_->loop.get());
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return std::unexpected(kDeviceInvalidated);
    const std::size_t bytes = std::size_t{frames} * format_.frame_bytes;
    if (bytes > writable) return std::unexpected(kBufferTooLarge);
    void* data = nullptr;
    std::size_t got = bytes;
    write_ptr_ = scratch_.data();
    if (pa_stream_begin_write(stream_, &data, &got) == 0 && data != nullptr) {
      if (got >= bytes) {
        write_ptr_ = static_cast<std::uint8_t*>(data);
        begun_ = true;
      } else {
        pa_stream_cancel_write(stream_);
      }
    }
    pending_ = frames;
    return write_ptr_;
  }

  HResult release_buffer(std::uint32_t frames, std::uint32_t flags) {
    if (const HResult hr = usable(); failed(hr)) return hr;
    if (frames > pending_) return pending_ == 0 && frames > 0 ? kOutOfOrder : kInvalidSize;
    LoopLock lock(impl_->loop.get());
    const std::size_t bytes = std::size_t{frames} * format_.frame_bytes;
    HResult hr = kOk;
    if (frames == 0) {
      if (begun_) pa_stream_cancel_write(stream_);
    } else {
      if ((flags & kBufferFlagsSilent) != 0) std::memset(write_ptr_, 0, bytes);
      // A copy of our own buffer; the library's own buffer is handed over as it stands.
      if (pa_stream_write(stream_, write_ptr_, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        hr = kDeviceInvalidated;
      }
    }
    pending_ = 0;
    begun_ = false;
    return hr;
  }

  // ---- capture ----
  // What the server delivered is taken on the loop thread as it comes and handed out from the
  // inbox.
  Result<std::uint32_t> next_packet_size() {
    if (const HResult hr = usable(); failed(hr)) return std::unexpected(hr);
    std::lock_guard inbox(inbox_mutex_);
    return packet_frames();
  }

  Result<CapturePacket> get_packet() {
    if (const HResult hr = usable(); failed(hr)) return std::unexpected(hr);
    if (out_frames_ > 0) return std::unexpected(kOutOfOrder);
    std::lock_guard inbox(inbox_mutex_);
    CapturePacket p;
    p.frames = packet_frames();
    if (p.frames == 0) return p;
    const Piece& front = inbox_.front();
    if (front.hole) {
      p.flags |= kBufferFlagsSilent;
    } else {
      p.data = front.bytes.data() + front.offset;
    }
    if (overflowed_.exchange(false)) p.flags |= kBufferFlagsDataDiscontinuity;
    out_frames_ = p.frames;
    held_ = true;
    return p;
  }

  HResult release_packet(std::uint32_t frames) {
    if (const HResult hr = usable(); failed(hr)) return hr;
    if (frames > out_frames_) return kInvalidSize;
    out_frames_ = 0;
    std::lock_guard inbox(inbox_mutex_);
    held_ = false;
    if (frames == 0 || inbox_.empty()) return kOk;
    Piece& front = inbox_.front();
    front.offset += std::size_t{frames} * format_.frame_bytes;
    if (front.size - front.offset < format_.frame_bytes) pop_front();
    return kOk;
  }

  std::optional<PulseLatency> latency() override {
    if (stream_ == nullptr || invalid_.load()) return std::nullopt;
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
    return PulseLatency{std::string(sink_ ? kSinkIdPrefix : kSourceIdPrefix) + name_, !capture_,
                        negative != 0 ? 0 : usec};
  }

  bool capture() const { return capture_; }
  bool initialized() const { return initialized_; }

 private:
  HResult usable() const {
    if (!initialized_) return kNotInitialized;
    if (invalid_.load()) return kDeviceInvalidated;
    return kOk;
  }

  // Under the inbox lock.
  std::uint32_t packet_frames() const {
    if (inbox_.empty()) return 0;
    const Piece& front = inbox_.front();
    return static_cast<std::uint32_t>(
        std::min<std::size_t>((front.size - front.offset) / format_.frame_bytes, buffer_frames_));
  }

  void pop_front() {
    Piece& front = inbox_.front();
    inbox_bytes_ -= front.size;
    if (!front.hole) spare_.push_back(std::move(front.bytes));
    inbox_.pop_front();
  }

  // On the loop thread: a fragment the server delivered goes into the inbox. Past the server's
  // own limit the oldest goes, as the server's buffer would lose it, but never the packet handed
  // out.
  void add(const std::uint8_t* data, std::size_t bytes) {
    if (bytes < format_.frame_bytes) return;  // less than a frame: nothing to hand out
    std::lock_guard inbox(inbox_mutex_);
    Piece p;
    p.size = bytes;
    p.hole = data == nullptr;
    if (!p.hole) {
      if (!spare_.empty()) {
        p.bytes = std::move(spare_.back());
        spare_.pop_back();
      }
      p.bytes.assign(data, data + bytes);
    }
    inbox_.push_back(std::move(p));
    inbox_bytes_ += bytes;
    while (inbox_bytes_ > inbox_limit_ && inbox_.size() > (held_ ? 2u : 1u)) {
      if (held_) {
        // The pieces move, their bytes do not: the packet handed out stays where it is.
        Piece& second = inbox_[1];
        inbox_bytes_ -= second.size;
        if (!second.hole) spare_.push_back(std::move(second.bytes));
        inbox_.erase(inbox_.begin() + 1);
      } else {
        pop_front();
      }
      overflowed_.store(true);
    }
  }

  // Under the loop lock: once it returns, no callback of the stream runs.
  void teardown() {
    stop_ticks();
    if (stream_ == nullptr) return;
    if (begun_) pa_stream_cancel_write(stream_);
    begun_ = false;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    invalid_.store(true);
  }

  // Under the loop lock. The tick is made disarmed.
  void start_ticks() {
    pa_mainloop_api* api = impl_->loop->api();
    tick_ = api->time_new(api, nullptr, &EndpointStream::on_tick, this);
    unannounced_ = 0;
  }
  void stop_ticks() {
    if (tick_ == nullptr) return;
    impl_->loop->api()->time_free(tick_);
    tick_ = nullptr;
  }

  // The callbacks run on the loop thread and only record and signal (once the loop lets go).
  static void on_tick(pa_mainloop_api* api, pa_time_event* e, const timeval*, void* u) {
    auto* self = static_cast<EndpointStream*>(u);
    self->impl_->loop->signal(self->event_);
    if (self->capture_) {
      self->unannounced_ = 0;
      api->time_restart(e, nullptr);
    } else {
      restart_tick(api, e);
    }
  }
  static void restart_tick(pa_mainloop_api* api, pa_time_event* e) {
    restart_in(api, e, kPeriodMs * PA_USEC_PER_MSEC);
  }
  // A source may post blocks much shorter than a period (a null sink's monitor renders in blocks
  // of its inputs' latency). The client is woken, as a device signals its clients, once most of a
  // period has come, and at the latest a period after the first block that did not wake it.
  void announce(std::size_t bytes) {
    if (tick_ == nullptr) {
      impl_->loop->signal(event_);
      return;
    }
    const bool armed = unannounced_ > 0;
    unannounced_ += bytes;
    if (unannounced_ >= wake_bytes_) {
      unannounced_ = 0;
      impl_->loop->api()->time_restart(tick_, nullptr);
      impl_->loop->signal(event_);
    } else if (!armed && unannounced_ > 0) {
      restart_tick(impl_->loop->api(), tick_);
    }
  }
  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<EndpointStream*>(u);
    const pa_stream_state_t state = pa_stream_get_state(s);
    {
      std::lock_guard lock(self->state_mutex_);
      self->state_ = state;
    }
    self->state_cv_.notify_all();
    if (!PA_STREAM_IS_GOOD(state)) {
      self->invalid_.store(true);
      self->impl_->loop->signal(self->event_);
    }
  }
  static void on_request(pa_stream*, std::size_t, void* u) {
    auto* self = static_cast<EndpointStream*>(u);
    self->impl_->loop->signal(self->event_);
    // The server's request wakes the client as the tick would: the tick comes a whole period
    // after it, so the client is woken once a period, not twice.
    if (self->tick_ != nullptr) {
      restart_tick(self->impl_->loop->api(), self->tick_);
    }
  }
  static void on_read(pa_stream* s, std::size_t, void* u) {
    auto* self = static_cast<EndpointStream*>(u);
    std::size_t delivered = 0;
    take_delivered(s, [&](const std::uint8_t* data, std::size_t bytes) {
      self->add(data, bytes);
      delivered += bytes;
    });
    self->announce(delivered);
  }
  static void on_overflow(pa_stream*, void* u) {
    static_cast<EndpointStream*>(u)->overflowed_.store(true);
  }

  std::shared_ptr<Impl> impl_;
  bool sink_;
  std::string name_;
  bool initialized_ = false;
  bool capture_ = false;
  bool running_ = false;
  StreamFormat format_;
  std::uint32_t buffer_frames_ = 0;
  pa_stream* stream_ = nullptr;    // under the loop lock
  pa_time_event* tick_ = nullptr;  // under the loop lock, while the stream runs
  std::shared_ptr<PulseEvent> event_;
  std::atomic<bool> invalid_{false};
  std::atomic<bool> overflowed_{false};
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  pa_stream_state_t state_ = PA_STREAM_UNCONNECTED;
  // render
  std::vector<std::uint8_t> scratch_;
  std::uint8_t* write_ptr_ = nullptr;
  std::uint32_t pending_ = 0;
  bool begun_ = false;
  // capture
  std::size_t wake_bytes_ = 0;   // three quarters of a period
  std::size_t unannounced_ = 0;  // under the loop lock: delivered since the client was woken
  struct Piece {
    std::vector<std::uint8_t> bytes;  // empty for a hole
    std::size_t size = 0;
    std::size_t offset = 0;  // what the client has released
    bool hole = false;
  };
  std::mutex inbox_mutex_;
  std::deque<Piece> inbox_;  // under inbox_mutex_, as all below
  std::vector<std::vector<std::uint8_t>> spare_;
  // The pieces' sizes, what the client released of the front included.
  std::size_t inbox_bytes_ = 0;
  std::size_t inbox_limit_ = std::size_t{4} << 20;  // the server's default, until it says
  bool held_ = false;                               // the front piece is handed out
  std::uint32_t out_frames_ = 0;                    // the client's own
};

class EndpointRender final : public RenderClient {
 public:
  explicit EndpointRender(std::shared_ptr<EndpointStream> s) : s_(std::move(s)) {}
  Result<std::uint8_t*> get_buffer(std::uint32_t frames) override { return s_->get_buffer(frames); }
  HResult release_buffer(std::uint32_t frames, std::uint32_t flags) override {
    return s_->release_buffer(frames, flags);
  }

 private:
  std::shared_ptr<EndpointStream> s_;
};

class EndpointClient final : public AudioClient {
 public:
  EndpointClient(std::shared_ptr<Impl> impl, bool sink, std::string name)
      : impl_(impl), s_(std::make_shared<EndpointStream>(impl, sink, std::move(name))) {}
  Result<WaveFormat> get_mix_format() override { return s_->mix_format(); }
  HResult initialize(ShareMode mode, std::uint32_t flags, ReferenceTime duration, ReferenceTime,
                     const WaveFormat& format, const Guid*) override {
    const HResult hr = s_->initialize(mode, flags, duration, format);
    if (succeeded(hr)) {
      std::lock_guard lock(impl_->reg_mutex);
      std::erase_if(impl_->latency_sources, [](const auto& w) { return w.expired(); });
      impl_->latency_sources.push_back(s_);
    }
    return hr;
  }
  HResult set_event_handle(std::shared_ptr<AudioEvent> event) override {
    return s_->set_event(std::move(event));
  }
  Result<std::uint32_t> get_buffer_size() override { return s_->buffer_size(); }
  Result<std::uint32_t> get_current_padding() override { return s_->padding(); }
  Result<std::shared_ptr<CaptureClient>> get_capture_client() override {
    if (!s_->initialized()) return std::unexpected(kNotInitialized);
    if (!s_->capture()) return std::unexpected(kNoInterface);
    return std::make_shared<CaptureOf<EndpointStream>>(s_);
  }
  Result<std::shared_ptr<RenderClient>> get_render_client() override {
    if (!s_->initialized()) return std::unexpected(kNotInitialized);
    if (s_->capture()) return std::unexpected(kNoInterface);
    return std::make_shared<EndpointRender>(s_);
  }
  HResult start() override { return s_->start(); }
  HResult stop() override { return s_->stop(); }

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<EndpointStream> s_;
};

}  // namespace

std::shared_ptr<AudioClient> make_endpoint_client(std::shared_ptr<Impl> impl, bool sink,
                                                  std::string name) {
  return std::make_shared<EndpointClient>(std::move(impl), sink, std::move(name));
}

}  // namespace quorel::platform::coreaudio::pulse
