// The binding's connection to the server: the context and its retries, the view of the
// server's objects it reads, and what each change of that view tells the registered clients.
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

// The kinds of objects whose changes cause a new fetch. The event's own type and index are not
// looked at, so adding a kind here needs no further code to have the view read again.
constexpr std::uint32_t kSubscriptions = PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                         PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                         PA_SUBSCRIPTION_MASK_SERVER;
// The session events' reason when the server went away.
constexpr std::uint32_t kDisconnectServerShutdown = 1;

// A missing list or key gives an empty string. The text is copied because libpulse owns it and it
// does not outlive the callback.
std::string prop(const pa_proplist* p, const char* key) {
  const char* v = p == nullptr ? nullptr : pa_proplist_gets(p, key);
  return v == nullptr ? std::string() : std::string(v);
}

// Only a definite "no" counts as unplugged; a port of unknown availability, or a device without
// ports, is taken as present.
bool port_unplugged(const pa_sink_port_info* port) {
  return port != nullptr && port->available == PA_PORT_AVAILABLE_NO;
}
bool port_unplugged(const pa_source_port_info* port) {
  return port != nullptr && port->available == PA_PORT_AVAILABLE_NO;
}

// Works for sink and source records alike, since their fields share names and port_unplugged is
// overloaded for both port types. A zero channel count or rate is replaced by 2 or 48000, which
// keeps zeros out of the wave format computed from the record.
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
  // The loudest channel decides: 50 % left and 25 % right gives 0.125. Amplification above 100 %
  // is cut to 1.0, and a volume without channels reads as full level.
  if (v.channels == 0) return 1.0f;
  return static_cast<float>(std::min(pa_sw_volume_to_linear(pa_cvolume_max(&v)), 1.0));
}

// What one view change tells the registered clients, gathered before any of them is called.
struct Changes {
  std::vector<std::pair<std::u16string, int>> endpoints;  // 0 removed, 1 added, 2 state, 3 name
  // Runs parallel to endpoints, entry by entry, because apply() reads both with one index. Each
  // push to one needs a push to the other, with 0 where the kind carries no state.
  std::vector<std::uint32_t> states;
  std::vector<std::pair<DataFlow, std::u16string>> defaults;
  struct Created {
    std::uint32_t input;
    std::string sink;
  };
  std::vector<Created> created;
  struct Event {
    std::uint32_t input;
    // The sink the session was on before the change, which is the one its registrations were made
    // for.
    std::string sink;
    int kind;  // 0 expired, 1 state, 2 volume, 3 name, 4 server gone
    // The new record for kinds 1 to 3, and the last known one for 0 and 4, where the input is gone
    // or has moved.
    InputRec rec;
  };
  std::vector<Event> events;
};

// Devices are matched by name, so one that returns under a new index between two views causes no
// event. A monitor counts as absent on both sides. One device can give a state change and a name
// change in the same round.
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

// Empty when the default is not a listed endpoint. A default named before its device appears is
// therefore reported later, when the device is listed, although the name stayed the same.
std::u16string default_id(const ServerView& v, bool sink) {
  const std::string& name = sink ? v.default_sink : v.default_source;
  return v.endpoint(sink, name) == nullptr ? std::u16string() : endpoint_id(sink, name);
}

// A session is an input together with its sink. If input 7 moves from sink "a" to sink "b", this
// gives an expired event for 7 on "a" and a created session for 7 on "b".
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
      // An unconnected view after a connected one means the server went away, so the same loss is
      // told as a disconnection and not as an expiry.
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
      // An input whose sink is not in the view yet is held back. Its sink name is empty in this
      // view, so the view that first lists the sink shows a difference and creates the session
      // then.
      if (!now.empty()) out.created.push_back({index, now});
    }
  }
  return out;
}

}  // namespace

InputRec input_of(const pa_sink_input_info& i) {
  InputRec r;
  r.index = i.index;
  r.sink = i.sink;
  r.app_name = prop(i.proplist, PA_PROP_APPLICATION_NAME);
  const std::string pid = prop(i.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  // The server passes the process id as text; a missing or non-numeric one becomes 0.
  r.pid = static_cast<std::uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
  r.icon_name = prop(i.proplist, PA_PROP_APPLICATION_ICON_NAME);
  r.binary = prop(i.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
  r.corked = i.corked != 0;
  r.level = level_of(i.volume);
  r.muted = i.mute != 0;
  return r;
}

// ---- the binding's state -----------------------------------------------------------------------

PulseAudio::Impl::Impl(PulseOptions o) : options(std::move(o)) {
  clock = options.clock ? options.clock : base::system_clock();
  loop = std::make_unique<MainLoop>();
}

PulseAudio::Impl::~Impl() {
  {
    LoopLock lock(loop.get());
    closing = true;
    // The timer carries a bare pointer to this object, so it is freed before anything else goes.
    if (retry != nullptr) {
      loop->api()->time_free(retry);
      retry = nullptr;
    }
    if (context != nullptr) {
      // The callbacks come off first because disconnecting changes the context's state, which
      // would otherwise call on_context_state() in the middle of the teardown. The block ends
      // before the loop is reset, so its thread can take the lock and finish.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
  }
  loop.reset();  // stops its thread
}

ServerView PulseAudio::Impl::snapshot() const {
  std::lock_guard lock(view_mutex);
  return view;
}

// Call it with the loop lock held or on the loop thread, and use the answer no longer than that: a
// state change on that thread may drop the context.
pa_context* PulseAudio::Impl::ready_context() const {
  if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY) return nullptr;
  return context;
}

// Waits for the reply and releases op in both outcomes. True means that an answer came, not that
// it was a good one, which is reply.ok. It must run off the loop thread and without the loop lock,
// or the callback it waits for could not run.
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
    LoopLock lock(loop.get());
    if (!done) {
      // Cancelled under the lock: the callback cannot run later with a reply that is gone.
      pa_operation_cancel(op);
      std::lock_guard r(reply.mutex);
      // The answer may have come between the timeout and the lock, in which case it still counts.
      done = reply.done;
    }
    pa_operation_unref(op);
  }
  return done;
}

void PulseAudio::Impl::sync_view() {
  std::uint64_t target = 0;
  {
    LoopLock lock(loop.get());
    if (ready_context() == nullptr) return;
    // A fetch under way may have asked before the change: the one after it counts.
    target = fetches_started + 1;
    fetch();
  }
  std::unique_lock lock(view_mutex);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(options.call_timeout.as_nanos());
  // Losing the connection also ends the wait, since no fetch would then complete. After a timeout
  // the caller goes on with the view as it is.
  view_cv.wait_until(lock, until, [&] { return fetch_applied >= target || !view.connected; });
}

// Runs under the loop lock or on the loop thread, with no context present. Each way it can fail
// leaves context null and goes through schedule_retry().
void PulseAudio::Impl::start_context() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.application_name.c_str());
  context = pa_context_new_with_proplist(loop->api(),
                                         options.application_name.c_str(), props);
  pa_proplist_free(props);
  if (context == nullptr) {
    schedule_retry();
    return;
  }
  ++generation;
  pa_context_set_state_callback(
      context, [](pa_context*, void* u) { static_cast<Impl*>(u)->on_context_state(); }, this);
  // Whatever the event says, the whole view is read again, and diff() finds out what changed.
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
      // The next loss starts again from the shortest wait.
      failed_tries = 0;
      // Becomes the connection number of the views fetched from now on, so a number is not used
      // twice.
      ++readies;
      // Subscribed before the first fetch, so that a change made while the lists are being read
      // still causes another fetch.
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
      // The replies of the dropped context will not come. If fetching stayed set, fetch() on the
      // next connection would mark a repeat forever and never ask.
      fetching = false;
      fetch_again = false;
      pending = 0;
      // An empty view makes diff() report the endpoints as removed and the sessions as
      // disconnected, and it wakes callers in sync_view().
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
  // With the default options the waits are 500000, 1000000 and again 1000000 microseconds. The
  // loop stops at the longest wait, so a large failed_tries cannot overflow the product.
  for (int i = 0; i < failed_tries && wait_us < longest_us; ++i) wait_us *= 2;
  // Cuts a doubling that overshot. The inner max covers a longest interval set below the first
  // one: 3 s and 1 s give waits of 3 s, not 1 s.
  wait_us = std::min(wait_us, std::max(longest_us, options.reconnect_interval.as_nanos() / 1000));
  ++failed_tries;
  pa_mainloop_api* api = loop->api();
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, wait_us);
  // At most one retry is pending; a newer one replaces it.
  if (retry != nullptr) api->time_free(retry);
  retry = api->time_new(
      api, &when,
      [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* u) {
        auto* self = static_cast<Impl*>(u);
        a->time_free(e);
        // Cleared before start_context(), which may fail and schedule the next retry: that would
        // otherwise free this event a second time.
        self->retry = nullptr;
        if (!self->closing && self->context == nullptr) self->start_context();
      },
      this);
}

// Reads the whole view anew with four requests. Calls during a running fetch are merged: ten
// events then cost one more fetch, not ten. Needs the loop lock or the loop thread, as building
// and the counters have no lock of their own.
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
  // One for each request below, and each ends in exactly one fetch_done(). A request added or
  // removed has to change this number, or the view is applied too early or not at all.
  pending = 4;
  pa_operation_unref(pa_context_get_server_info(
      c,
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* self = static_cast<Impl*>(u);
        // On an error the defaults stay empty, but the request still counts as done so that the
        // fetch can end.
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
        // A negative eol, an error, ends the list like a positive one; the view is then applied
        // with what arrived.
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
        // Monitors stay in the view under their names; it is endpoint() and the comparison of
        // views that hide them.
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
  // A call that comes after the connection was dropped finds fetching cleared and is ignored.
  if (!fetching || --pending > 0) return;
  fetching = false;
  apply(std::move(building));
  building = ServerView{};
  // Has to follow apply(), which records fetches_started as the fetch that was applied. Started
  // earlier, the repeat would raise that number and sync_view() would return with a view older
  // than its change.
  if (fetch_again) {
    fetch_again = false;
    fetch();
  }
}

// Swaps the view under view_mutex, copies the registrations under reg_mutex, and calls the clients
// with neither held, so they can read the view or register from a callback. A client that
// unregisters during the round may still hear the rest of it.
void PulseAudio::Impl::apply(ServerView next) {
  Changes changes;
  bool new_connection = false;
  const std::uint64_t connection = next.connection;
  {
    std::lock_guard lock(view_mutex);
    changes = diff(view, next);
    // A loss applies an empty view with connection 0, so watchers hear a restart as two changes,
    // for example 1 to 0 and then 0 to 2.
    new_connection = view.connection != next.connection;
    view = std::move(next);
    fetch_applied = fetches_started;
    // Stays set after a later loss, which is how schedule_retry() tells a lost server from a first
    // try that failed.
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
  // An empty id says that the direction has no default endpoint any more.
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
      // Both parts must match, so after a move the registrations on the old sink hear of the
      // expiry and those on the new sink do not.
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
  // Done after the calls so that an ended session still hears its last event, and on the live
  // list, which may have changed since it was copied. A registration left behind could match an
  // unrelated input once a restarted server uses the index again.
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

}  // namespace quorel::platform::coreaudio::pulse
