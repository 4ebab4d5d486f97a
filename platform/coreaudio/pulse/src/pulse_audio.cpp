#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "pulse_impl.hpp"
#include "quorel/base/text.hpp"
#include "quorel/platform/process.hpp"

namespace quorel::platform::coreaudio::pulse {

namespace {

constexpr std::uint32_t kSubscriptions = PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                         PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                         PA_SUBSCRIPTION_MASK_SERVER;
// The session events' reason when the server went away.
constexpr std::uint32_t kDisconnectServerShutdown = 1;

std::string prop(const pa_proplist* p, const char* key) {
  const char* v = p == nullptr ? nullptr : pa_proplist_gets(p, key);
  return v == nullptr ? std::string() : std::string(v);
}

std::string text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

bool port_unplugged(const pa_sink_port_info* port) {
  return port != nullptr && port->available == PA_PORT_AVAILABLE_NO;
}
bool port_unplugged(const pa_source_port_info* port) {
  return port != nullptr && port->available == PA_PORT_AVAILABLE_NO;
}

template <class Info>
DeviceRec device_of(const Info& i, bool sink) {
  DeviceRec d;
  d.sink = sink;
  d.index = i.index;
  d.name = text(i.name);
  d.description = text(i.description);
  d.driver = text(i.driver);
  d.device_class = prop(i.proplist, PA_PROP_DEVICE_CLASS);
  d.bus = prop(i.proplist, PA_PROP_DEVICE_BUS);
  d.channels = i.sample_spec.channels == 0 ? 2 : i.sample_spec.channels;
  d.rate = i.sample_spec.rate == 0 ? 48000 : i.sample_spec.rate;
  d.unplugged = port_unplugged(i.active_port);
  return d;
}

// A session level is an amplitude factor; the server's volumes are on a cubic scale (its 50 % is
// an amplitude of 0.125), so both ways go through the server's own conversion.
float level_of(const pa_cvolume& v) {
  if (v.channels == 0) return 1.0f;
  return static_cast<float>(std::min(pa_sw_volume_to_linear(pa_cvolume_max(&v)), 1.0));
}

InputRec input_of(const pa_sink_input_info& i) {
  InputRec r;
  r.index = i.index;
  r.sink = i.sink;
  r.app_name = prop(i.proplist, PA_PROP_APPLICATION_NAME);
  const std::string pid = prop(i.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  r.pid = static_cast<std::uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
  r.corked = i.corked != 0;
  r.level = level_of(i.volume);
  r.muted = i.mute != 0;
  return r;
}

// A registration is added whole and taken away by its own match.
template <class Reg>
HResult add_registration(PulseAudio::Impl& impl, std::vector<Reg>& regs, Reg reg, bool present) {
  if (!present) return kPointer;
  std::lock_guard lock(impl.reg_mutex);
  regs.push_back(std::move(reg));
  return kOk;
}

template <class Reg, class Match>
HResult remove_registration(PulseAudio::Impl& impl, std::vector<Reg>& regs, Match match) {
  std::lock_guard lock(impl.reg_mutex);
  const auto it = std::find_if(regs.begin(), regs.end(), match);
  if (it == regs.end()) return kNotFound;
  regs.erase(it);
  return kOk;
}

// ---- property store, devices, collections ------------------------------------------------------

class PulsePropertyStore final : public PropertyStore {
 public:
  explicit PulsePropertyStore(DeviceRec d) : d_(std::move(d)) {}
  Result<PropVariant> get_value(PropertyKey key) override {
    const bool cable =
        (d_.sink && d_.name == kCableSinkName) || (!d_.sink && d_.name == kCableSourceName);
    const bool hardware = d_.device_class == "sound";
    switch (key) {
      case PropertyKey::FriendlyName:
        return PropVariant::wide_text(base::utf8_to_utf16_lossy(d_.description));
      case PropertyKey::EnumeratorName: {
        if (!hardware || cable) return PropVariant::wide_text(u"ROOT");
        std::string bus = d_.bus.empty() ? std::string("SOUND") : d_.bus;
        for (char& c : bus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return PropVariant::wide_text(base::utf8_to_utf16_lossy(bus));
      }
      case PropertyKey::MatchingDeviceId: {
        if (cable) return PropVariant::wide_text(std::u16string(kCableDriverId));
        std::string module = d_.driver;
        if (module.size() > 2 && module.ends_with(".c")) module.resize(module.size() - 2);
        return PropVariant::wide_text(base::utf8_to_utf16_lossy(module));
      }
      case PropertyKey::DeviceFormat:
        return PropVariant::bytes(wave_format_bytes(device_wave_format(d_)));
    }
    return PropVariant{};
  }

 private:
  DeviceRec d_;
};

class PulseSessionManager;

class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<PulseAudio::Impl> impl, bool sink, std::string name)
      : impl_(std::move(impl)), sink_(sink), name_(std::move(name)) {}
  Result<std::u16string> get_id() override { return endpoint_id(sink_, name_); }
  Result<std::shared_ptr<PropertyStore>> open_property_store() override {
    const ServerView v = impl_->snapshot();
    const DeviceRec* d = v.endpoint(sink_, name_);
    if (d == nullptr) return std::unexpected(kNotFound);
    return std::make_shared<PulsePropertyStore>(*d);
  }
  Result<std::uint32_t> get_data_flow() override {
    return static_cast<std::uint32_t>(sink_ ? DataFlow::Render : DataFlow::Capture);
  }
  Result<std::shared_ptr<AudioClient>> activate_audio_client() override {
    return make_endpoint_client(impl_, sink_, name_);
  }
  Result<std::shared_ptr<AudioSessionManager>> activate_session_manager() override;

 private:
  std::shared_ptr<PulseAudio::Impl> impl_;
  bool sink_;
  std::string name_;
};

// A list made when it was asked for.
template <class T>
class Snapshot {
 public:
  explicit Snapshot(std::vector<std::shared_ptr<T>> items) : items_(std::move(items)) {}

 protected:
  Result<std::uint32_t> count() const { return static_cast<std::uint32_t>(items_.size()); }
  Result<std::shared_ptr<T>> at(std::uint32_t index) const {
    if (index >= items_.size()) return std::unexpected(kInvalidArg);
    return items_[index];
  }

 private:
  std::vector<std::shared_ptr<T>> items_;
};

class PulseCollection final : public DeviceCollection, Snapshot<Device> {
 public:
  using Snapshot::Snapshot;
  Result<std::uint32_t> get_count() override { return count(); }
  Result<std::shared_ptr<Device>> item(std::uint32_t index) override { return at(index); }
};

// ---- sessions ----------------------------------------------------------------------------------

class PulseVolume final : public SimpleAudioVolume {
 public:
  PulseVolume(std::shared_ptr<PulseAudio::Impl> impl, std::uint32_t input)
      : impl_(std::move(impl)), input_(input) {}

  Result<float> get_master_volume() override {
    Reply reply;
    if (const HResult hr = read(reply); failed(hr)) return std::unexpected(hr);
    return reply.input.level;
  }

  HResult set_master_volume(float level, const Guid*) override {
    if (!(level >= 0.0f && level <= 1.0f)) return kInvalidArg;
    // The channels keep their balance; the loudest reads back as the level set.
    Reply reply;
    if (const HResult hr = read(reply); failed(hr)) return hr;
    pa_cvolume volume = reply.volume;
    pa_cvolume_scale(&volume, pa_sw_volume_from_linear(double{level}));
    Reply done;
    pa_operation* op = nullptr;
    {
      LoopLock lock(impl_->loop);
      pa_context* c = impl_->ready_context();
      if (c == nullptr) return kDeviceInvalidated;
      op = pa_context_set_sink_input_volume(
          c, input_, &volume,
          [](pa_context*, int success, void* u) { static_cast<Reply*>(u)->finish(success != 0); },
          &done);
    }
    if (!impl_->await(op, done) || !done.ok) return kDeviceInvalidated;
    return kOk;
  }

 private:
  // Asks the server, not the last view: a level set just now reads back as set.
  HResult read(Reply& reply) {
    pa_operation* op = nullptr;
    {
      LoopLock lock(impl_->loop);
      pa_context* c = impl_->ready_context();
      if (c == nullptr) return kDeviceInvalidated;
      op = pa_context_get_sink_input_info(
          c, input_,
          [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
            auto* r = static_cast<Reply*>(u);
            if (eol == 0 && i != nullptr) {
              r->input = input_of(*i);
              r->volume = i->volume;
              return;
            }
            r->finish(eol > 0 && r->input.index != PA_INVALID_INDEX);
          },
          &reply);
    }
    if (!impl_->await(op, reply) || !reply.ok) return kDeviceInvalidated;
    return kOk;
  }

  std::shared_ptr<PulseAudio::Impl> impl_;
  std::uint32_t input_;
};

class PulseSession final : public AudioSessionControl {
 public:
  PulseSession(std::shared_ptr<PulseAudio::Impl> impl, std::uint32_t input, std::string sink)
      : impl_(std::move(impl)), input_(input), sink_(std::move(sink)) {}

  Result<SessionState> get_state() override {
    const auto rec = current();
    if (!rec) return SessionState::Expired;
    return rec->corked ? SessionState::Inactive : SessionState::Active;
  }
  Result<std::u16string> get_display_name() override {
    const auto rec = current();
    return base::utf8_to_utf16_lossy(rec ? rec->app_name : std::string());
  }
  Result<std::uint32_t> get_process_id() override {
    const auto rec = current();
    return rec ? rec->pid : pid_;
  }
  Result<std::u16string> get_session_identifier() override {
    const auto rec = current();
    const std::uint32_t pid = rec ? rec->pid : pid_;
    const auto path = pid == 0 ? std::nullopt : process::linux_exe_path(pid);
    return session_identifier_for(path.value_or(std::string()));
  }
  Result<std::u16string> get_session_instance_identifier() override {
    auto id = get_session_identifier();
    id->append(u"|pulse-sink-input-").append(base::utf8_to_utf16_lossy(std::to_string(input_)));
    return id;
  }
  HResult register_audio_session_notification(std::shared_ptr<AudioSessionEvents> events) override {
    const bool present = events != nullptr;
    return add_registration(*impl_, impl_->events_regs, {input_, sink_, std::move(events)},
                            present);
  }
  HResult unregister_audio_session_notification(
      const std::shared_ptr<AudioSessionEvents>& events) override {
    return remove_registration(*impl_, impl_->events_regs, [&](const auto& r) {
      return r.input == input_ && r.events == events;
    });
  }
  Result<std::shared_ptr<SimpleAudioVolume>> get_simple_audio_volume() override {
    return std::make_shared<PulseVolume>(impl_, input_);
  }

 private:
  // The sink input while it plays on this session's sink.
  std::optional<InputRec> current() {
    const ServerView v = impl_->snapshot();
    const auto it = v.inputs.find(input_);
    if (it == v.inputs.end()) return std::nullopt;
    const DeviceRec* sink = v.sink_by_index(it->second.sink);
    if (sink == nullptr || sink->name != sink_) return std::nullopt;
    pid_ = it->second.pid;
    return it->second;
  }

  std::shared_ptr<PulseAudio::Impl> impl_;
  std::uint32_t input_;
  std::string sink_;
  std::uint32_t pid_ = 0;  // the last one seen
};

class PulseSessionEnumerator final : public AudioSessionEnumerator, Snapshot<AudioSessionControl> {
 public:
  using Snapshot::Snapshot;
  Result<std::uint32_t> get_count() override { return count(); }
  Result<std::shared_ptr<AudioSessionControl>> get_session(std::uint32_t index) override {
    return at(index);
  }
};

class PulseSessionManager final : public AudioSessionManager {
 public:
  // `sink` empty: a capture endpoint, which has no sessions here.
  PulseSessionManager(std::shared_ptr<PulseAudio::Impl> impl, std::string sink)
      : impl_(std::move(impl)), sink_(std::move(sink)) {}

  Result<std::shared_ptr<AudioSessionEnumerator>> get_session_enumerator() override {
    std::vector<std::shared_ptr<AudioSessionControl>> sessions;
    const ServerView v = impl_->snapshot();
    for (const auto& [index, input] : v.inputs) {
      const DeviceRec* sink = v.sink_by_index(input.sink);
      if (!sink_.empty() && sink != nullptr && sink->name == sink_) {
        sessions.push_back(impl_->make_session(index, sink_));
      }
    }
    return std::make_shared<PulseSessionEnumerator>(std::move(sessions));
  }
  HResult register_session_notification(
      std::shared_ptr<AudioSessionNotification> notification) override {
    const bool present = notification != nullptr;
    return add_registration(*impl_, impl_->created_regs, {sink_, std::move(notification)}, present);
  }
  HResult unregister_session_notification(
      const std::shared_ptr<AudioSessionNotification>& notification) override {
    return remove_registration(*impl_, impl_->created_regs, [&](const auto& r) {
      return r.sink == sink_ && r.notification == notification;
    });
  }

 private:
  std::shared_ptr<PulseAudio::Impl> impl_;
  std::string sink_;
};

Result<std::shared_ptr<AudioSessionManager>> PulseDevice::activate_session_manager() {
  return std::make_shared<PulseSessionManager>(impl_, sink_ ? name_ : std::string());
}

// ---- enumerator --------------------------------------------------------------------------------

class PulseEnumerator final : public DeviceEnumerator {
 public:
  explicit PulseEnumerator(std::shared_ptr<PulseAudio::Impl> impl) : impl_(std::move(impl)) {}

  Result<std::shared_ptr<Device>> get_device(std::u16string_view id) override {
    const auto parsed = parse_endpoint_id(id);
    if (!parsed) return std::unexpected(kNotFound);
    if (impl_->snapshot().endpoint(parsed->first, parsed->second) == nullptr) {
      return std::unexpected(kNotFound);
    }
    return std::make_shared<PulseDevice>(impl_, parsed->first, parsed->second);
  }

  Result<std::shared_ptr<Device>> get_default_audio_endpoint(DataFlow flow, Role) override {
    if (flow == DataFlow::All) return std::unexpected(kInvalidArg);
    const bool sink = flow == DataFlow::Render;
    const ServerView v = impl_->snapshot();
    const std::string& name = sink ? v.default_sink : v.default_source;
    if (v.endpoint(sink, name) == nullptr) return std::unexpected(kNotFound);
    return std::make_shared<PulseDevice>(impl_, sink, name);
  }

  Result<std::shared_ptr<DeviceCollection>> enum_audio_endpoints(DataFlow flow,
                                                                 std::uint32_t mask) override {
    const ServerView v = impl_->snapshot();
    std::vector<std::shared_ptr<Device>> devices;
    auto add = [&](const std::map<std::string, DeviceRec>& from) {
      for (const auto& [name, d] : from) {
        if (d.is_monitor || (endpoint_state(d) & mask) == 0) continue;
        devices.push_back(std::make_shared<PulseDevice>(impl_, d.sink, name));
      }
    };
    if (flow != DataFlow::Capture) add(v.sinks);
    if (flow != DataFlow::Render) add(v.sources);
    return std::make_shared<PulseCollection>(std::move(devices));
  }

  HResult register_endpoint_notification_callback(
      std::shared_ptr<NotificationClient> client) override {
    const bool present = client != nullptr;
    return add_registration(*impl_, impl_->endpoint_clients, std::move(client), present);
  }
  HResult unregister_endpoint_notification_callback(
      const std::shared_ptr<NotificationClient>& client) override {
    return remove_registration(*impl_, impl_->endpoint_clients,
                               [&](const auto& c) { return c == client; });
  }

 private:
  std::shared_ptr<PulseAudio::Impl> impl_;
};

class DoneActivation final : public ActivationOperation {
 public:
  explicit DoneActivation(ActivateResult r) : result_(std::move(r)) {}
  Result<ActivateResult> get_activate_result() override { return result_; }

 private:
  ActivateResult result_;
};

// What one view change tells the registered clients, gathered before any of them is called.
struct Changes {
  std::vector<std::pair<std::u16string, int>> endpoints;  // 0 removed, 1 added, 2 state, 3 name
  std::vector<std::uint32_t> states;
  std::vector<std::pair<DataFlow, std::u16string>> defaults;
  struct Created {
    std::uint32_t input;
    std::string sink;
  };
  std::vector<Created> created;
  struct Event {
    std::uint32_t input;
    std::string sink;
    int kind;  // 0 expired, 1 state, 2 volume, 3 name, 4 server gone
    InputRec rec;
  };
  std::vector<Event> events;
};

void endpoint_changes(const std::map<std::string, DeviceRec>& before,
                      const std::map<std::string, DeviceRec>& after, Changes& out) {
  for (const auto& [name, d] : before) {
    if (d.is_monitor) continue;
    const auto it = after.find(name);
    if (it == after.end() || it->second.is_monitor) {
      out.endpoints.emplace_back(endpoint_id(d.sink, name), 0);
      out.states.push_back(0);
    }
  }
  for (const auto& [name, d] : after) {
    if (d.is_monitor) continue;
    const auto it = before.find(name);
    if (it == before.end() || it->second.is_monitor) {
      out.endpoints.emplace_back(endpoint_id(d.sink, name), 1);
      out.states.push_back(0);
      continue;
    }
    if (endpoint_state(it->second) != endpoint_state(d)) {
      out.endpoints.emplace_back(endpoint_id(d.sink, name), 2);
      out.states.push_back(endpoint_state(d));
    }
    if (it->second.description != d.description) {
      out.endpoints.emplace_back(endpoint_id(d.sink, name), 3);
      out.states.push_back(0);
    }
  }
}

std::u16string default_id(const ServerView& v, bool sink) {
  const std::string& name = sink ? v.default_sink : v.default_source;
  return v.endpoint(sink, name) == nullptr ? std::u16string() : endpoint_id(sink, name);
}

Changes diff(const ServerView& before, const ServerView& after) {
  Changes out;
  endpoint_changes(before.sinks, after.sinks, out);
  endpoint_changes(before.sources, after.sources, out);
  for (const bool sink : {true, false}) {
    const auto was = default_id(before, sink);
    const auto now = default_id(after, sink);
    if (was != now) out.defaults.emplace_back(sink ? DataFlow::Render : DataFlow::Capture, now);
  }
  auto sink_name = [](const ServerView& v, std::uint32_t index) {
    const DeviceRec* d = v.sink_by_index(index);
    return d == nullptr ? std::string() : d->name;
  };
  for (const auto& [index, rec] : before.inputs) {
    const std::string was = sink_name(before, rec.sink);
    const auto it = after.inputs.find(index);
    const std::string now =
        it == after.inputs.end() ? std::string() : sink_name(after, it->second.sink);
    if (it == after.inputs.end() || now != was) {
      out.events.push_back({index, was, after.connected ? 0 : 4, rec});
      continue;
    }
    const InputRec& n = it->second;
    if (n.corked != rec.corked) out.events.push_back({index, was, 1, n});
    if (n.level != rec.level || n.muted != rec.muted) out.events.push_back({index, was, 2, n});
    if (n.app_name != rec.app_name) out.events.push_back({index, was, 3, n});
  }
  for (const auto& [index, rec] : after.inputs) {
    const std::string now = sink_name(after, rec.sink);
    const auto it = before.inputs.find(index);
    if (it == before.inputs.end() || sink_name(before, it->second.sink) != now) {
      if (!now.empty()) out.created.push_back({index, now});
    }
  }
  return out;
}

}  // namespace

// ---- plain helpers -----------------------------------------------------------------------------

const DeviceRec* ServerView::sink_by_index(std::uint32_t index) const {
  for (const auto& [name, d] : sinks) {
    if (d.index == index) return &d;
  }
  return nullptr;
}

const DeviceRec* ServerView::endpoint(bool sink, const std::string& name) const {
  const auto& from = sink ? sinks : sources;
  const auto it = from.find(name);
  if (it == from.end() || it->second.is_monitor) return nullptr;
  return &it->second;
}

std::u16string endpoint_id(bool sink, std::string_view name) {
  std::string id(sink ? kSinkIdPrefix : kSourceIdPrefix);
  id.append(name);
  return base::utf8_to_utf16_lossy(id);
}

std::optional<std::pair<bool, std::string>> parse_endpoint_id(std::u16string_view id) {
  const auto text = base::utf16_to_utf8(id);
  if (!text) return std::nullopt;
  const std::string_view t = *text;
  if (t.starts_with(kSinkIdPrefix) && t.size() > kSinkIdPrefix.size()) {
    return std::pair{true, std::string(t.substr(kSinkIdPrefix.size()))};
  }
  if (t.starts_with(kSourceIdPrefix) && t.size() > kSourceIdPrefix.size()) {
    return std::pair{false, std::string(t.substr(kSourceIdPrefix.size()))};
  }
  return std::nullopt;
}

std::uint32_t endpoint_state(const DeviceRec& d) {
  return d.unplugged ? kDeviceStateUnplugged : kDeviceStateActive;
}

WaveFormat device_wave_format(const DeviceRec& d) {
  WaveFormat f;
  f.format_tag = kWaveFormatExtensible;
  f.channels = d.channels;
  f.samples_per_sec = d.rate;
  f.block_align = static_cast<std::uint16_t>(d.channels * 4);
  f.avg_bytes_per_sec = d.rate * f.block_align;
  f.bits_per_sample = 32;
  f.cb_size = kWaveFormatExtensibleExtra;
  f.valid_bits_per_sample = 32;
  f.channel_mask = d.channels < 19 ? (1u << d.channels) - 1 : 0;
  f.sub_format = kSubtypeIeeeFloat;
  return f;
}

std::u16string session_identifier_for(std::string_view exe_path) {
  std::u16string id = u"{0.0.0.00000000}.{pulse}|";
  std::u16string path = base::utf8_to_utf16_lossy(exe_path);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  id.append(path);
  id.append(u"%b{00000000-0000-0000-0000-000000000000}");
  return id;
}

LoopLock::LoopLock(pa_threaded_mainloop* loop)
    : loop_(loop), held_(pa_threaded_mainloop_in_thread(loop) == 0) {
  if (held_) pa_threaded_mainloop_lock(loop_);
}
LoopLock::~LoopLock() {
  if (held_) pa_threaded_mainloop_unlock(loop_);
}

AudioEvent::Wait PulseEvent::wait(base::Duration timeout) {
  std::unique_lock lock(mutex_);
  const base::Instant deadline = clock_->elapsed() + timeout;
  if (!clock_->wait_until(lock, cv_, deadline, [&] { return signaled_; })) return Wait::TimedOut;
  signaled_ = false;
  return Wait::Signaled;
}

void PulseEvent::signal() {
  {
    std::lock_guard lock(mutex_);
    signaled_ = true;
  }
  cv_.notify_all();
}

// ---- the binding's state -----------------------------------------------------------------------

PulseAudio::Impl::Impl(PulseOptions o) : options(std::move(o)) {
  clock = options.clock ? options.clock : base::system_clock();
  loop = pa_threaded_mainloop_new();
}

PulseAudio::Impl::~Impl() {
  if (loop == nullptr) return;
  {
    LoopLock lock(loop);
    closing = true;
    if (retry != nullptr) {
      pa_threaded_mainloop_get_api(loop)->time_free(retry);
      retry = nullptr;
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
  }
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

ServerView PulseAudio::Impl::snapshot() const {
  std::lock_guard lock(view_mutex);
  return view;
}

pa_context* PulseAudio::Impl::ready_context() const {
  if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY) return nullptr;
  return context;
}

bool PulseAudio::Impl::await(pa_operation* op, Reply& reply) {
  if (op == nullptr) return false;
  bool done = false;
  {
    std::unique_lock lock(reply.mutex);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::nanoseconds(options.call_timeout.as_nanos());
    done = reply.cv.wait_until(lock, until, [&] { return reply.done; });
  }
  {
    LoopLock lock(loop);
    if (!done) {
      // Cancelled under the lock: the callback cannot run later with a reply that is gone.
      pa_operation_cancel(op);
      std::lock_guard r(reply.mutex);
      done = reply.done;
    }
    pa_operation_unref(op);
  }
  return done;
}

void PulseAudio::Impl::sync_view() {
  std::uint64_t target = 0;
  {
    LoopLock lock(loop);
    if (ready_context() == nullptr) return;
    // A fetch under way may have asked before the change: the one after it counts.
    target = fetches_started + 1;
    fetch();
  }
  std::unique_lock lock(view_mutex);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(options.call_timeout.as_nanos());
  view_cv.wait_until(lock, until, [&] { return fetch_applied >= target || !view.connected; });
}

void PulseAudio::Impl::start_context() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.application_name.c_str());
  context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop),
                                         options.application_name.c_str(), props);
  pa_proplist_free(props);
  if (context == nullptr) {
    schedule_retry();
    return;
  }
  ++generation;
  pa_context_set_state_callback(
      context, [](pa_context*, void* u) { static_cast<Impl*>(u)->on_context_state(); }, this);
  pa_context_set_subscribe_callback(
      context,
      [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* u) {
        static_cast<Impl*>(u)->fetch();
      },
      this);
  const char* server = options.server ? options.server->c_str() : nullptr;
  // A failure may already have been handled by the state callback, which drops the context.
  if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
      context != nullptr) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_unref(context);
    context = nullptr;
    schedule_retry();
  }
}

void PulseAudio::Impl::on_context_state() {
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      failed_tries = 0;
      ++readies;
      pa_operation_unref(pa_context_subscribe(
          context, static_cast<pa_subscription_mask_t>(kSubscriptions), nullptr, nullptr));
      fetch();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      if (closing) break;
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_unref(context);
      context = nullptr;
      fetching = false;
      fetch_again = false;
      pending = 0;
      apply(ServerView{});
      schedule_retry();
      break;
    }
    default:
      break;
  }
}

void PulseAudio::Impl::schedule_retry() {
  if (closing) return;
  {
    std::lock_guard lock(view_mutex);
    if (!first_view && !gave_up) {
      // The first connection is the caller's to judge: it hears of the failure at once, and
      // retries follow only when it waits for a server.
      gave_up = true;
      view_cv.notify_all();
      if (!options.wait_for_server) return;
    }
  }
  // 0.5 s, 1 s, 1 s, ...: a server that starts late or restarts is found within about a second,
  // while an absent one costs a failed local connection a second.
  std::uint64_t wait_us = options.reconnect_interval.as_nanos() / 1000;
  const std::uint64_t longest_us = options.longest_reconnect_interval.as_nanos() / 1000;
  for (int i = 0; i < failed_tries && wait_us < longest_us; ++i) wait_us *= 2;
  wait_us = std::min(wait_us, std::max(longest_us, options.reconnect_interval.as_nanos() / 1000));
  ++failed_tries;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, wait_us);
  if (retry != nullptr) api->time_free(retry);
  retry = api->time_new(
      api, &when,
      [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* u) {
        auto* self = static_cast<Impl*>(u);
        a->time_free(e);
        self->retry = nullptr;
        if (!self->closing && self->context == nullptr) self->start_context();
      },
      this);
}

void PulseAudio::Impl::fetch() {
  pa_context* c = ready_context();
  if (c == nullptr) return;
  if (fetching) {
    fetch_again = true;
    return;
  }
  fetching = true;
  ++fetches_started;
  building = ServerView{};
  building.connected = true;
  building.connection = readies;
  pending = 4;
  pa_operation_unref(pa_context_get_server_info(
      c,
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* self = static_cast<Impl*>(u);
        if (i != nullptr) {
          self->building.default_sink = text(i->default_sink_name);
          self->building.default_source = text(i->default_source_name);
        }
        self->fetch_done();
      },
      this));
  pa_operation_unref(pa_context_get_sink_info_list(
      c,
      [](pa_context*, const pa_sink_info* i, int eol, void* u) {
        auto* self = static_cast<Impl*>(u);
        if (eol != 0 || i == nullptr) return self->fetch_done();
        DeviceRec d = device_of(*i, true);
        d.monitor_source = text(i->monitor_source_name);
        self->building.sinks[d.name] = std::move(d);
      },
      this));
  pa_operation_unref(pa_context_get_source_info_list(
      c,
      [](pa_context*, const pa_source_info* i, int eol, void* u) {
        auto* self = static_cast<Impl*>(u);
        if (eol != 0 || i == nullptr) return self->fetch_done();
        DeviceRec d = device_of(*i, false);
        d.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
        self->building.sources[d.name] = std::move(d);
      },
      this));
  pa_operation_unref(pa_context_get_sink_input_info_list(
      c,
      [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
        auto* self = static_cast<Impl*>(u);
        if (eol != 0 || i == nullptr) return self->fetch_done();
        self->building.inputs[i->index] = input_of(*i);
      },
      this));
}

void PulseAudio::Impl::fetch_done() {
  if (!fetching || --pending > 0) return;
  fetching = false;
  apply(std::move(building));
  building = ServerView{};
  if (fetch_again) {
    fetch_again = false;
    fetch();
  }
}

void PulseAudio::Impl::apply(ServerView next) {
  Changes changes;
  bool new_connection = false;
  const std::uint64_t connection = next.connection;
  {
    std::lock_guard lock(view_mutex);
    changes = diff(view, next);
    new_connection = view.connection != next.connection;
    view = std::move(next);
    fetch_applied = fetches_started;
    if (view.connected) first_view = true;
  }
  view_cv.notify_all();

  // Copies, so that a client may unregister from inside its callback.
  std::vector<std::shared_ptr<NotificationClient>> clients;
  std::vector<std::shared_ptr<ConnectionWatcher>> watchers;
  std::vector<CreatedReg> created;
  std::vector<EventsReg> events;
  {
    std::lock_guard lock(reg_mutex);
    clients = endpoint_clients;
    if (new_connection) watchers = connection_watchers;
    created = created_regs;
    events = events_regs;
  }
  // Before the devices' notifications: whoever hears of a device knows its connection already.
  for (const auto& w : watchers) w->on_connection_changed(connection);
  for (std::size_t i = 0; i < changes.endpoints.size(); ++i) {
    const auto& [id, kind] = changes.endpoints[i];
    for (const auto& c : clients) {
      switch (kind) {
        case 0:
          c->on_device_removed(id);
          break;
        case 1:
          c->on_device_added(id);
          break;
        case 2:
          c->on_device_state_changed(id, changes.states[i]);
          break;
        default:
          c->on_property_value_changed(id, PropertyKey::FriendlyName);
          break;
      }
    }
  }
  for (const auto& [flow, id] : changes.defaults) {
    for (const auto& c : clients) {
      for (const Role role : {Role::Console, Role::Multimedia, Role::Communications}) {
        c->on_default_device_changed(flow, role, id);
      }
    }
  }
  for (const auto& made : changes.created) {
    for (const auto& reg : created) {
      if (reg.sink == made.sink)
        reg.notification->on_session_created(make_session(made.input, made.sink));
    }
  }
  for (const auto& e : changes.events) {
    for (const auto& reg : events) {
      if (reg.input != e.input || reg.sink != e.sink) continue;
      switch (e.kind) {
        case 0:
          reg.events->on_state_changed(SessionState::Expired);
          break;
        case 1:
          reg.events->on_state_changed(e.rec.corked ? SessionState::Inactive
                                                    : SessionState::Active);
          break;
        case 2:
          reg.events->on_simple_volume_changed(e.rec.level, e.rec.muted);
          break;
        case 3:
          reg.events->on_display_name_changed(base::utf8_to_utf16_lossy(e.rec.app_name));
          break;
        default:
          reg.events->on_session_disconnected(kDisconnectServerShutdown);
          break;
      }
    }
  }
  if (!changes.events.empty()) {
    // Sessions that have ended take their registrations with them.
    std::lock_guard lock(reg_mutex);
    std::erase_if(events_regs, [&](const EventsReg& r) {
      return std::any_of(changes.events.begin(), changes.events.end(), [&](const auto& e) {
        return (e.kind == 0 || e.kind == 4) && e.input == r.input && e.sink == r.sink;
      });
    });
  }
}

std::shared_ptr<AudioSessionControl> PulseAudio::Impl::make_session(std::uint32_t input,
                                                                    std::string sink) {
  auto impl = self.lock();
  if (!impl) return nullptr;
  return std::make_shared<PulseSession>(std::move(impl), input, std::move(sink));
}

// ---- PulseAudio --------------------------------------------------------------------------------

std::shared_ptr<PulseAudio> PulseAudio::connect(PulseOptions options) {
  auto impl = std::make_shared<Impl>(std::move(options));
  impl->self = impl;
  if (impl->loop == nullptr || pa_threaded_mainloop_start(impl->loop) < 0) return nullptr;
  {
    LoopLock lock(impl->loop);
    impl->start_context();
  }
  std::unique_lock lock(impl->view_mutex);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::nanoseconds(impl->options.connect_timeout.as_nanos());
  const bool answered =
      impl->view_cv.wait_until(lock, until, [&] { return impl->first_view || impl->gave_up; });
  if (!impl->options.wait_for_server && (!answered || !impl->first_view)) return nullptr;
  return std::shared_ptr<PulseAudio>(new PulseAudio(std::move(impl)));
}

PulseAudio::PulseAudio(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseAudio::~PulseAudio() = default;

bool PulseAudio::connected() const { return impl_->snapshot().connected; }

std::uint64_t PulseAudio::connection() const {
  std::lock_guard lock(impl_->view_mutex);
  return impl_->view.connection;
}

HResult PulseAudio::register_connection_watcher(std::shared_ptr<ConnectionWatcher> watcher) {
  const bool present = watcher != nullptr;
  return add_registration(*impl_, impl_->connection_watchers, std::move(watcher), present);
}

HResult PulseAudio::unregister_connection_watcher(
    const std::shared_ptr<ConnectionWatcher>& watcher) {
  return remove_registration(*impl_, impl_->connection_watchers,
                             [&](const auto& w) { return w == watcher; });
}

Result<std::uint32_t> PulseAudio::load_module(std::string_view name, std::string_view argument) {
  const std::string n(name);
  const std::string a(argument);
  Reply reply;
  pa_operation* op = nullptr;
  {
    LoopLock lock(impl_->loop);
    pa_context* c = impl_->ready_context();
    if (c == nullptr) return std::unexpected(kDeviceInvalidated);
    op = pa_context_load_module(
        c, n.c_str(), a.c_str(),
        [](pa_context*, std::uint32_t index, void* u) {
          auto* r = static_cast<Reply*>(u);
          r->index = index;
          r->finish(index != PA_INVALID_INDEX);
        },
        &reply);
  }
  if (!impl_->await(op, reply)) return std::unexpected(kFail);
  if (!reply.ok) return std::unexpected(kInvalidArg);
  impl_->sync_view();  // the module's devices are listed once this returns
  return reply.index;
}

HResult PulseAudio::unload_module(std::uint32_t index) {
  Reply reply;
  pa_operation* op = nullptr;
  {
    LoopLock lock(impl_->loop);
    pa_context* c = impl_->ready_context();
    if (c == nullptr) return kDeviceInvalidated;
    op = pa_context_unload_module(
        c, index,
        [](pa_context*, int success, void* u) { static_cast<Reply*>(u)->finish(success != 0); },
        &reply);
  }
  if (!impl_->await(op, reply)) return kFail;
  if (!reply.ok) return kNotFound;
  impl_->sync_view();
  return kOk;
}

Result<std::vector<PulseModule>> PulseAudio::list_modules() {
  Reply reply;
  pa_operation* op = nullptr;
  {
    LoopLock lock(impl_->loop);
    pa_context* c = impl_->ready_context();
    if (c == nullptr) return std::unexpected(kDeviceInvalidated);
    op = pa_context_get_module_info_list(
        c,
        [](pa_context*, const pa_module_info* i, int eol, void* u) {
          auto* r = static_cast<Reply*>(u);
          if (eol != 0 || i == nullptr) return r->finish(eol > 0);
          r->modules.push_back({i->index, text(i->name), text(i->argument)});
        },
        &reply);
  }
  if (!impl_->await(op, reply) || !reply.ok) return std::unexpected(kFail);
  return std::move(reply.modules);
}

std::vector<PulseLatency> PulseAudio::stream_latencies() {
  std::vector<std::shared_ptr<StreamLatencySource>> sources;
  {
    std::lock_guard lock(impl_->reg_mutex);
    for (const auto& w : impl_->latency_sources) {
      if (auto s = w.lock()) sources.push_back(std::move(s));
    }
  }
  std::vector<PulseLatency> out;
  LoopLock lock(impl_->loop);
  for (const auto& s : sources) {
    if (auto l = s->latency()) out.push_back(std::move(*l));
  }
  return out;
}

HResult PulseAudio::co_initialize_multithreaded() { return kOk; }
void PulseAudio::co_uninitialize() {}

Result<std::shared_ptr<DeviceEnumerator>> PulseAudio::create_device_enumerator() {
  return std::make_shared<PulseEnumerator>(impl_);
}

Result<std::shared_ptr<ActivationOperation>> PulseAudio::activate_audio_interface_async(
    std::u16string_view device_path, const PropVariant& params,
    std::shared_ptr<ActivationHandler> handler) {
  if (!handler) return std::unexpected(kPointer);
  if (device_path != kProcessLoopbackDevicePath || params.type != VarType::Blob) {
    return std::unexpected(kInvalidArg);
  }
  const auto p = process_loopback_from_bytes(params.blob);
  if (!p || p->activation_type != kActivationTypeProcessLoopback) {
    return std::unexpected(kInvalidArg);
  }
  ActivateResult result;
  if (p->loopback_mode != kLoopbackModeIncludeTargetProcessTree) {
    result.activate = kNotImplemented;
  } else {
    result.audio_client = make_process_loopback_client(impl_, p->target_process_id);
  }
  auto op = std::make_shared<DoneActivation>(std::move(result));
  handler->activate_completed(op);
  return op;
}

Result<std::shared_ptr<AudioEvent>> PulseAudio::create_event() {
  return std::make_shared<PulseEvent>(impl_->clock);
}

std::uint32_t PulseAudio::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quorel::platform::coreaudio::pulse
