#include "quorel/platform/coreaudio/sim_audio.hpp"

#include <cstring>

#include "sim_state.hpp"

namespace quorel::platform::coreaudio {

namespace {

using State = SimAudio::State;

// ---- events ----------------------------------------------------------------------------------

class SimEvent;

// True when the client's event should fire now; `next` is the next time it might.
bool poll_client(State& s, ClientState& c, Instant now, base::OptInstant& next) {
  next.reset();
  if (!c.started) return false;
  if (c.capture) {
    auto it = s.packets.find(c.source);
    if (it == s.packets.end()) return false;
    bool fire = false;
    for (const auto& q : it->second) {
      const SimPacket& p = q.packet;
      if (p.at < c.started_at || c.taken.contains(q.seq)) continue;
      if (p.at <= now) {
        if (!c.fired_any || p.at > c.last_fired) {
          fire = true;
          c.last_fired = std::max(c.last_fired, p.at);
        }
      } else {
        next = p.at;
        break;
      }
    }
    if (fire) c.fired_any = true;
    return fire;
  }
  const EndpointState* e = s.find(c.source);
  if (e == nullptr || e->render_period.is_zero()) return false;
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
    auto source = source_.lock();
    const Entry entry =
        s_->enter(lock, SimCall::EventWait, source ? utf8(source->source) : std::string());
    if (entry.failed()) return Wait::Failed;
    const Instant deadline = s_->now() + timeout;
    for (;;) {
      const Instant now = s_->now();
      base::OptInstant next;
      if (source && poll_client(*s_, *source, now, next)) return Wait::Signaled;
      if (now >= deadline) return Wait::TimedOut;
      const Instant wake = next ? std::min(*next, deadline) : deadline;
      s_->clock->wait_until(lock, s_->changed, wake);
    }
  }

  void attach(const std::shared_ptr<ClientState>& c) { source_ = c; }

 private:
  std::shared_ptr<State> s_;
  std::weak_ptr<ClientState> source_;  // guarded by the state's mutex
};

// ---- clients ---------------------------------------------------------------------------------

// The status a client call answers when the endpoint is gone or its clients were invalidated.
HResult client_health(State& s, const ClientState& c) {
  if (!c.on_endpoint) return kOk;
  const EndpointState* e = s.find(c.source);
  if (e == nullptr || e->generation != c.generation || e->def.state != kDeviceStateActive) {
    return kDeviceInvalidated;
  }
  return kOk;
}

void drain(State& s, ClientState& c, Instant now) {
  if (!c.started || now <= c.drained_to) return;
  const std::uint64_t played =
      frames_in(since(now, c.started_at)) - frames_in(since(c.drained_to, c.started_at));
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
    if (c_->holding) return std::unexpected(kOutOfOrder);
    const SimPacket* p = due();
    if (p == nullptr) return CapturePacket{nullptr, 0, 0};
    c_->packet_bytes.resize(p->samples.size() * sizeof(float));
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
    if (q == nullptr || frames != frames_of(q->packet)) return kInvalidSize;
    q->taken = true;
    c_->taken.insert(q->seq);
    return kOk;
  }

 private:
  std::uint32_t frames_of(const SimPacket& p) const {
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
      if (q.packet.at < c_->started_at || c_->taken.contains(q.seq)) continue;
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
    if (frames > c_->granted) return kInvalidSize;
    c_->granted = 0;
    EndpointState* e = s_->find(c_->source);
    const std::size_t n = static_cast<std::size_t>(frames) * c_->format.channels;
    if (e != nullptr) {
      const std::size_t at = e->rendered.size();
      e->rendered.resize(at + n, 0.0f);
      if ((flags & kBufferFlagsSilent) == 0) {
        std::memcpy(e->rendered.data() + at, c_->render_buffer.data(), n * sizeof(float));
      }
      e->writes.push_back({s_->now(), frames, flags});
    }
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
    s_->inits.push_back({target(), mode, flags, duration, periodicity, format, session != nullptr});
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    if (c_->initialized) return kAlreadyInitialized;
    if (failed(c_->initialize_failure)) return c_->initialize_failure;
    if (format.channels == 0 || format.bits_per_sample != 32 ||
        format.block_align != format.channels * 4 || duration <= 0) {
      return kInvalidArg;
    }
    std::uint32_t frames = static_cast<std::uint32_t>(duration * kSampleRate / 10'000'000);
    if (c_->on_endpoint) {
      EndpointState& e = s_->must_find(c_->source);
      if (e.in_use) return kDeviceInUse;
      const bool loopback = (flags & kStreamFlagsLoopback) != 0;
      if (loopback && !c_->endpoint_is_render) return kWrongEndpointType;
      c_->capture = !c_->endpoint_is_render || loopback;
      if (e.def.buffer_frames != 0) frames = e.def.buffer_frames;
    } else {
      c_->capture = true;
    }
    c_->initialized = true;
    c_->stream_flags = flags;
    c_->format = format;
    c_->buffer_frames = frames;
    c_->render_buffer.assign(static_cast<std::size_t>(frames) * format.block_align, 0);
    return kOk;
  }

  HResult set_event_handle(std::shared_ptr<AudioEvent> event) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::SetEventHandle, target());
    if (entry.failed()) return entry.hr;
    if (HResult h = client_health(*s_, *c_); failed(h)) return h;
    if (!c_->initialized) return kNotInitialized;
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
    drain(*s_, *c_, s_->now());
    if (!e.padding_script.empty()) {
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
    if ((c_->stream_flags & kStreamFlagsEventCallback) != 0 && !c_->event_set) {
      return kEventHandleNotSet;
    }
    const Instant now = s_->now();
    c_->started = true;
    c_->started_at = now;
    c_->drained_to = now;
    const EndpointState* e = c_->on_endpoint ? s_->find(c_->source) : nullptr;
    c_->next_tick = now + (e ? e->render_period : kDefaultRenderPeriod);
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
    drain(*s_, *c_, s_->now());
    c_->started = false;
    return kOk;
  }

 private:
  std::string target() const { return utf8(c_->source); }

  std::shared_ptr<State> s_;
  std::shared_ptr<ClientState> c_;
  std::shared_ptr<AudioEvent> event_;
};

// ---- activation ------------------------------------------------------------------------------

class SimOperation final : public ActivationOperation {
 public:
  SimOperation(std::shared_ptr<State> s, ActivateResult result)
      : s_(std::move(s)), result_(std::move(result)) {}

  Result<ActivateResult> get_activate_result() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry =
        s_->enter(lock, SimCall::GetActivateResult, utf8(kProcessLoopbackDevicePath));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (!completed_) return std::unexpected(kIllegalMethodCall);
    if (entry.null_object) return ActivateResult{kOk, nullptr};
    return result_;
  }

  void complete() {
    std::lock_guard lock(s_->mutex);
    completed_ = true;
  }

 private:
  std::shared_ptr<State> s_;
  ActivateResult result_;
  bool completed_ = false;
};

}  // namespace

std::shared_ptr<AudioClient> sim_detail::make_audio_client(std::shared_ptr<SimAudio::State> s,
                                                           std::shared_ptr<ClientState> c) {
  return std::make_shared<SimAudioClient>(std::move(s), std::move(c));
}

// ---- SimAudio --------------------------------------------------------------------------------

std::string_view sim_call_name(SimCall call) {
  switch (call) {
    case SimCall::CoInitialize:
      return "co_initialize";
    case SimCall::CoUninitialize:
      return "co_uninitialize";
    case SimCall::CreateEnumerator:
      return "create_enumerator";
    case SimCall::CreateEvent:
      return "create_event";
    case SimCall::ActivateAsync:
      return "activate_async";
    case SimCall::GetActivateResult:
      return "get_activate_result";
    case SimCall::GetDevice:
      return "get_device";
    case SimCall::GetDefaultEndpoint:
      return "get_default_endpoint";
    case SimCall::EnumEndpoints:
      return "enum_endpoints";
    case SimCall::RegisterEndpointNotification:
      return "register_endpoint_notification";
    case SimCall::UnregisterEndpointNotification:
      return "unregister_endpoint_notification";
    case SimCall::CollectionGetCount:
      return "collection_get_count";
    case SimCall::CollectionItem:
      return "collection_item";
    case SimCall::DeviceGetId:
      return "device_get_id";
    case SimCall::OpenPropertyStore:
      return "open_property_store";
    case SimCall::PropertyGetValue:
      return "property_get_value";
    case SimCall::GetDataFlow:
      return "get_data_flow";
    case SimCall::ActivateAudioClient:
      return "activate_audio_client";
    case SimCall::GetMixFormat:
      return "get_mix_format";
    case SimCall::Initialize:
      return "initialize";
    case SimCall::SetEventHandle:
      return "set_event_handle";
    case SimCall::GetBufferSize:
      return "get_buffer_size";
    case SimCall::GetCurrentPadding:
      return "get_current_padding";
    case SimCall::GetCaptureClient:
      return "get_capture_client";
    case SimCall::GetRenderClient:
      return "get_render_client";
    case SimCall::Start:
      return "start";
    case SimCall::Stop:
      return "stop";
    case SimCall::GetNextPacketSize:
      return "get_next_packet_size";
    case SimCall::CaptureGetBuffer:
      return "capture_get_buffer";
    case SimCall::CaptureReleaseBuffer:
      return "capture_release_buffer";
    case SimCall::RenderGetBuffer:
      return "render_get_buffer";
    case SimCall::RenderReleaseBuffer:
      return "render_release_buffer";
    case SimCall::EventWait:
      return "event_wait";
    case SimCall::ActivateSessionManager:
      return "activate_session_manager";
    case SimCall::GetSessionEnumerator:
      return "get_session_enumerator";
    case SimCall::SessionCount:
      return "session_count";
    case SimCall::GetSession:
      return "get_session";
    case SimCall::RegisterSessionNotification:
      return "register_session_notification";
    case SimCall::UnregisterSessionNotification:
      return "unregister_session_notification";
    case SimCall::GetSessionState:
      return "get_session_state";
    case SimCall::GetDisplayName:
      return "get_display_name";
    case SimCall::GetProcessId:
      return "get_process_id";
    case SimCall::GetSessionIdentifier:
      return "get_session_identifier";
    case SimCall::GetSessionInstanceIdentifier:
      return "get_session_instance_identifier";
    case SimCall::RegisterSessionEvents:
      return "register_session_events";
    case SimCall::UnregisterSessionEvents:
      return "unregister_session_events";
    case SimCall::GetSimpleVolume:
      return "get_simple_volume";
    case SimCall::GetMasterVolume:
      return "get_master_volume";
    case SimCall::SetMasterVolume:
      return "set_master_volume";
  }
  return "?";
}

std::vector<std::uint8_t> sim_device_format(std::uint16_t channels) {
  return wave_format_bytes(float_format(channels));
}

SimAudio::SimAudio(std::shared_ptr<const base::Clock> clock)
    : state_(std::make_shared<State>(std::move(clock))) {}

SimAudio::~SimAudio() {
  // Activations that never completed hold the world; they go with it, outside the lock.
  decltype(state_->pending) pending;
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
    pending.swap(state_->pending);
  }
  state_->clock->notify_all(state_->changed);
}

void SimAudio::set_process_id(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->pid = pid;
}

void SimAudio::queue_packets(std::u16string_view source, std::vector<SimPacket> packets) {
  std::lock_guard lock(state_->mutex);
  auto& q = state_->packets[std::u16string(source)];
  for (auto& p : packets) {
    auto at =
        std::upper_bound(q.begin(), q.end(), p.at,
                         [](Instant t, const State::QueuedPacket& x) { return t < x.packet.at; });
    q.insert(at, State::QueuedPacket{state_->next_packet_seq++, std::move(p)});
  }
  state_->clock->notify_all(state_->changed);
}

std::size_t SimAudio::packets_left(std::u16string_view source) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->packets.find(source);
  if (it == state_->packets.end()) return 0;
  return static_cast<std::size_t>(std::count_if(
      it->second.begin(), it->second.end(), [](const State::QueuedPacket& q) { return !q.taken; }));
}

std::u16string SimAudio::process_source(std::uint32_t pid) {
  const std::string s = "process:" + std::to_string(pid);
  return std::u16string(s.begin(), s.end());
}

void SimAudio::script_padding(std::u16string_view id, std::vector<std::uint32_t> padding) {
  std::lock_guard lock(state_->mutex);
  auto& script = state_->must_find(id).padding_script;
  script.insert(script.end(), padding.begin(), padding.end());
}

void SimAudio::set_render_period(std::u16string_view id, Duration period) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).render_period = period;
  state_->clock->notify_all(state_->changed);
}

std::vector<float> SimAudio::rendered(std::u16string_view id) const {
  std::lock_guard lock(state_->mutex);
  return state_->must_find(id).rendered;
}

std::vector<SimWrite> SimAudio::writes(std::u16string_view id) const {
  std::lock_guard lock(state_->mutex);
  return state_->must_find(id).writes;
}

void SimAudio::set_process_loopback(SimLoopback mode, HResult failure) {
  std::lock_guard lock(state_->mutex);
  state_->loopback = mode;
  state_->loopback_failure = failure;
}

std::size_t SimAudio::pending_activations() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

void SimAudio::complete_pending_activations() {
  decltype(state_->pending) pending;
  {
    std::lock_guard lock(state_->mutex);
    pending.swap(state_->pending);
  }
  for (auto& [handler, op] : pending) {
    static_cast<SimOperation&>(*op).complete();
    handler->activate_completed(op);
  }
}

int SimAudio::com_balance() const {
  std::lock_guard lock(state_->mutex);
  int total = 0;
  for (const auto& [id, n] : state_->com) total += n;
  return total;
}

HResult SimAudio::co_initialize_multithreaded() {
  std::unique_lock lock(state_->mutex);
  const Entry entry = state_->enter(lock, SimCall::CoInitialize, {});
  if (entry.failed()) return entry.hr;
  int& n = state_->com[std::this_thread::get_id()];
  return n++ == 0 ? kOk : kFalse;
}

void SimAudio::co_uninitialize() {
  std::unique_lock lock(state_->mutex);
  state_->enter(lock, SimCall::CoUninitialize, {});
  --state_->com[std::this_thread::get_id()];
}

Result<std::shared_ptr<ActivationOperation>> SimAudio::activate_audio_interface_async(
    std::u16string_view device_path, const PropVariant& params,
    std::shared_ptr<ActivationHandler> handler) {
  std::shared_ptr<SimOperation> op;
  {
    std::unique_lock lock(state_->mutex);
    const Entry entry = state_->enter(lock, SimCall::ActivateAsync, utf8(device_path));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (device_path != kProcessLoopbackDevicePath || !handler) return std::unexpected(kInvalidArg);
    if (params.type != VarType::Blob) return std::unexpected(kInvalidArg);
    const auto p = process_loopback_from_bytes(params.blob);
    if (!p || p->activation_type != kActivationTypeProcessLoopback) {
      return std::unexpected(kInvalidArg);
    }
    ActivateResult result;
    switch (state_->loopback) {
      case SimLoopback::ActivationFails:
        result.activate = state_->loopback_failure;
        break;
      case SimLoopback::NotAnAudioClient:
        break;
      case SimLoopback::Supported:
      case SimLoopback::InitializeFails:
      case SimLoopback::NeverCompletes: {
        auto c = std::make_shared<ClientState>();
        c->source = process_source(p->target_process_id);
        c->on_endpoint = false;
        if (state_->loopback == SimLoopback::InitializeFails) {
          c->initialize_failure = state_->loopback_failure;
        }
        result.audio_client = std::make_shared<SimAudioClient>(state_, std::move(c));
        break;
      }
    }
    op = std::make_shared<SimOperation>(state_, std::move(result));
    if (state_->loopback == SimLoopback::NeverCompletes) {
      state_->pending.emplace_back(std::move(handler), op);
      return op;
    }
  }
  // The platform completes on a thread of its own; here on the caller's, outside the lock.
  op->complete();
  handler->activate_completed(op);
  return op;
}

Result<std::shared_ptr<AudioEvent>> SimAudio::create_event() {
  std::unique_lock lock(state_->mutex);
  const Entry entry = state_->enter(lock, SimCall::CreateEvent, {});
  if (entry.failed()) return std::unexpected(entry.hr);
  return std::make_shared<SimEvent>(state_);
}

std::uint32_t SimAudio::current_process_id() {
  std::lock_guard lock(state_->mutex);
  return state_->pid;
}

}  // namespace quorel::platform::coreaudio
