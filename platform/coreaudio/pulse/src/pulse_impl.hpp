#pragma once
// The shared state of one PulseAudio binding: the main loop and its context, the server's objects
// as last read, and the registrations that notifications go to.

#include <pulse/pulseaudio.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorel/platform/coreaudio/pulse_audio.hpp"

namespace quorel::platform::coreaudio::pulse {

struct DeviceRec {
  bool sink = false;
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  std::string driver;        // "module-null-sink.c"
  std::string device_class;  // "sound" for hardware
  std::string bus;           // "pci", "usb", ...
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  bool unplugged = false;      // the active port is not available
  std::string monitor_source;  // a sink's monitor
  bool is_monitor = false;     // a source that is a sink's monitor
  friend bool operator==(const DeviceRec&, const DeviceRec&) = default;
};

struct InputRec {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t sink = PA_INVALID_INDEX;
  std::string app_name;
  std::uint32_t pid = 0;
  std::string icon_name;  // "application.icon_name"
  std::string binary;     // "application.process.binary"
  bool corked = false;
  float level = 1.0f;
  bool muted = false;
  friend bool operator==(const InputRec&, const InputRec&) = default;
};

// The server's objects at one moment.
struct ServerView {
  bool connected = false;
  std::uint64_t connection = 0;  // which connection the view is from; 0: none
  std::map<std::string, DeviceRec> sinks;    // by name
  std::map<std::string, DeviceRec> sources;  // by name, monitors included
  std::map<std::uint32_t, InputRec> inputs;  // sink inputs by index
  std::string default_sink;
  std::string default_source;

  const DeviceRec* sink_by_index(std::uint32_t index) const;
  // The endpoints: every sink, and the sources that are not monitors.
  const DeviceRec* endpoint(bool sink, const std::string& name) const;
};

std::u16string endpoint_id(bool sink, std::string_view name);
std::uint32_t endpoint_state(const DeviceRec& d);
WaveFormat device_wave_format(const DeviceRec& d);
// "pulse:sink:x" -> {true, "x"}.
std::optional<std::pair<bool, std::string>> parse_endpoint_id(std::u16string_view id);

class PulseEvent;

// libpulse's main loop, run on a thread of its own and locked by every other thread that touches
// it. A callback that wakes a client has the signal held until the loop lets go of its lock: a
// client woken under it would at once wait for the lock, and the loop for it after its poll.
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();  // stops the thread; never on the loop's own thread
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  bool start();
  pa_mainloop_api* api() const;
  bool in_thread() const;
  void lock();
  void unlock();
  // On the loop's thread: once the loop lets go of its lock; on any other thread: now.
  void signal(const std::shared_ptr<PulseEvent>& event);

 private:
  static int poll(pollfd* fds, unsigned long count, int timeout, void* self);
  void run();

  pa_mainloop* loop_ = nullptr;
  std::recursive_mutex mutex_;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
  std::vector<std::shared_ptr<PulseEvent>> due_;      // under the lock
  std::vector<std::shared_ptr<PulseEvent>> waking_;  // the loop's thread's own
};

// Holds the main loop's lock, unless the caller is the main loop's own thread.
class LoopLock {
 public:
  explicit LoopLock(MainLoop* loop);
  ~LoopLock();
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  MainLoop* loop_;
  bool held_;
};

// A server round trip answered on the main loop thread and waited for, bounded, on another.
struct Reply {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::uint32_t index = PA_INVALID_INDEX;
  std::vector<PulseModule> modules;
  InputRec input;
  pa_cvolume volume{};
  void finish(bool success) {
    {
      std::lock_guard lock(mutex);
      done = true;
      ok = success;
    }
    cv.notify_all();
  }
};

class StreamLatencySource {
 public:
  virtual ~StreamLatencySource() = default;
  virtual std::optional<PulseLatency> latency() = 0;  // called under the loop lock
};

struct PulseAudio::Impl {
  explicit Impl(PulseOptions o);
  ~Impl();

  PulseOptions options;
  std::shared_ptr<const base::Clock> clock;
  std::unique_ptr<MainLoop> loop;

  // Touched on the loop thread, or under the loop lock.
  pa_context* context = nullptr;
  std::uint64_t generation = 0;  // counts contexts
  bool closing = false;
  pa_time_event* retry = nullptr;
  int failed_tries = 0;       // since the last connection; lengthens the wait before the next
  std::uint64_t readies = 0;  // connections that reached the ready state
  ServerView building;
  int pending = 0;
  bool fetching = false;
  bool fetch_again = false;
  std::uint64_t fetches_started = 0;  // the id of the latest fetch

  // The view callers read.
  mutable std::mutex view_mutex;
  std::condition_variable view_cv;
  ServerView view;
  bool first_view = false;
  std::uint64_t fetch_applied = 0;  // the id of the fetch the view is from
  bool gave_up = false;             // the first connection failed

  // Registrations.
  std::mutex reg_mutex;
  std::vector<std::shared_ptr<NotificationClient>> endpoint_clients;
  std::vector<std::shared_ptr<ConnectionWatcher>> connection_watchers;
  struct CreatedReg {
    std::string sink;
    std::shared_ptr<AudioSessionNotification> notification;
  };
  std::vector<CreatedReg> created_regs;
  struct EventsReg {
    std::uint32_t input;
    std::string sink;
    std::shared_ptr<AudioSessionEvents> events;
  };
  std::vector<EventsReg> events_regs;
  std::vector<std::weak_ptr<StreamLatencySource>> latency_sources;

  ServerView snapshot() const;
  // The context, when ready; call under the loop lock.
  pa_context* ready_context() const;

  // Waits (bounded by the call timeout) for `reply`; cancels `op` when it does not come.
  bool await(pa_operation* op, Reply& reply);
  // Waits (bounded) until the view holds what the server had when this was called.
  void sync_view();

  // Loop thread.
  void start_context();
  void on_context_state();
  void schedule_retry();
  void fetch();
  void fetch_done();
  void apply(ServerView next);

  std::shared_ptr<AudioSessionControl> make_session(std::uint32_t input, std::string sink);
  std::weak_ptr<Impl> self;
};

// A text the server sent; none is empty.
inline std::string text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// The record of a sink input as the server sent it (pulse_connection.cpp).
InputRec input_of(const pa_sink_input_info& i);

// Makes the session manager of a sink; an empty name: of no sink (pulse_sessions.cpp).
std::shared_ptr<AudioSessionManager> make_session_manager(std::shared_ptr<PulseAudio::Impl> impl,
                                                          std::string sink);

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

// Makes the process-loopback client for `pid`'s process tree.
std::shared_ptr<AudioClient> make_process_loopback_client(std::shared_ptr<PulseAudio::Impl> impl,
                                                          std::uint32_t pid);
// Makes the audio client of an endpoint.
std::shared_ptr<AudioClient> make_endpoint_client(std::shared_ptr<PulseAudio::Impl> impl, bool sink,
                                                  std::string name);

// The binding's audio event: an auto-reset event waited for through the binding's clock.
class PulseEvent final : public AudioEvent {
 public:
  explicit PulseEvent(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}
  Wait wait(base::Duration timeout) override;
  void signal();

 private:
  std::shared_ptr<const base::Clock> clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

}  // namespace quorel::platform::coreaudio::pulse
