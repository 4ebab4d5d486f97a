// The simulated audio sessions: their controls, volumes, enumerators and managers, and what a
// test does with them.

#include "sim_state.hpp"

namespace quorel::platform::coreaudio {

namespace {

using State = SimAudio::State;

// ---- sessions --------------------------------------------------------------------------------

class SimSimpleVolume final : public SimpleAudioVolume {
 public:
  SimSimpleVolume(std::shared_ptr<State> s, std::shared_ptr<SessionRecord> r)
      : s_(std::move(s)), r_(std::move(r)) {}

  Result<float> get_master_volume() override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::GetMasterVolume, r_->session.label);
    if (entry.failed()) return std::unexpected(entry.hr);
    // Checked after enter and under the same lock, so the answer reflects the session as it is
    // once enter has returned.
    if (HResult h = health(); failed(h)) return std::unexpected(h);
    return r_->session.volume;
  }

  HResult set_master_volume(float level, const Guid*) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::SetMasterVolume, r_->session.label);
    if (entry.failed()) return entry.hr;
    if (HResult h = health(); failed(h)) return h;
    // Written as a negated range test so that NaN is refused too: both comparisons are false for
    // it, whereas testing for below 0 or above 1 would let it through. 0 and 1 are accepted, and a
    // refused level leaves the volume unchanged.
    if (!(level >= 0.0f && level <= 1.0f)) return kInvalidArg;
    r_->session.volume = level;
    return kOk;
  }

 private:
  // A session that ended, or whose endpoint went, takes no volume call any more.
  HResult health() const {
    // Needs the mutex, which both callers hold. It looks at the removed flag and not at the
    // session's state, so a session set to Expired through set_session_state still takes volume
    // calls, while an endpoint that exists but is not active refuses them.
    const EndpointState* e = s_->find(r_->endpoint);
    if (r_->removed || e == nullptr || e->def.state != kDeviceStateActive)
      return kDeviceInvalidated;
    return kOk;
  }

  std::shared_ptr<State> s_;
  std::shared_ptr<SessionRecord> r_;
};

// A handle on a shared SessionRecord. Controls made for the same session see the same state and
// the same sinks, and the record lives as long as any of them holds it.
class SimSessionControl final : public AudioSessionControl {
 public:
  SimSessionControl(std::shared_ptr<State> s, std::shared_ptr<SessionRecord> r)
      : s_(std::move(s)), r_(std::move(r)) {}

  Result<SessionState> get_state() override {
    // The lambda is run by read, under the lock and after enter has succeeded, so it must not be
    // evaluated before being passed on.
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
    // Sinks are stored in the record, not in this control, so they survive the control and can be
    // unregistered through another control of the same session. Registering twice adds two
    // entries.
    r_->sinks.push_back(std::move(events));
    return kOk;
  }

  HResult unregister_audio_session_notification(
      const std::shared_ptr<AudioSessionEvents>& events) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::UnregisterSessionEvents, r_->session.label);
    if (entry.failed()) return entry.hr;
    // Matches by pointer identity and removes one entry; a sink that is not there gives kNotFound.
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
    // Handed out even for a removed session; the volume object makes its own check on each call.
    return std::make_shared<SimSimpleVolume>(s_, r_);
  }

 private:
  // Shared path of the simple getters. It has no check for removal, so a control kept after
  // remove_session still returns its name and ids, and its state reads Expired. The result type
  // follows from what the lambda returns.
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

// Holds the session records that were present when the enumerator was made. Later additions do not
// appear, and a session removed since then keeps its index and still yields a control.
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
    // With three sessions, indexes 0 to 2 are valid and 3 gives kInvalidArg.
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
    // The endpoint must still exist but need not be active any more; being active was required
    // when the manager was activated.
    if (s_->find(endpoint_) == nullptr) return std::unexpected(kDeviceInvalidated);
    if (entry.null_object) return std::shared_ptr<AudioSessionEnumerator>();
    std::vector<std::shared_ptr<SessionRecord>> sessions;
    for (const auto& r : s_->sessions) {
      // Removed sessions remain in the shared list, so they have to be filtered out here.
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
    // The registration is kept in the shared state next to the endpoint id. It outlives this
    // manager, and another manager of the same endpoint can unregister it.
    s_->session_notifications.emplace_back(endpoint_, std::move(notification));
    return kOk;
  }

  HResult unregister_session_notification(
      const std::shared_ptr<AudioSessionNotification>& notification) override {
    std::unique_lock lock(s_->mutex);
    const Entry entry = s_->enter(lock, SimCall::UnregisterSessionNotification, utf8(endpoint_));
    if (entry.failed()) return entry.hr;
    auto& v = s_->session_notifications;
    // Both halves must match: the same notification registered for two endpoints has two entries,
    // and this removes one belonging to this manager's endpoint.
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

}  // namespace

// Takes no lock, as SimDevice calls it with the mutex held.
std::shared_ptr<AudioSessionManager> sim_detail::make_session_manager(
    std::shared_ptr<SimAudio::State> s, std::u16string endpoint) {
  return std::make_shared<SimSessionManager>(std::move(s), std::move(endpoint));
}

void SimAudio::add_session(std::u16string_view endpoint, SimSession session) {
  std::lock_guard lock(state_->mutex);
  auto r = std::make_shared<SessionRecord>();
  r->endpoint = std::u16string(endpoint);
  r->session = std::move(session);
  // The endpoint id is not checked, so sessions can be added before their endpoint. Listeners are
  // not told; notify_session_created does that.
  state_->sessions.push_back(std::move(r));
}

void SimAudio::remove_session(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  auto r = state_->must_find_session(label);
  // The record is flagged and stays in the list, so existing controls go on working and its sinks
  // still count. The flag hides it from new enumerators and makes volume calls fail.
  r->removed = true;
  r->session.state = SessionState::Expired;
}

void SimAudio::set_session_state(std::string_view label, SessionState st) {
  std::lock_guard lock(state_->mutex);
  state_->must_find_session(label)->session.state = st;
}

void SimAudio::set_session_volume(std::string_view label, float volume) {
  std::lock_guard lock(state_->mutex);
  // Writes the volume directly, without the range and health checks of set_master_volume, and
  // sends no event to the sinks.
  state_->must_find_session(label)->session.volume = volume;
}

float SimAudio::session_volume(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  return state_->must_find_session(label)->session.volume;
}

// The endpoint chooses which registrations are called and the label chooses the session. The two
// are not compared, so a session can be announced to listeners of an endpoint other than its own.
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
  // Runs after the lock is released, since a listener will often query the new control, which
  // takes the mutex. Each listener gets its own control over the same record.
  for (auto& n : targets) n->on_session_created(std::make_shared<SimSessionControl>(state_, record));
}

void SimAudio::notify_session_event(std::string_view label, SimSessionEvent event) {
  std::vector<std::shared_ptr<AudioSessionEvents>> sinks;
  SessionState st;
  {
    std::lock_guard lock(state_->mutex);
    auto r = state_->must_find_session(label);
    sinks = r->sinks;
    // Sinks and state are copied together, so all sinks in this round receive the same state even
    // if one of them changes it, and the callbacks run without the lock.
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
        // Apart from StateChanged, the events carry fixed arguments. This one passes 0.5 whatever
        // the session's stored volume is.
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
    // An empty label adds up all sessions, removed ones included: two sessions with 2 and 1 sinks
    // give 3. A label nobody has gives 0.
    if (label.empty() || r->session.label == label) n += r->sinks.size();
  }
  return n;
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
  // Gathers sinks session by session in the order they were added. A sink registered on two
  // sessions appears twice.
  for (const auto& r : state_->sessions) out.insert(out.end(), r->sinks.begin(), r->sinks.end());
  return out;
}

}  // namespace quorel::platform::coreaudio
