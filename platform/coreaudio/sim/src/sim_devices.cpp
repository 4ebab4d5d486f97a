// The simulated endpoints: their property stores, devices, collections and the enumerator, and
// what a test does with them (endpoints, defaults, properties, device notifications).

#include "sim_state.hpp"

namespace quorel::platform::coreaudio {

namespace {

using State = SimAudio::State;

// ---- devices ---------------------------------------------------------------------------------

class SimPropertyStore final : public PropertyStore {
 public:
  SimPropertyStore(std::shared_ptr<State> s, std::u16string id) : s_(std::move(s)), id_(id) {}

  Result<PropVariant> get_value(PropertyKey key) override {
    std::unique_lock lock(s_->mutex);
    // The interface methods here start with enter, which is handed the held lock, hence
    // unique_lock and not lock_guard. A failed entry goes back to the caller before any simulated
    // state is consulted.
    const Entry entry = s_->enter(lock, SimCall::PropertyGetValue, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    // The store keeps an id and no pointer, so the endpoint is looked up again on each call and a
    // store opened before remove_endpoint starts to report kDeviceInvalidated.
    const EndpointState* e = s_->find(id_);
    if (e == nullptr) return std::unexpected(kDeviceInvalidated);
    auto it = e->properties.find(key);
    // A key that was never set is a success with an empty PropVariant, not an error.
    if (it == e->properties.end()) return PropVariant{};
    // The map holds results, not bare values, so a failure put there by set_property_failure comes
    // back from here as this key's error.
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
    // No endpoint lookup here: a device can still tell its id after the endpoint has been removed.
    return id_;
  }

  Result<std::shared_ptr<PropertyStore>> open_property_store() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::OpenPropertyStore, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    // The endpoint has to exist but may be in any state, unlike the two activate methods, which
    // also need it to be active.
    if (s_->find(id_) == nullptr) return std::unexpected(kDeviceInvalidated);
    // A null-object entry is a success that carries a null pointer, so a caller that tests just
    // the error would go on to dereference null.
    if (entry.null_object) return std::shared_ptr<PropertyStore>();
    return std::make_shared<SimPropertyStore>(s_, id_);
  }

  Result<std::uint32_t> get_data_flow() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetDataFlow, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    const EndpointState* e = s_->find(id_);
    if (e == nullptr) return std::unexpected(kDeviceInvalidated);
    // raw_flow, when set, replaces the number reported here and nothing else: enum_audio_endpoints
    // and activate_audio_client go on using def.flow.
    return e->def.raw_flow.value_or(static_cast<std::uint32_t>(e->def.flow));
  }

  Result<std::shared_ptr<AudioClient>> activate_audio_client() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::ActivateAudioClient, utf8(id_));
    if (entry.failed()) return std::unexpected(entry.hr);
    const EndpointState* e = s_->find(id_);
    // The state must equal kDeviceStateActive exactly. An endpoint in another state gives the same
    // error as one that is gone.
    if (e == nullptr || e->def.state != kDeviceStateActive) {
      return std::unexpected(kDeviceInvalidated);
    }
    if (entry.null_object) return std::shared_ptr<AudioClient>();
    auto c = std::make_shared<ClientState>();
    c->source = id_;
    c->endpoint_is_render = e->def.flow == DataFlow::Render;
    // Records which generation of the endpoint the client belongs to. If the endpoint has 4 now
    // and invalidate_clients later gives it 7, the client still carries 4 and the two no longer
    // match.
    c->generation = e->generation;
    return make_audio_client(s_, std::move(c));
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
    // Runs with the mutex still held, which works because make_session_manager just builds the
    // object and takes no lock.
    return make_session_manager(s_, id_);
  }

 private:
  std::shared_ptr<State> s_;
  std::u16string id_;
};

// A snapshot of the ids that matched when enum_audio_endpoints ran. Endpoints added, removed or
// changed later alter neither the count nor the order.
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
    // Valid indexes run from 0 to size - 1: with two ids, 0 and 1 succeed and 2 gives kInvalidArg.
    if (index >= ids_.size()) return std::unexpected(kInvalidArg);
    if (entry.null_object) return std::shared_ptr<Device>();
    // The id is not looked up again, so an endpoint removed since the snapshot still yields a
    // device, whose later calls report kDeviceInvalidated where they need the endpoint.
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
    // An unknown id is kNotFound here, while a device whose endpoint vanished after it was handed
    // out reports kDeviceInvalidated. The endpoint's state is not checked.
    if (s_->find(id) == nullptr) return std::unexpected(kNotFound);
    if (entry.null_object) return std::shared_ptr<Device>();
    return std::make_shared<SimDevice>(s_, std::u16string(id));
  }

  Result<std::shared_ptr<Device>> get_default_audio_endpoint(DataFlow flow, Role role) override {
    std::unique_lock lock(s_->mutex);
    // The call's target joins both names with a slash, so a fault or a log query can single out
    // one flow and role pair.
    const std::string target = std::string(flow_name(flow)) + "/" + std::string(role_name(role));
    const Entry entry = s_->enter(lock, SimCall::GetDefaultEndpoint, target);
    if (entry.failed()) return std::unexpected(entry.hr);
    // Defaults are read from their own map and are not compared with the endpoint list. A default
    // may therefore name an id that has no endpoint, and a device is still returned for it.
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
      // DataFlow::All turns the flow filter off; any other value must equal the endpoint's own
      // flow.
      if (flow != DataFlow::All && e.def.flow != flow) continue;
      // The mask is a set of state bits. With mask 3, state 1 passes (1 & 3 is 1) and state 4 is
      // skipped (4 & 3 is 0). A mask of 0 matches nothing and gives an empty collection, not an
      // error.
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
    // Checked after enter, so an injected failure takes precedence over kPointer.
    if (!client) return kPointer;
    // Duplicates are kept: a client registered twice is notified twice and has to be unregistered
    // twice.
    s_->notification_clients.push_back(std::move(client));
    return kOk;
  }

  HResult unregister_endpoint_notification_callback(
      const std::shared_ptr<NotificationClient>& client) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::UnregisterEndpointNotification, {});
    if (entry.failed()) return entry.hr;
    auto& v = s_->notification_clients;
    // Compares pointer identity and removes the first match, so one call undoes one registration.
    auto it = std::find(v.begin(), v.end(), client);
    if (it == v.end()) return kNotFound;
    v.erase(it);
    return kOk;
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace

void SimAudio::add_endpoint(SimEndpoint endpoint) {
  std::lock_guard lock(state_->mutex);
  EndpointState e;
  auto text = [&](PropertyKey key, const std::optional<std::u16string>& v) {
    // An absent optional leaves the key out of the map, which get_value reports as an empty
    // PropVariant. An empty string that is present is stored as text.
    if (v) e.properties.emplace(key, PropVariant::wide_text(*v));
  };
  text(PropertyKey::FriendlyName, endpoint.friendly_name);
  text(PropertyKey::MatchingDeviceId, endpoint.matching_device_id);
  text(PropertyKey::EnumeratorName, endpoint.enumerator_name);
  if (endpoint.device_channels) {
    e.properties.emplace(PropertyKey::DeviceFormat,
                         PropVariant::bytes(sim_device_format(*endpoint.device_channels)));
  }
  // Must follow the property setup above, which still reads the strings and channel count out of
  // endpoint.
  e.def = std::move(endpoint);
  // Each added endpoint takes a fresh number, so one that is removed and added again under the
  // same id does not match clients made for its predecessor.
  e.generation = state_->next_endpoint_generation++;
  state_->endpoints.push_back(std::move(e));
  // Wakes threads waiting on changed so that they look at the state again.
  state_->clock->notify_all(state_->changed);
}

void SimAudio::remove_endpoint(std::u16string_view id) {
  std::lock_guard lock(state_->mutex);
  // Drops every entry with this id, and an unknown id is no error. Defaults, sessions and
  // registered callbacks are left as they are, and no listener is told; a test calls
  // notify_device_removed for that.
  std::erase_if(state_->endpoints, [&](const EndpointState& e) { return e.def.id == id; });
  state_->clock->notify_all(state_->changed);
}

void SimAudio::set_state(std::u16string_view id, std::uint32_t st) {
  std::lock_guard lock(state_->mutex);
  // Changes the stored state without calling on_device_state_changed, so a test can change state
  // and send the notification separately, in either order.
  state_->must_find(id).def.state = st;
  state_->clock->notify_all(state_->changed);
}

void SimAudio::set_property(std::u16string_view id, PropertyKey key, PropVariant value) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).properties.insert_or_assign(key, std::move(value));
}

void SimAudio::set_property_failure(std::u16string_view id, PropertyKey key, HResult hr) {
  std::lock_guard lock(state_->mutex);
  // Puts an error in the slot where the value would be, replacing any value. A later set_property
  // overwrites it, and clear_property turns it back into an empty result.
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
    // Without an id the entry is erased, and get_default_audio_endpoint then answers kNotFound for
    // this flow and role.
    state_->defaults.erase({flow, role});
  }
}

void SimAudio::set_in_use(std::u16string_view id, bool in_use) {
  std::lock_guard lock(state_->mutex);
  state_->must_find(id).in_use = in_use;
}

void SimAudio::invalidate_clients(std::u16string_view id) {
  std::lock_guard lock(state_->mutex);
  // Moves the endpoint to a new generation while its id, state and properties stay, so clients
  // activated earlier hold an outdated number and new ones get the current one.
  state_->must_find(id).generation = state_->next_endpoint_generation++;
  state_->clock->notify_all(state_->changed);
}

std::size_t SimAudio::notification_clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->notification_clients.size();
}

namespace {
// Copies the list under the mutex and calls the clients after releasing it, because a callback may
// call back into the simulator, which takes the same mutex. The copied shared_ptrs keep each
// client alive for the round, and one unregistered midway still receives the current event.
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

// The notify methods pass their arguments straight to the clients. They neither read nor change
// the endpoints, so a test may announce something the state does not show.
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

std::vector<std::shared_ptr<NotificationClient>> SimAudio::registered_notification_clients() const {
  std::lock_guard lock(state_->mutex);
  return state_->notification_clients;
}

Result<std::shared_ptr<DeviceEnumerator>> SimAudio::create_device_enumerator() {
  std::unique_lock lock(state_->mutex);
  const Entry entry = state_->enter(lock, SimCall::CreateEnumerator, {});
  if (entry.failed()) return std::unexpected(entry.hr);
  if (entry.null_object) return std::shared_ptr<DeviceEnumerator>();
  // The enumerator shares ownership of the state, and so do the objects obtained from it, so they
  // stay usable after the SimAudio itself is gone.
  return std::make_shared<SimEnumerator>(state_);
}

}  // namespace quorel::platform::coreaudio
