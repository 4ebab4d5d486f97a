/*
 * Answers the audio interfaces from a view of the server that the main loop thread keeps current.
 * Lookups copy that view with snapshot() and read the copy without a lock, so a device object
 * holds a direction and a name and finds its record again when it needs one. The module calls go
 * to the server directly: they start a libpulse operation under LoopLock, release the lock, wait
 * in Impl::await for a Reply on their own stack, and then let sync_view() bring the view up to
 * date if they changed something. connect() has to start the loop and the context before the rest
 * can work.
 */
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

// ---- property store, devices, collections ------------------------------------------------------

class PulsePropertyStore final : public PropertyStore {
 public:
  // The store keeps its own copy of the record, so its values stay as they were when it was
  // opened, even if the device changes or goes away.
  explicit PulsePropertyStore(DeviceRec d) : d_(std::move(d)) {}
  Result<PropVariant> get_value(PropertyKey key) override {
    // Direction and name have to match together: a source that carries the sink's cable name does
    // not count as the cable.
    const bool cable =
        (d_.sink && d_.name == kCableSinkName) || (!d_.sink && d_.name == kCableSourceName);
    const bool hardware = d_.device_class == "sound";
    switch (key) {
      case PropertyKey::FriendlyName:
        return PropVariant::wide_text(base::utf8_to_utf16_lossy(d_.description));
      case PropertyKey::EnumeratorName: {
        // The cable and whatever is not of class "sound" answer ROOT. Hardware answers its bus in
        // capitals, "usb" as "USB", or SOUND when the server names no bus.
        if (!hardware || cable) return PropVariant::wide_text(u"ROOT");
        std::string bus = d_.bus.empty() ? std::string("SOUND") : d_.bus;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char of a non-ASCII name can have.
        for (char& c : bus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return PropVariant::wide_text(base::utf8_to_utf16_lossy(bus));
      }
      case PropertyKey::MatchingDeviceId: {
        if (cable) return PropVariant::wide_text(std::u16string(kCableDriverId));
        // The driver is a source file name on some servers: "module-alsa-card.c" answers
        // "module-alsa-card". The size test leaves a bare ".c" alone, so cutting the ending cannot
        // produce an empty id.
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
    // The device may have gone since this object was made, so the record is looked up at each
    // opening; the pointer is good as long as the local view v lives.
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

class PulseCollection final : public DeviceCollection, Snapshot<Device> {
 public:
  using Snapshot::Snapshot;
  Result<std::uint32_t> get_count() override { return count(); }
  Result<std::shared_ptr<Device>> item(std::uint32_t index) override { return at(index); }
};

Result<std::shared_ptr<AudioSessionManager>> PulseDevice::activate_session_manager() {
  // Sessions belong to sinks, so a capture device has no sink name to hand over.
  return make_session_manager(impl_, sink_ ? name_ : std::string());
}

// ---- enumerator --------------------------------------------------------------------------------

class PulseEnumerator final : public DeviceEnumerator {
 public:
  explicit PulseEnumerator(std::shared_ptr<PulseAudio::Impl> impl) : impl_(std::move(impl)) {}

  Result<std::shared_ptr<Device>> get_device(std::u16string_view id) override {
    const auto parsed = parse_endpoint_id(id);
    if (!parsed) return std::unexpected(kNotFound);
    // The snapshot is a temporary that dies with this condition. The pointer may be compared here
    // but not kept, which is why the device gets the parsed name instead.
    if (impl_->snapshot().endpoint(parsed->first, parsed->second) == nullptr) {
      return std::unexpected(kNotFound);
    }
    return std::make_shared<PulseDevice>(impl_, parsed->first, parsed->second);
  }

  // The role is ignored because the server has one default per direction; apply() likewise reports
  // a change of it for the three roles at once.
  Result<std::shared_ptr<Device>> get_default_audio_endpoint(DataFlow flow, Role) override {
    if (flow == DataFlow::All) return std::unexpected(kInvalidArg);
    const bool sink = flow == DataFlow::Render;
    const ServerView v = impl_->snapshot();
    const std::string& name = sink ? v.default_sink : v.default_source;
    // This also refuses a default that names a monitor source or a device the view does not list,
    // so the caller gets kNotFound and not an object without a record.
    if (v.endpoint(sink, name) == nullptr) return std::unexpected(kNotFound);
    return std::make_shared<PulseDevice>(impl_, sink, name);
  }

  Result<std::shared_ptr<DeviceCollection>> enum_audio_endpoints(DataFlow flow,
                                                                 std::uint32_t mask) override {
    const ServerView v = impl_->snapshot();
    std::vector<std::shared_ptr<Device>> devices;
    // Monitors are left out whatever the mask. A device is listed when its state bit is in the
    // mask, so an unplugged one needs kDeviceStateUnplugged there, and a mask of 0 gives an empty
    // collection.
    auto add = [&](const std::map<std::string, DeviceRec>& from) {
      for (const auto& [name, d] : from) {
        if (d.is_monitor || (endpoint_state(d) & mask) == 0) continue;
        devices.push_back(std::make_shared<PulseDevice>(impl_, d.sink, name));
      }
    };
    // DataFlow::All passes both tests, which lists the sinks first and then the sources, each
    // group in the order of its names.
    if (flow != DataFlow::Capture) add(v.sinks);
    if (flow != DataFlow::Render) add(v.sources);
    return std::make_shared<PulseCollection>(std::move(devices));
  }

  HResult register_endpoint_notification_callback(
      std::shared_ptr<NotificationClient> client) override {
    // Taken before the call because the pointer is moved from in the argument list and could read
    // as null afterwards.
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

// An activation that is complete from the moment it is made: the result is fixed in the
// constructor and can be read repeatedly.
class DoneActivation final : public ActivationOperation {
 public:
  explicit DoneActivation(ActivateResult r) : result_(std::move(r)) {}
  Result<ActivateResult> get_activate_result() override { return result_; }

 private:
  ActivateResult result_;
};

}  // namespace

// ---- plain helpers -----------------------------------------------------------------------------

const DeviceRec* ServerView::sink_by_index(std::uint32_t index) const {
  // The map is keyed by name, so an index needs a walk through it. The answer points into this
  // view and is valid no longer than the view is.
  for (const auto& [name, d] : sinks) {
    if (d.index == index) return &d;
  }
  return nullptr;
}

const DeviceRec* ServerView::endpoint(bool sink, const std::string& name) const {
  const auto& from = sink ? sinks : sources;
  const auto it = from.find(name);
  // A monitor is treated as absent, which keeps it out of every lookup by endpoint id although the
  // view holds its record.
  if (it == from.end() || it->second.is_monitor) return nullptr;
  return &it->second;
}

std::u16string endpoint_id(bool sink, std::string_view name) {
  std::string id(sink ? kSinkIdPrefix : kSourceIdPrefix);
  id.append(name);
  return base::utf8_to_utf16_lossy(id);
}

// Undoes endpoint_id(): "pulse:source:mic" gives {false, "mic"}. Just the prefix is cut, so a name
// may itself contain colons. A prefix without a name, an unknown prefix or text that is not valid
// UTF-16 gives nothing.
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

// Describes 32-bit float samples at the device's own rate and channel count. For 2 channels at
// 48000 Hz a frame is 8 bytes, a second 384000 bytes, and the channel mask 3.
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
  // Sets one bit per channel from the lowest up, so 6 channels give 0x3F. The format defines 18
  // speaker positions; beyond them the mask is 0, which also keeps the shift below the width of
  // the integer.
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

// On the loop's own thread nothing is locked, since callbacks already run inside the loop. held_
// keeps that decision so that the destructor releases exactly what was taken, and functions that
// use the lock can be called from both sides.
LoopLock::LoopLock(MainLoop* loop) : loop_(loop), held_(!loop->in_thread()) {
  if (held_) loop_->lock();
}
LoopLock::~LoopLock() {
  if (held_) loop_->unlock();
}

// A successful wait takes the signal with it, so of several waiters one gets through per signal,
// and two signals before a wait count as one. The deadline is on the event's clock, so a clock
// given in the options governs the timeout too.
AudioEvent::Wait PulseEvent::wait(base::Duration timeout) {
  std::unique_lock lock(mutex_);
  const base::Instant deadline = clock_->elapsed() + timeout;
  if (!clock_->wait_until(lock, cv_, deadline, [&] { return signaled_; })) return Wait::TimedOut;
  signaled_ = false;
  return Wait::Signaled;
}

void PulseEvent::signal() {
  {
    // The flag changes under the mutex so that a waiter between its test and its sleep cannot miss
    // the signal.
    std::lock_guard lock(mutex_);
    signaled_ = true;
  }
  cv_.notify_all();
}

// ---- PulseAudio --------------------------------------------------------------------------------

std::shared_ptr<PulseAudio> PulseAudio::connect(PulseOptions options) {
  auto impl = std::make_shared<Impl>(std::move(options));
  impl->self = impl;
  if (!impl->loop->start()) return nullptr;
  {
    // The loop thread is already running here, so the context has to be created under its lock.
    LoopLock lock(impl->loop.get());
    impl->start_context();
  }
  std::unique_lock lock(impl->view_mutex);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::nanoseconds(impl->options.connect_timeout.as_nanos());
  // Ends early on either outcome: the first applied view, or gave_up from a failed first try. It
  // is timed by the steady clock, not by the clock in the options.
  const bool answered =
      impl->view_cv.wait_until(lock, until, [&] { return impl->first_view || impl->gave_up; });
  // Without wait_for_server both a timeout and a failed try end in null, and the Impl is torn down
  // with its last reference. With it the binding is returned in any case and may still be
  // unconnected.
  if (!impl->options.wait_for_server && (!answered || !impl->first_view)) return nullptr;
  return std::shared_ptr<PulseAudio>(new PulseAudio(std::move(impl)));
}

PulseAudio::PulseAudio(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseAudio::~PulseAudio() = default;

// Read from the applied view and not from the context: a context that is ready but whose first
// fetch is still under way counts as not connected.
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
  // libpulse wants strings that end in a null character, which a string_view does not promise.
  const std::string n(name);
  const std::string a(argument);
  Reply reply;
  pa_operation* op = nullptr;
  {
    LoopLock lock(impl_->loop.get());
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
  // The loop lock has been released by now, as it must be: the callback that finishes the reply
  // runs on the loop thread. No answer in time is kFail, while a refusal by the server is
  // kInvalidArg.
  if (!impl_->await(op, reply)) return std::unexpected(kFail);
  if (!reply.ok) return std::unexpected(kInvalidArg);
  impl_->sync_view();  // the module's devices are listed once this returns
  return reply.index;
}

HResult PulseAudio::unload_module(std::uint32_t index) {
  Reply reply;
  pa_operation* op = nullptr;
  {
    LoopLock lock(impl_->loop.get());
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
    LoopLock lock(impl_->loop.get());
    pa_context* c = impl_->ready_context();
    if (c == nullptr) return std::unexpected(kDeviceInvalidated);
    op = pa_context_get_module_info_list(
        c,
        [](pa_context*, const pa_module_info* i, int eol, void* u) {
          auto* r = static_cast<Reply*>(u);
          // The callback comes once per module with eol 0 and then a last time, with eol positive
          // at the end of the list or negative on an error. That last call is the one that
          // finishes the reply.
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
    // Strong references are gathered under reg_mutex and that lock is dropped before the loop's is
    // taken, so the two are not nested here. Sources whose stream has gone are skipped.
    std::lock_guard lock(impl_->reg_mutex);
    for (const auto& w : impl_->latency_sources) {
      if (auto s = w.lock()) sources.push_back(std::move(s));
    }
  }
  std::vector<PulseLatency> out;
  LoopLock lock(impl_->loop.get());
  for (const auto& s : sources) {
    if (auto l = s->latency()) out.push_back(std::move(*l));
  }
  return out;
}

std::vector<PulseStreamNames> PulseAudio::stream_names() const {
  std::lock_guard lock(impl_->view_mutex);
  std::vector<PulseStreamNames> out;
  for (const auto& [index, input] : impl_->view.inputs) {
    out.push_back({input.pid, input.icon_name, input.binary});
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
  // A mode that is not supported is reported inside the result, after a normal completion.
  // Malformed parameters fail the call itself, above, and the handler is not told.
  if (p->loopback_mode != kLoopbackModeIncludeTargetProcessTree) {
    result.activate = kNotImplemented;
  } else {
    result.audio_client = make_process_loopback_client(impl_, p->target_process_id);
  }
  auto op = std::make_shared<DoneActivation>(std::move(result));
  // The handler runs on the caller's thread before this function returns, so it must not wait for
  // the caller to have received the operation.
  handler->activate_completed(op);
  return op;
}

Result<std::shared_ptr<AudioEvent>> PulseAudio::create_event() {
  return std::make_shared<PulseEvent>(impl_->clock);
}

std::uint32_t PulseAudio::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quorel::platform::coreaudio::pulse
