#include "quorel/platform/coreaudio/sim_audio.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "quorel/base/text.hpp"
#include "quorel/base/thread.hpp"

namespace quorel::platform::coreaudio {

using base::Duration;
using base::Instant;

namespace {

constexpr std::uint64_t kSampleRate = 48000;
constexpr std::uint64_t kNanosPerSec = 1'000'000'000;
constexpr Duration kDefaultRenderPeriod = Duration::from_millis(10);

std::string utf8(std::u16string_view s) { return base::utf16_to_utf8_lossy(s); }

std::string_view flow_name(DataFlow f) {
  switch (f) {
    case DataFlow::Render:
      return "render";
    case DataFlow::Capture:
      return "capture";
    case DataFlow::All:
      return "all";
  }
  return "?";
}

std::string_view role_name(Role r) {
  switch (r) {
    case Role::Console:
      return "console";
    case Role::Multimedia:
      return "multimedia";
    case Role::Communications:
      return "communications";
  }
  return "?";
}

// Frames a 48 kHz device plays in `d`.
std::uint64_t frames_in(Duration d) {
  return static_cast<std::uint64_t>(static_cast<base::u128>(d.as_nanos()) * kSampleRate /
                                    kNanosPerSec);
}

// The 48 kHz extensible float format of `channels` channels.
WaveFormat float_format(std::uint16_t channels) {
  WaveFormat f;
  f.format_tag = kWaveFormatExtensible;
  f.channels = channels;
  f.samples_per_sec = kSampleRate;
  f.bits_per_sample = 32;
  f.block_align = static_cast<std::uint16_t>(channels * 4);
  f.avg_bytes_per_sec = f.block_align * static_cast<std::uint32_t>(kSampleRate);
  f.cb_size = kWaveFormatExtensibleExtra;
  f.valid_bits_per_sample = 32;
  f.sub_format = kSubtypeIeeeFloat;
  return f;
}

struct FaultRule {
  SimFault fault;
  std::uint32_t seen = 0;
  std::uint32_t hits = 0;
};

// What a call should do after the fault rules had their say.
struct Entry {
  HResult hr = kOk;
  bool null_object = false;
  bool failed() const { return coreaudio::failed(hr); }
};

struct EndpointState {
  SimEndpoint def;
  std::map<PropertyKey, Result<PropVariant>> properties;
  bool in_use = false;
  std::uint64_t generation = 0;  // new at every add and invalidate_clients, never reused
  Duration render_period = kDefaultRenderPeriod;
  std::deque<std::uint32_t> padding_script;
  std::vector<float> rendered;
  std::vector<SimWrite> writes;
};

struct ClientState;

struct SessionRecord {
  std::u16string endpoint;
  SimSession session;
  bool removed = false;
  std::vector<std::shared_ptr<AudioSessionEvents>> sinks;
};

}  // namespace

struct SimAudio::State {
  explicit State(std::shared_ptr<const base::Clock> c) : clock(std::move(c)) {}

  std::shared_ptr<const base::Clock> clock;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // any change of the world, a hang, a release

  std::vector<EndpointState> endpoints;
  std::map<std::pair<DataFlow, Role>, std::u16string> defaults;
  // Every packet ever queued for a source, in time order. A capture client is given those that
  // fall while it runs, each once; what it did not take is never replayed to a later client.
  struct QueuedPacket {
    std::uint64_t seq;
    SimPacket packet;
    bool taken = false;  // by some client
  };
  std::map<std::u16string, std::deque<QueuedPacket>, std::less<>> packets;
  std::uint64_t next_packet_seq = 0;
  std::vector<FaultRule> faults;
  std::uint64_t hang_generation = 0;
  // An endpoint added again under the same id is another device: its earlier clients stay
  // invalid for good, as after a real unplug.
  std::uint64_t next_endpoint_generation = 1;
  std::map<SimCall, std::size_t> hanging;
  bool ended = false;
  std::vector<SimCallRecord> log;
  std::vector<SimInit> inits;
  SimLoopback loopback = SimLoopback::Supported;
  HResult loopback_failure = kFail;
  std::vector<std::pair<std::shared_ptr<ActivationHandler>, std::shared_ptr<ActivationOperation>>>
      pending;
  std::vector<std::shared_ptr<NotificationClient>> notification_clients;
  std::vector<std::shared_ptr<SessionRecord>> sessions;  // in the order added
  std::vector<std::pair<std::u16string, std::shared_ptr<AudioSessionNotification>>>
      session_notifications;  // (endpoint, notification)
  std::map<std::thread::id, int> com;
  std::uint32_t pid = 4242;

  Instant now() const { return clock->elapsed(); }

  EndpointState* find(std::u16string_view id) {
    for (auto& e : endpoints) {
      if (e.def.id == id) return &e;
    }
    return nullptr;
  }
  std::shared_ptr<SessionRecord> must_find_session(std::string_view label) {
    for (const auto& r : sessions) {
      if (r->session.label == label) return r;
    }
    throw std::invalid_argument("sim audio: no session " + std::string(label));
  }
  EndpointState& must_find(std::u16string_view id) {
    EndpointState* e = find(id);
    if (e == nullptr) throw std::invalid_argument("sim audio: no endpoint " + utf8(id));
    return *e;
  }

  // Logs the call, applies the fault rules and, for a hanging rule, blocks until released.
  Entry enter(std::unique_lock<std::mutex>& lock, SimCall call, std::string target) {
    log.push_back({call, target, std::string(base::current_thread_name()), now()});
    Entry entry;
    bool hang = false;
    for (auto& rule : faults) {
      if (rule.fault.call != call) continue;
      if (!rule.fault.target.empty() && rule.fault.target != target) continue;
      if (rule.seen++ < rule.fault.skip) continue;
      if (rule.fault.times && rule.hits >= *rule.fault.times) continue;
      ++rule.hits;
      if (failed(rule.fault.result)) entry.hr = rule.fault.result;
      entry.null_object = entry.null_object || rule.fault.null_object;
      hang = hang || rule.fault.hang;
    }
    if (hang && !ended) {
      const std::uint64_t generation = hang_generation;
      ++hanging[call];
      clock->notify_all(changed);
      changed.wait(lock, [&] { return hang_generation != generation || ended; });
      --hanging[call];
    }
    return entry;
  }
};

namespace {

using State = SimAudio::State;

// ---- events ----------------------------------------------------------------------------------

class SimEvent;

struct ClientState {
  std::u16string source;  // endpoint id, or process_source(pid)
  bool on_endpoint = true;
  bool endpoint_is_render = false;
  std::uint64_t generation = 0;
  HResult initialize_failure = kOk;  // process loopback configured to fail

  bool initialized = false;
  bool capture = false;  // a capture client: a recording endpoint, loopback, or process loopback
  std::uint32_t stream_flags = 0;
  WaveFormat format;
  std::uint32_t buffer_frames = 0;
  bool event_set = false;
  bool started = false;

  // capture
  bool fired_any = false;
  Instant last_fired;
  std::set<std::uint64_t> taken;  // the packets this client released
  std::vector<std::uint8_t> packet_bytes;
  bool holding = false;

  // render
  std::uint64_t queued = 0;
  Instant started_at;
  Instant drained_to;
  Instant next_tick;
  std::vector<std::uint8_t> render_buffer;
  std::uint32_t granted = 0;
};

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

// ---- sessions --------------------------------------------------------------------------------

class SimSimpleVolume final : public SimpleAudioVolume {
 public:
  SimSimpleVolume(std::shared_ptr<State> s, std::shared_ptr<SessionRecord> r)
      : s_(std::move(s)), r_(std::move(r)) {}

  Result<float> get_master_volume() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetMasterVolume, r_->session.label);
    if (entry.failed()) return std::unexpected(entry.hr);
    if (HResult h = health(); failed(h)) return std::unexpected(h);
    return r_->session.volume;
  }

  HResult set_master_volume(float level, const Guid*) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::SetMasterVolume, r_->session.label);
    if (entry.failed()) return entry.hr;
    if (HResult h = health(); failed(h)) return h;
    if (!(level >= 0.0f && level <= 1.0f)) return kInvalidArg;
    r_->session.volume = level;
    return kOk;
  }

 private:
  // A session that ended, or whose endpoint went, takes no volume call any more.
  HResult health() const {
    const EndpointState* e = s_->find(r_->endpoint);
    if (r_->removed || e == nullptr || e->def.state != kDeviceStateActive)
      return kDeviceInvalidated;
    return kOk;
  }

  std::shared_ptr<State> s_;
  std::shared_ptr<SessionRecord> r_;
};

class SimSessionControl final : public AudioSessionControl {
 public:
  SimSessionControl(std::shared_ptr<State> s, std::shared_ptr<SessionRecord> r)
      : s_(std::move(s)), r_(std::move(r)) {}

  Result<SessionState> get_state() override {
    return read(SimCall::GetSessionState, [&] { return r_->session.state; });
  }
  Result<std::u16string> get_display_name() override {
    return read(SimCall::GetDisplayName, [&] { return r_->session.display_name; });
  }
  Result<std::uint32_t> get_process_id() override {
    return read(SimCall::GetProcessId, [&] { return r_->session.process_id; });
  }
  Result<std::u16string> get_session_identifier() override {
    return read(SimCall::GetSessionIdentifier, [&] { return r_->session.identifier; });
  }
  Result<std::u16string> get_session_instance_identifier() override {
    return read(SimCall::GetSessionInstanceIdentifier,
                [&] { return r_->session.instance_identifier; });
  }

  HResult register_audio_session_notification(
      std::shared_ptr<AudioSessionEvents> events) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::RegisterSessionEvents, r_->session.label);
    if (entry.failed()) return entry.hr;
    if (!events) return kPointer;
    r_->sinks.push_back(std::move(events));
    return kOk;
  }

  HResult unregister_audio_session_notification(
      const std::shared_ptr<AudioSessionEvents>& events) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::UnregisterSessionEvents, r_->session.label);
    if (entry.failed()) return entry.hr;
    auto it = std::find(r_->sinks.begin(), r_->sinks.end(), events);
    if (it == r_->sinks.end()) return kNotFound;
    r_->sinks.erase(it);
    return kOk;
  }

  Result<std::shared_ptr<SimpleAudioVolume>> get_simple_audio_volume() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetSimpleVolume, r_->session.label);
    if (entry.failed()) return std::unexpected(entry.hr);
    if (entry.null_object) return std::shared_ptr<SimpleAudioVolume>();
    return std::make_shared<SimSimpleVolume>(s_, r_);
  }

 private:
  template <class F>
  auto read(SimCall call, F value) -> Result<decltype(value())> {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, call, r_->session.label);
    if (entry.failed()) return std::unexpected(entry.hr);
    return value();
  }

  std::shared_ptr<State> s_;
  std::shared_ptr<SessionRecord> r_;
};

class SimSessionEnumerator final : public AudioSessionEnumerator {
 public:
  SimSessionEnumerator(std::shared_ptr<State> s, std::u16string endpoint,
                       std::vector<std::shared_ptr<SessionRecord>> sessions)
      : s_(std::move(s)), endpoint_(std::move(endpoint)), sessions_(std::move(sessions)) {}

  Result<std::uint32_t> get_count() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::SessionCount, utf8(endpoint_));
    if (entry.failed()) return std::unexpected(entry.hr);
    return static_cast<std::uint32_t>(sessions_.size());
  }

  Result<std::shared_ptr<AudioSessionControl>> get_session(std::uint32_t index) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetSession, utf8(endpoint_));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (index >= sessions_.size()) return std::unexpected(kInvalidArg);
    if (entry.null_object) return std::shared_ptr<AudioSessionControl>();
    return std::make_shared<SimSessionControl>(s_, sessions_[index]);
  }

 private:
  std::shared_ptr<State> s_;
  std::u16string endpoint_;
  std::vector<std::shared_ptr<SessionRecord>> sessions_;
};

class SimSessionManager final : public AudioSessionManager {
 public:
  SimSessionManager(std::shared_ptr<State> s, std::u16string endpoint)
      : s_(std::move(s)), endpoint_(std::move(endpoint)) {}

  Result<std::shared_ptr<AudioSessionEnumerator>> get_session_enumerator() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetSessionEnumerator, utf8(endpoint_));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (s_->find(endpoint_) == nullptr) return std::unexpected(kDeviceInvalidated);
    if (entry.null_object) return std::shared_ptr<AudioSessionEnumerator>();
    std::vector<std::shared_ptr<SessionRecord>> sessions;
    for (const auto& r : s_->sessions) {
      if (r->endpoint == endpoint_ && !r->removed) sessions.push_back(r);
    }
    return std::make_shared<SimSessionEnumerator>(s_, endpoint_, std::move(sessions));
  }

  HResult register_session_notification(
      std::shared_ptr<AudioSessionNotification> notification) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::RegisterSessionNotification, utf8(endpoint_));
    if (entry.failed()) return entry.hr;
    if (!notification) return kPointer;
    s_->session_notifications.emplace_back(endpoint_, std::move(notification));
    return kOk;
  }

  HResult unregister_session_notification(
      const std::shared_ptr<AudioSessionNotification>& notification) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::UnregisterSessionNotification, utf8(endpoint_));
    if (entry.failed()) return entry.hr;
    auto& v = s_->session_notifications;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) {
      return p.first == endpoint_ && p.second == notification;
    });
    if (it == v.end()) return kNotFound;
    v.erase(it);
    return kOk;
  }

 private:
  std::shared_ptr<State> s_;
  std::u16string endpoint_;
};

// ---- devices ---------------------------------------------------------------------------------

class SimPropertyStore final : public PropertyStore {
 public:
  SimPropertyStore(std::shared_ptr<State> s, std::u16string id) : s_(std::move(s)), id_(id) {}

  Result<PropVariant> get_value(PropertyKey key) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::PropertyGetValue, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    const EndpointState* e = s_->find(id_);
    if (e == nullptr) return std::unexpected(kDeviceInvalidated);
    auto it = e->properties.find(key);
    if (it == e->properties.end()) return PropVariant{};
    return it->second;
  }

 private:
  std::shared_ptr<State> s_;
  std::u16string id_;
};

class SimDevice final : public Device {
 public:
  SimDevice(std::shared_ptr<State> s, std::u16string id) : s_(std::move(s)), id_(std::move(id)) {}

  Result<std::u16string> get_id() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::DeviceGetId, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    return id_;
  }

  Result<std::shared_ptr<PropertyStore>> open_property_store() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::OpenPropertyStore, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (s_->find(id_) == nullptr) return std::unexpected(kDeviceInvalidated);
    if (entry.null_object) return std::shared_ptr<PropertyStore>();
    return std::make_shared<SimPropertyStore>(s_, id_);
  }

  Result<std::uint32_t> get_data_flow() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetDataFlow, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    const EndpointState* e = s_->find(id_);
    if (e == nullptr) return std::unexpected(kDeviceInvalidated);
    return e->def.raw_flow.value_or(static_cast<std::uint32_t>(e->def.flow));
  }

  Result<std::shared_ptr<AudioClient>> activate_audio_client() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::ActivateAudioClient, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    const EndpointState* e = s_->find(id_);
    if (e == nullptr || e->def.state != kDeviceStateActive) {
      return std::unexpected(kDeviceInvalidated);
    }
    if (entry.null_object) return std::shared_ptr<AudioClient>();
    auto c = std::make_shared<ClientState>();
    c->source = id_;
    c->endpoint_is_render = e->def.flow == DataFlow::Render;
    c->generation = e->generation;
    return std::make_shared<SimAudioClient>(s_, std::move(c));
  }

  Result<std::shared_ptr<AudioSessionManager>> activate_session_manager() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::ActivateSessionManager, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    const EndpointState* e = s_->find(id_);
    if (e == nullptr || e->def.state != kDeviceStateActive) {
      return std::unexpected(kDeviceInvalidated);
    }
    if (entry.null_object) return std::shared_ptr<AudioSessionManager>();
    return std::make_shared<SimSessionManager>(s_, id_);
  }

 private:
  std::shared_ptr<State> s_;
  std::u16string id_;
};

class SimCollection final : public DeviceCollection {
 public:
  SimCollection(std::shared_ptr<State> s, std::string flow, std::vector<std::u16string> ids)
      : s_(std::move(s)), flow_(std::move(flow)), ids_(std::move(ids)) {}

  Result<std::uint32_t> get_count() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::CollectionGetCount, flow_);
    if (entry.failed()) return std::unexpected(entry.hr);
    return static_cast<std::uint32_t>(ids_.size());
  }

  Result<std::shared_ptr<Device>> item(std::uint32_t index) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::CollectionItem, flow_);
    if (entry.failed()) return std::unexpected(entry.hr);
    if (index >= ids_.size()) return std::unexpected(kInvalidArg);
    if (entry.null_object) return std::shared_ptr<Device>();
    return std::make_shared<SimDevice>(s_, ids_[index]);
  }

 private:
  std::shared_ptr<State> s_;
  std::string flow_;
  std::vector<std::u16string> ids_;
};

class SimEnumerator final : public DeviceEnumerator {
 public:
  explicit SimEnumerator(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Result<std::shared_ptr<Device>> get_device(std::u16string_view id) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetDevice, utf8(id));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (s_->find(id) == nullptr) return std::unexpected(kNotFound);
    if (entry.null_object) return std::shared_ptr<Device>();
    return std::make_shared<SimDevice>(s_, std::u16string(id));
  }

  Result<std::shared_ptr<Device>> get_default_audio_endpoint(DataFlow flow, Role role) override {
    std::unique_lock lock(s_->mutex);
    const std::string target = std::string(flow_name(flow)) + "/" + std::string(role_name(role));
    const Entry entry = s_->enter(lock, SimCall::GetDefaultEndpoint, target);
    if (entry.failed()) return std::unexpected(entry.hr);
    auto it = s_->defaults.find({flow, role});
    if (it == s_->defaults.end()) return std::unexpected(kNotFound);
    if (entry.null_object) return std::shared_ptr<Device>();
    return std::make_shared<SimDevice>(s_, it->second);
  }

  Result<std::shared_ptr<DeviceCollection>> enum_audio_endpoints(DataFlow flow,
                                                                 std::uint32_t mask) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::EnumEndpoints, std::string(flow_name(flow)));
    if (entry.failed()) return std::unexpected(entry.hr);
    if (entry.null_object) return std::shared_ptr<DeviceCollection>();
    std::vector<std::u16string> ids;
    for (const auto& e : s_->endpoints) {
      if (flow != DataFlow::All && e.def.flow != flow) continue;
      if ((e.def.state & mask) == 0) continue;
      ids.push_back(e.def.id);
    }
    return std::make_shared<SimCollection>(s_, std::string(flow_name(flow)), std::move(ids));
  }

  HResult register_endpoint_notification_callback(
      std::shared_ptr<NotificationClient> client) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::RegisterEndpointNotification, {});
    if (entry.failed()) return entry.hr;
    if (!client) return kPointer;
    s_->notification_clients.push_back(std::move(client));
    return kOk;
  }

  HResult unregister_endpoint_notification_callback(
      const std::shared_ptr<NotificationClient>& client) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::UnregisterEndpointNotification, {});
    if (entry.failed()) return entry.hr;
    auto& v = s_->notification_clients;
    auto it = std::find(v.begin(), v.end(), client);
    if (it == v.end()) return kNotFound;
    v.erase(it);
    return kOk;
  }

 private:
  std::shared_ptr<State> s_;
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

void SimAudio::add_endpoint(SimEndpoint endpoint) {
  std::lock_guard lock(state_->mutex);
  EndpointState e;
  auto text = [&](PropertyKey key, const std::optional<std::u16string>& v) {
    if (v) e.properties.emplace(key, PropVariant::wide_text(*v));
  };
  text(PropertyKey::FriendlyName, endpoint.friendly_name);
  text(PropertyKey::MatchingDeviceId, endpoint.matching_device_id);
  text(PropertyKey::EnumeratorName, endpoint.enumerator_name);
  if (endpoint.device_channels) {
    e.properties.emplace(PropertyKey::DeviceFormat,
                         PropVariant::bytes(sim_device_format(*endpoint.device_channels)));
  }
  e.def = std::move(endpoint);
  e.generation = state_->next_endpoint_generation++;
  state_->endpoints.push_back(std::move(e));
  state_->clock->notify_all(state_->changed);
}

void SimAudio::remove_endpoint(std::u16string_view id) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->endpoints, [&](const EndpointState& e) { return e.def.id == id; });
  state_->clock->notify_all(state_->changed);
}

void SimAudio::set_state(std::u16string_view id, std::uint32_t st) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).def.state = st;
  state_->clock->notify_all(state_->changed);
}

void SimAudio::set_property(std::u16string_view id, PropertyKey key, PropVariant value) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).properties.insert_or_assign(key, std::move(value));
}

void SimAudio::set_property_failure(std::u16string_view id, PropertyKey key, HResult hr) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).properties.insert_or_assign(key, std::unexpected(hr));
}

void SimAudio::clear_property(std::u16string_view id, PropertyKey key) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).properties.erase(key);
}

void SimAudio::set_default(DataFlow flow, Role role, std::optional<std::u16string> id) {
  std::lock_guard lock(state_->mutex);
  if (id) {
    state_->defaults.insert_or_assign({flow, role}, std::move(*id));
  } else {
    state_->defaults.erase({flow, role});
  }
}

void SimAudio::set_in_use(std::u16string_view id, bool in_use) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).in_use = in_use;
}

void SimAudio::invalidate_clients(std::u16string_view id) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).generation = state_->next_endpoint_generation++;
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

std::size_t SimAudio::notification_clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->notification_clients.size();
}

namespace {
template <class F>
void each_client(State& s, F f) {
  std::vector<std::shared_ptr<NotificationClient>> clients;
  {
    std::lock_guard lock(s.mutex);
    clients = s.notification_clients;
  }
  for (auto& c : clients) f(*c);
}
}  // namespace

void SimAudio::notify_device_state_changed(std::u16string_view id, std::uint32_t st) {
  each_client(*state_, [&](NotificationClient& c) { c.on_device_state_changed(id, st); });
}
void SimAudio::notify_device_added(std::u16string_view id) {
  each_client(*state_, [&](NotificationClient& c) { c.on_device_added(id); });
}
void SimAudio::notify_device_removed(std::u16string_view id) {
  each_client(*state_, [&](NotificationClient& c) { c.on_device_removed(id); });
}
void SimAudio::notify_default_device_changed(DataFlow flow, Role role, std::u16string_view id) {
  each_client(*state_, [&](NotificationClient& c) { c.on_default_device_changed(flow, role, id); });
}
void SimAudio::notify_property_value_changed(std::u16string_view id, PropertyKey key) {
  each_client(*state_, [&](NotificationClient& c) { c.on_property_value_changed(id, key); });
}

void SimAudio::add_session(std::u16string_view endpoint, SimSession session) {
  std::lock_guard lock(state_->mutex);
  auto r = std::make_shared<SessionRecord>();
  r->endpoint = std::u16string(endpoint);
  r->session = std::move(session);
  state_->sessions.push_back(std::move(r));
}

void SimAudio::remove_session(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  auto r = state_->must_find_session(label);
  r->removed = true;
  r->session.state = SessionState::Expired;
}

void SimAudio::set_session_state(std::string_view label, SessionState st) {
  std::lock_guard lock(state_->mutex);
  state_->must_find_session(label)->session.state = st;
}

void SimAudio::set_session_volume(std::string_view label, float volume) {
  std::lock_guard lock(state_->mutex);
  state_->must_find_session(label)->session.volume = volume;
}

float SimAudio::session_volume(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  return state_->must_find_session(label)->session.volume;
}

void SimAudio::notify_session_created(std::u16string_view endpoint, std::string_view label) {
  std::vector<std::shared_ptr<AudioSessionNotification>> targets;
  std::shared_ptr<SessionRecord> record;
  {
    std::lock_guard lock(state_->mutex);
    record = state_->must_find_session(label);
    for (const auto& [e, n] : state_->session_notifications) {
      if (e == endpoint) targets.push_back(n);
    }
  }
  for (auto& n : targets) n->on_session_created(std::make_shared<SimSessionControl>(state_, record));
}

void SimAudio::notify_session_event(std::string_view label, SimSessionEvent event) {
  std::vector<std::shared_ptr<AudioSessionEvents>> sinks;
  SessionState st;
  {
    std::lock_guard lock(state_->mutex);
    auto r = state_->must_find_session(label);
    sinks = r->sinks;
    st = r->session.state;
  }
  for (auto& sink : sinks) {
    switch (event) {
      case SimSessionEvent::DisplayNameChanged:
        sink->on_display_name_changed(u"");
        break;
      case SimSessionEvent::IconPathChanged:
        sink->on_icon_path_changed(u"");
        break;
      case SimSessionEvent::SimpleVolumeChanged:
        sink->on_simple_volume_changed(0.5f, false);
        break;
      case SimSessionEvent::ChannelVolumeChanged:
        sink->on_channel_volume_changed(2);
        break;
      case SimSessionEvent::GroupingParamChanged:
        sink->on_grouping_param_changed();
        break;
      case SimSessionEvent::StateChanged:
        sink->on_state_changed(st);
        break;
      case SimSessionEvent::Disconnected:
        sink->on_session_disconnected(0);
        break;
    }
  }
}

std::size_t SimAudio::session_notifications(std::u16string_view endpoint) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(
      state_->session_notifications.begin(), state_->session_notifications.end(),
      [&](const auto& p) { return endpoint.empty() || p.first == endpoint; }));
}

std::size_t SimAudio::session_event_sinks(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& r : state_->sessions) {
    if (label.empty() || r->session.label == label) n += r->sinks.size();
  }
  return n;
}

std::vector<std::shared_ptr<NotificationClient>> SimAudio::registered_notification_clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->notification_clients;
}

std::vector<std::shared_ptr<AudioSessionNotification>> SimAudio::registered_session_notifications()
    const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<AudioSessionNotification>> out;
  for (const auto& p : state_->session_notifications) out.push_back(p.second);
  return out;
}

std::vector<std::shared_ptr<AudioSessionEvents>> SimAudio::registered_session_events() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::shared_ptr<AudioSessionEvents>> out;
  for (const auto& r : state_->sessions) out.insert(out.end(), r->sinks.begin(), r->sinks.end());
  return out;
}

void SimAudio::inject(SimFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({std::move(fault)});
}

void SimAudio::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void SimAudio::release_hangs() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->hang_generation;
    std::erase_if(state_->faults, [](const FaultRule& r) { return r.fault.hang; });
  }
  state_->clock->notify_all(state_->changed);
}

bool SimAudio::wait_for_hang(SimCall call, std::size_t n, int real_limit_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(real_limit_ms),
                                  [&] { return state_->hanging[call] >= n; });
}

std::vector<SimCallRecord> SimAudio::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<SimCallRecord> SimAudio::calls(SimCall call) const {
  std::lock_guard lock(state_->mutex);
  std::vector<SimCallRecord> out;
  for (const auto& r : state_->log) {
    if (r.call == call) out.push_back(r);
  }
  return out;
}

std::size_t SimAudio::count(SimCall call, std::string_view target) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->log.begin(), state_->log.end(), [&](const SimCallRecord& r) {
        return r.call == call && (target.empty() || r.target == target);
      }));
}

std::vector<SimInit> SimAudio::inits() const {
  std::lock_guard lock(state_->mutex);
  return state_->inits;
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

Result<std::shared_ptr<DeviceEnumerator>> SimAudio::create_device_enumerator() {
  std::unique_lock lock(state_->mutex);
  const Entry entry = state_->enter(lock, SimCall::CreateEnumerator, {});
  if (entry.failed()) return std::unexpected(entry.hr);
  if (entry.null_object) return std::shared_ptr<DeviceEnumerator>();
  return std::make_shared<SimEnumerator>(state_);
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
