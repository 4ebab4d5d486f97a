// The simulator's audio clients and the events they signal.
#include <cstring>

#include "sim_state.hpp"

namespace quorel::platform::coreaudio {

namespace {

using State = SimAudio::State;

// ---- events ----------------------------------------------------------------------------------

class SimEvent;

// True when the client's event should fire now; `next` is the next time it might.
bool poll_client(State& s, ClientState& c, Instant now, base::OptInstant& next) {
  // Must be called with the state's mutex held, since it both reads the queues and updates the
  // client's firing marks. An empty `next` means that no time is known at which the event could
  // fire.
  next.reset();
  if (!c.started) return false;
  if (c.capture) {
    auto it = s.packets.find(c.source);
    if (it == s.packets.end()) return false;
    bool fire = false;
    for (const auto& q : it->second) {
      const SimPacket& p = q.packet;
      // Packets from before the start are skipped, as are those this client has already read; the
      // same test decides what the capture client hands out.
      if (p.at < c.started_at || c.taken.contains(q.seq)) continue;
      if (p.at <= now) {
        // Each packet time signals once, even if the packet stays unread. With packets at 10 and
        // 20 ms and a first poll at 25 ms, both are covered by one signal and the next needs a
        // packet later than 20 ms.
        if (!c.fired_any || p.at > c.last_fired) {
          fire = true;
          c.last_fired = std::max(c.last_fired, p.at);
        }
      } else {
        // The queue is in time order, so the first future packet is the earliest one left.
        next = p.at;
        break;
      }
    }
    if (fire) c.fired_any = true;
    return fire;
  }
  const EndpointState* e = s.find(c.source);
  // The zero test also protects the loop below, which would never end with a period of zero.
  if (e == nullptr || e->render_period.is_zero()) return false;
  // Missed ticks merge into one signal and the grid is kept: with a 10 ms period, a tick due at 20
  // ms and a poll at 47 ms, it fires once and plans 50 ms.
  if (now >= c.next_tick) {
    while (c.next_tick <= now) c.next_tick = c.next_tick + e->render_period;
    next = c.next_tick;
    return true;
  }
  next = c.next_tick;
  return false;
}

class SimEvent final : public AudioEvent {
 public:
  explicit SimEvent(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Wait wait(Duration timeout) override {
    std::unique_lock lock(s_->mutex);
    // The client's state is looked up once and kept alive for the whole wait, so a client attached
    // while the wait is under way is not noticed by it.
    auto source = source_.lock();
    const Entry entry =
        s_->enter(lock, SimCall::EventWait, source ? utf8(source->source) : std::string());
    if (entry.failed()) return Wait::Failed;
    const Instant deadline = s_->now() + timeout;
    for (;;) {
      const Instant now = s_->now();
      base::OptInstant next;
      // The signal is tested before the deadline, so a zero timeout still polls once and a packet
      // due exactly at the deadline counts as signaled.
      if (source && poll_client(*s_, *source, now, next)) return Wait::Signaled;
      if (now >= deadline) return Wait::TimedOut;
      // Sleeps to the next known firing time or the deadline, whichever is earlier. Queueing
      // packets, starting a client or changing the render period wakes it sooner, and the loop
      // then works out everything afresh.
      const Instant wake = next ? std::min(*next, deadline) : deadline;
      s_->clock->wait_until(lock, s_->changed, wake);
    }
  }

  // Call with the state's mutex held. Attaching a second client replaces the first.
  void attach(const std::shared_ptr<ClientState>& c) { source_ = c; }

 private:
  std::shared_ptr<State> s_;
  std::weak_ptr<ClientState> source_;  // guarded by the state's mutex
};

// ---- clients ---------------------------------------------------------------------------------

// The status a client call answers when the endpoint is gone or its clients were invalidated.
HResult client_health(State& s, const ClientState& c) {
  // A process-loopback client has no endpoint that could vanish.
  if (!c.on_endpoint) return kOk;
  const EndpointState* e = s.find(c.source);
  // The generation is compared with the one the client carries, so clients from before an
  // invalidation fail while newer ones on the same endpoint go on.
  if (e == nullptr || e->generation != c.generation || e->def.state != kDeviceStateActive) {
    return kDeviceInvalidated;
  }
  return kOk;
}

// Brings the queued frame count up to `now`. A stopped client plays nothing, and a second call at
// the same time changes nothing.
void drain(State& s, ClientState& c, Instant now) {
  if (!c.started || now <= c.drained_to) return;
  // Both counts run from the start of the stream, so rounding does not add up over many calls:
  // steps of 10 µs are 0.48 frames each, yet a hundred of them drain 48.
  const std::uint64_t played =
      frames_in(since(now, c.started_at)) - frames_in(since(c.drained_to, c.started_at));
  // Stops at zero, as the subtraction is unsigned: 100 queued frames after 480 played leave 0.
  c.queued = played >= c.queued ? 0 : c.queued - played;
  c.drained_to = now;
  (void)s;
}

class SimCaptureClient final : public CaptureClient {
 public:
  SimCaptureClient(std::shared_ptr<State> s, std::shared_ptr<ClientState> c)
      : s_(std::move(s)), c_(std::move(c)) {}

  Result<std::uint32_t> get_next_packet_size() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetNextPacketSize, utf8(c_->source));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    const SimPacket* p = due();
    return p ? frames_of(*p) : 0u;
  }

  Result<CapturePacket> get_buffer() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::CaptureGetBuffer, utf8(c_->source));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    // One packet may be out at a time. The flag is in the shared client state, so it also binds
    // other capture clients got from the same audio client.
    if (c_->holding) return std::unexpected(kOutOfOrder);
    const SimPacket* p = due();
    // With nothing due, the answer is a success with zero frames and no packet is held, so there
    // is nothing to release.
    if (p == nullptr) return CapturePacket{nullptr, 0, 0};
    // The samples are copied so that the returned pointer stays valid when queue_packets moves the
    // queue's elements.
    c_->packet_bytes.resize(p->samples.size() * sizeof(float));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!p->samples.empty()) {
      std::memcpy(c_->packet_bytes.data(), p->samples.data(), c_->packet_bytes.size());
    }
    c_->holding = true;
    return CapturePacket{c_->packet_bytes.data(), frames_of(*p), p->flags};
  }

  HResult release_buffer(std::uint32_t frames) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::CaptureReleaseBuffer, utf8(c_->source));
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    if (!c_->holding) return kOutOfOrder;
    c_->holding = false;
    if (frames == 0) return kOk;  // the packet stays for the next read
    State::QueuedPacket* q = due_queued();
    // A packet is consumed whole or not at all: for one of 480 frames, releasing 240 answers
    // kInvalidSize and leaves it unread.
    if (q == nullptr || frames != frames_of(q->packet)) return kInvalidSize;
    // The flag on the packet feeds packets_left(), while the client's own set decides what this
    // client reads next.
    q->taken = true;
    c_->taken.insert(q->seq);
    return kOk;
  }

 private:
  std::uint32_t frames_of(const SimPacket& p) const {
    // An explicit count wins, which lets a packet claim frames without carrying samples. Otherwise
    // 960 samples in 2 channels make 480 frames.
    if (p.frames != 0) return p.frames;
    const std::uint32_t ch = std::max<std::uint32_t>(c_->format.channels, 1);
    return static_cast<std::uint32_t>(p.samples.size() / ch);
  }
  // The client's next packet: the first of its run it has not taken, once its time has come.
  State::QueuedPacket* due_queued() const {
    if (!c_->started) return nullptr;
    auto it = s_->packets.find(c_->source);
    if (it == s_->packets.end()) return nullptr;
    for (State::QueuedPacket& q : it->second) {
      // Start time is part of the test, so after a stop and a restart the packets that fell due in
      // between are passed over.
      if (q.packet.at < c_->started_at || c_->taken.contains(q.seq)) continue;
      // If the first candidate is not due yet, no later one can be, because the queue is sorted by
      // time.
      return q.packet.at <= s_->now() ? &q : nullptr;
    }
    return nullptr;
  }
  const SimPacket* due() const {
    const State::QueuedPacket* q = due_queued();
    return q ? &q->packet : nullptr;
  }

  std::shared_ptr<State> s_;
  std::shared_ptr<ClientState> c_;
};

class SimRenderClient final : public RenderClient {
 public:
  SimRenderClient(std::shared_ptr<State> s, std::shared_ptr<ClientState> c)
      : s_(std::move(s)), c_(std::move(c)) {}

  Result<std::uint8_t*> get_buffer(std::uint32_t frames) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::RenderGetBuffer, utf8(c_->source));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    if (c_->granted != 0) return std::unexpected(kOutOfOrder);
    drain(*s_, *c_, s_->now());
    // Only the free part of the buffer is granted: with 960 frames and 700 queued, 260 pass and
    // 261 are refused. The min keeps the unsigned subtraction from wrapping.
    if (frames > c_->buffer_frames - std::min<std::uint64_t>(c_->queued, c_->buffer_frames)) {
      return std::unexpected(kBufferTooLarge);
    }
    c_->granted = frames;
    return c_->render_buffer.data();
  }

  HResult release_buffer(std::uint32_t frames, std::uint32_t flags) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::RenderReleaseBuffer, utf8(c_->source));
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    // Releasing less than was granted is fine and ends the grant. Releasing more is refused and
    // leaves the grant open.
    if (frames > c_->granted) return kInvalidSize;
    c_->granted = 0;
    EndpointState* e = s_->find(c_->source);
    const std::size_t n = static_cast<std::size_t>(frames) * c_->format.channels;
    if (e != nullptr) {
      const std::size_t at = e->rendered.size();
      // The new part starts as zeros, so a silent release is recorded as silence whatever the
      // caller left in the buffer.
      e->rendered.resize(at + n, 0.0f);
      if ((flags & kBufferFlagsSilent) == 0) {
        std::memcpy(e->rendered.data() + at, c_->render_buffer.data(), n * sizeof(float));
      }
      e->writes.push_back({s_->now(), frames, flags});
    }
    // Elapsed time must be taken off before the new frames are added. With 100 queued and 480
    // frames of time gone by, writing 480 gives 480; the other order would give 100.
    drain(*s_, *c_, s_->now());
    c_->queued += frames;
    return kOk;
  }

 private:
  std::shared_ptr<State> s_;
  std::shared_ptr<ClientState> c_;
};

class SimAudioClient final : public AudioClient {
 public:
  SimAudioClient(std::shared_ptr<State> s, std::shared_ptr<ClientState> c)
      : s_(std::move(s)), c_(std::move(c)) {}

  Result<WaveFormat> get_mix_format() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetMixFormat, target());
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    std::uint16_t channels = 2;
    if (const EndpointState* e = c_->on_endpoint ? s_->find(c_->source) : nullptr) {
      channels = e->def.mix_channels;
    }
    return float_format(channels);
  }

  HResult initialize(ShareMode mode, std::uint32_t flags, ReferenceTime duration,
                     ReferenceTime periodicity, const WaveFormat& format,
                     const Guid* session) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::Initialize, target());
    // Recorded before any check, so inits() lists refused attempts as well.
    s_->inits.push_back({target(), mode, flags, duration, periodicity, format, session != nullptr});
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    if (c_->initialized) return kAlreadyInitialized;
    if (failed(c_->initialize_failure)) return c_->initialize_failure;
    // Samples are handled as tightly packed 32-bit floats, so a 2-channel format needs a
    // block_align of 8.
    if (format.channels == 0 || format.bits_per_sample != 32 ||
        format.block_align != format.channels * 4 || duration <= 0) {
      return kInvalidArg;
    }
    // The duration is in units of 100 ns and is multiplied first to keep the fraction: 200,000
    // units (20 ms) give 960 frames.
    std::uint32_t frames = static_cast<std::uint32_t>(duration * kSampleRate / 10'000'000);
    if (c_->on_endpoint) {
      EndpointState& e = s_->must_find(c_->source);
      if (e.in_use) return kDeviceInUse;
      const bool loopback = (flags & kStreamFlagsLoopback) != 0;
      if (loopback && !c_->endpoint_is_render) return kWrongEndpointType;
      // A capture endpoint always captures; a render endpoint does so only with the loopback flag.
      // This choice later decides which of the two service clients can be had.
      c_->capture = !c_->endpoint_is_render || loopback;
      if (e.def.buffer_frames != 0) frames = e.def.buffer_frames;
    } else {
      c_->capture = true;
    }
    c_->initialized = true;
    c_->stream_flags = flags;
    c_->format = format;
    c_->buffer_frames = frames;
    // Allocated once at full size, so the pointers handed out by the render client stay the same.
    c_->render_buffer.assign(static_cast<std::size_t>(frames) * format.block_align, 0);
    return kOk;
  }

  HResult set_event_handle(std::shared_ptr<AudioEvent> event) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::SetEventHandle, target());
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    if (!c_->initialized) return kNotInitialized;
    // Only the simulator's own events can be attached; a null event fails the cast too and answers
    // kInvalidArg.
    auto* sim_event = dynamic_cast<SimEvent*>(event.get());
    if (sim_event == nullptr) return kInvalidArg;
    sim_event->attach(c_);
    event_ = std::move(event);
    c_->event_set = true;
    return kOk;
  }

  Result<std::uint32_t> get_buffer_size() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetBufferSize, target());
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    if (!c_->initialized) return std::unexpected(kNotInitialized);
    return c_->buffer_frames;
  }

  Result<std::uint32_t> get_current_padding() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetCurrentPadding, target());
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    if (!c_->initialized) return std::unexpected(kNotInitialized);
    if (c_->capture) return 0u;
    EndpointState& e = s_->must_find(c_->source);
    // Draining first moves the drain mark to now, so a scripted value starts to drain from this
    // call: 480 scripted here reads 240 five milliseconds later once the script is used up.
    drain(*s_, *c_, s_->now());
    if (!e.padding_script.empty()) {
      // A scripted value replaces the real fill level and is capped at the buffer: 2000 on a
      // 960-frame buffer reads 960. Calls that failed above use up no script entry.
      c_->queued = std::min<std::uint64_t>(e.padding_script.front(), c_->buffer_frames);
      e.padding_script.pop_front();
    }
    return static_cast<std::uint32_t>(c_->queued);
  }

  Result<std::shared_ptr<CaptureClient>> get_capture_client() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetCaptureClient, target());
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    if (!c_->initialized) return std::unexpected(kNotInitialized);
    if (!c_->capture) return std::unexpected(kWrongEndpointType);
    // Tested last, so the empty answer appears only where the call would otherwise have succeeded.
    if (entry.null_object) return std::shared_ptr<CaptureClient>();
    return std::make_shared<SimCaptureClient>(s_, c_);
  }

  Result<std::shared_ptr<RenderClient>> get_render_client() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetRenderClient, target());
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = client_health(*s_, *c_); failed(h)) return std::unexpected(h);
    if (!c_->initialized) return std::unexpected(kNotInitialized);
    if (c_->capture) return std::unexpected(kWrongEndpointType);
    if (entry.null_object) return std::shared_ptr<RenderClient>();
    return std::make_shared<SimRenderClient>(s_, c_);
  }

  HResult start() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::Start, target());
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    if (!c_->initialized) return kNotInitialized;
    if (c_->started) return kNotStopped;
    // A stream initialized for event callbacks cannot start before set_event_handle has succeeded.
    if ((c_->stream_flags & kStreamFlagsEventCallback) != 0 && !c_->event_set) {
      return kEventHandleNotSet;
    }
    const Instant now = s_->now();
    c_->started = true;
    c_->started_at = now;
    // Frames written before the start are still queued and begin to play now; time spent stopped
    // drains nothing.
    c_->drained_to = now;
    const EndpointState* e = c_->on_endpoint ? s_->find(c_->source) : nullptr;
    c_->next_tick = now + (e ? e->render_period : kDefaultRenderPeriod);
    // An event already being waited on saw a stopped client and sleeps until its deadline; it has
    // to be woken to see the first packet or tick.
    s_->clock->notify_all(s_->changed);
    return kOk;
  }

  HResult stop() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::Stop, target());
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    if (!c_->initialized) return kNotInitialized;
    if (!c_->started) return kFalse;
    // Must come before the flag is cleared, since drain ignores a stopped client and the frames
    // played since the last call would stay queued.
    drain(*s_, *c_, s_->now());
    c_->started = false;
    return kOk;
  }

 private:
  std::string target() const { return utf8(c_->source); }

  std::shared_ptr<State> s_;
  std::shared_ptr<ClientState> c_;
  // Keeps the attached event alive as long as this client; the event points back only weakly, to
  // the client's state.
  std::shared_ptr<AudioEvent> event_;
};

}  // namespace

std::shared_ptr<AudioClient> sim_detail::make_audio_client(std::shared_ptr<SimAudio::State> s,
                                                           std::shared_ptr<ClientState> c) {
  return std::make_shared<SimAudioClient>(std::move(s), std::move(c));
}

std::shared_ptr<AudioEvent> sim_detail::make_event(std::shared_ptr<SimAudio::State> s) {
  return std::make_shared<SimEvent>(std::move(s));
}

}  // namespace quorel::platform::coreaudio
