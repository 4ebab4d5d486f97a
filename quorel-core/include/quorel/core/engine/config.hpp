#pragma once
// What the engine receives at start: its services (EngineConfig) and the fixed record of its
// durations and counts (EngineTimings). Both are built by the desktop start-up and moved into the
// engine thread; nothing changes them afterwards.

#include <atomic>
#include <cstdint>
#include <memory>

#include "quorel/base/clock.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/metrics/usage_periods.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/core/services/live.hpp"
#include "quorel/core/services/store.hpp"

namespace quorel::core {

// The slot in use, one byte shared with the key source of the service client: the engine thread
// writes it, session tasks read it from other threads.
class KeyCell {
 public:
  explicit KeyCell(KeySlot slot = KeySlot::Free) : slot_(static_cast<std::uint8_t>(slot)) {}
  KeySlot load() const {
    return slot_.load(std::memory_order_acquire) == 0 ? KeySlot::Free : KeySlot::Paid;
  }
  void store(KeySlot slot) {
    slot_.store(static_cast<std::uint8_t>(slot), std::memory_order_release);
  }

 private:
  std::atomic<std::uint8_t> slot_;
};

struct EngineConfig {
  PriceTable pricing;
  std::shared_ptr<base::Clock> clock;
  std::shared_ptr<LiveConnector> connector;
  std::shared_ptr<AudioDevices> audio_devices;
  std::shared_ptr<AppAudio> app_audio;
  std::shared_ptr<VirtualMicProbe> virtual_mic;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<KeyCell> key_cell;
  std::shared_ptr<SettingsFile> settings_file;
  std::shared_ptr<AppVolume> app_volume;
  std::shared_ptr<VolumeRestoreFile> volume_journal;
  std::shared_ptr<DeferredUsage> usage_store;
  std::shared_ptr<LocalCalendar> calendar;
};

struct EngineTimings {
  using Duration = base::Duration;

  Duration speech_hold;             // sending goes on this long after speech ends
  Duration reply_gap;               // a gap this long in translated audio ends the reply
  Duration idle_after_speech;       // quiet needed after speech before the stream goes idle
  Duration idle_hard_after_speech;  // after this much quiet the stream goes idle regardless
  Duration continuous_window;       // continuous behaviour since the last speech or activation
  Duration continuous_idle_stop;    // a continuous stream without activity goes idle
  Duration idle_disconnect;         // an idle live session is kept open this long
  Duration idle_stop_after;         // translation stops by itself after this long idle
  Duration session_ready_timeout;   // a session not ready within this is closed and retried
  Duration connect_silence;         // output stays silent this long while connecting
  Duration renew_after;             // session age (from ready) at which renewal is scheduled
  Duration session_deadline;        // a session's deadline, counted from ready
  Duration switch_pause;            // the switch to the renewal waits for a pause this long
  Duration switch_urgent_margin;    // switch at once when the deadline is nearer than this
  Duration drain_quiet_min;         // shortest quiet that ends the old session's drain
  Duration drain_quiet_short;       // drain quiet when the new session already has audio
  Duration drain_quiet;             // drain quiet after the reference speech
  Duration drain_max;               // the drain ends this long after the switch at the latest
  Duration drain_deadline_margin;   // the drain ends when the old deadline is nearer
  Duration held_audio_max;          // most new-session audio held during a switch
  Duration request_debounce;        // a changed request restarts the session after this
  Duration closing_forget;          // a closed session silent this long is forgotten
  Duration first_audio_window;      // after ready, the window for the first sent audio
  Duration quota_retry;             // blocked by quota: retried after this much speech
  Duration latency_limit;           // a latency above this counts as slow
  Duration backlog_limit;           // playback backlog limit
  Duration backlog_for;             // the backlog must stay above the limit this long
  Duration backlog_hold;            // how long the slow cause holds after the backlog rule
  Duration failure_window;          // window in which network failure runs are counted
  Duration quality_hold;            // how long an overloaded, network or latency cause holds
  std::uint64_t queue_limit;        // a longer send queue counts as a network problem
  std::uint32_t slow_latencies_needed;
  std::uint32_t streaks_for_weak;
  std::uint32_t failures_for_unavailable;
  Duration recording_max;           // longest recording
  Duration backoff_base;            // retry delay base x 2^(n-1) after n attempts
  Duration backoff_cap;             // largest retry delay
  std::uint32_t uplink_rate;        // send credit per tick: 160 x max(1, this) samples
  std::uint16_t audible_threshold;  // a 16-bit sample above this magnitude is audible
};

// The values the desktop start-up hands in.
EngineTimings default_engine_timings();

// The scheduling calls of the engine thread: the 1 ms timer period and the "Pro Audio" class of
// the multimedia scheduler. A platform binding implements them on Windows; elsewhere
// RecordedScheduling stands in.
class ThreadScheduling {
 public:
  struct ProAudio {
    bool registered = false;
    std::uintptr_t task = 0;  // the scheduler's task handle when registered
  };

  virtual ~ThreadScheduling() = default;
  // True when the period was raised.
  virtual bool time_begin_period(std::uint32_t ms) = 0;
  virtual void time_end_period(std::uint32_t ms) = 0;
  // Acts on the calling thread; a refusal is logged by the implementation and never fails.
  virtual ProAudio register_pro_audio() = 0;
  // Called on the registering thread; a failure is read and ignored.
  virtual void revert_pro_audio(std::uintptr_t task) = 0;
};

// Does nothing but count its calls (and can be told to refuse), for machines without the
// platform's scheduler and for tests.
class RecordedScheduling final : public ThreadScheduling {
 public:
  RecordedScheduling(bool grant_timer = true, bool grant_pro_audio = true)
      : grant_timer_(grant_timer), grant_pro_audio_(grant_pro_audio) {}

  bool time_begin_period(std::uint32_t) override {
    ++timer_begins;
    return grant_timer_;
  }
  void time_end_period(std::uint32_t) override { ++timer_ends; }
  ProAudio register_pro_audio() override {
    ++registrations;
    return {grant_pro_audio_, grant_pro_audio_ ? std::uintptr_t{1} : 0};
  }
  void revert_pro_audio(std::uintptr_t) override { ++reverts; }

  std::atomic<int> timer_begins{0};
  std::atomic<int> timer_ends{0};
  std::atomic<int> registrations{0};
  std::atomic<int> reverts{0};

 private:
  bool grant_timer_;
  bool grant_pro_audio_;
};

}  // namespace quorel::core
