#pragma once
// The simulated world behind SimAudio, shared by its source files: the state every object of
// the simulation works on, under one mutex, and the fault rules every call goes through.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorel/base/text.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/platform/coreaudio/sim_audio.hpp"

namespace quorel::platform::coreaudio {

using base::Duration;
using base::Instant;

namespace sim_detail {

constexpr std::uint64_t kSampleRate = 48000;
constexpr std::uint64_t kNanosPerSec = 1'000'000'000;
constexpr Duration kDefaultRenderPeriod = Duration::from_millis(10);

inline std::string utf8(std::u16string_view s) { return base::utf16_to_utf8_lossy(s); }

inline std::string_view flow_name(DataFlow f) {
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

inline std::string_view role_name(Role r) {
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
inline std::uint64_t frames_in(Duration d) {
  return static_cast<std::uint64_t>(static_cast<base::u128>(d.as_nanos()) * kSampleRate /
                                    kNanosPerSec);
}

// The 48 kHz extensible float format of `channels` channels.
inline WaveFormat float_format(std::uint16_t channels) {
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

struct SessionRecord {
  std::u16string endpoint;
  SimSession session;
  bool removed = false;
  std::vector<std::shared_ptr<AudioSessionEvents>> sinks;
};

// A capture or render client of an endpoint, or a process loopback client.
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

// An audio client over `c`, and an event its clients can be given (sim_clients.cpp).
std::shared_ptr<AudioClient> make_audio_client(std::shared_ptr<SimAudio::State> s,
                                               std::shared_ptr<ClientState> c);
std::shared_ptr<AudioEvent> make_event(std::shared_ptr<SimAudio::State> s);

// The session manager of an endpoint (sim_sessions.cpp).
std::shared_ptr<AudioSessionManager> make_session_manager(std::shared_ptr<SimAudio::State> s,
                                                          std::u16string endpoint);

}  // namespace sim_detail

using namespace sim_detail;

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

}  // namespace quorel::platform::coreaudio
