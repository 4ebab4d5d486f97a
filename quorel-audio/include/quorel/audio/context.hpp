#pragma once
// What every part of the audio layer runs on: the platform's audio system, process table, registry
// and priority services, the clock every wait goes through, and the state the program keeps once
// per process (the registry of abandoned stream threads, the loopback-probe latch, the processes
// declared as the program's own). The desktop builds one context
// at start-up; tests build one per simulated world. Threads that outlive their caller keep the
// context alive through their own reference.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "quorel/base/clock.hpp"
#include "quorel/platform/coreaudio/interfaces.hpp"
#include "quorel/platform/priority.hpp"
#include "quorel/platform/process.hpp"
#include "quorel/platform/registry.hpp"

namespace quorel::audio {

class DetachedRegistry;
class OwnProcessList;

// The per-process answer of the loopback probe and the one probe allowed in flight.
struct LoopbackProbeState {
  std::atomic<bool> supported{false};  // only ever turns true
  std::atomic<bool> in_flight{false};  // a probe thread is still running
  // The answer of the probe in flight, for every caller that waits for it; under `mutex`.
  std::mutex mutex;
  std::condition_variable answered;
  std::shared_ptr<std::optional<bool>> current;
};

struct AudioContext {
  std::shared_ptr<platform::coreaudio::AudioSystem> system;
  std::shared_ptr<const base::Clock> clock;
  std::shared_ptr<platform::ProcessPriority> priority;
  std::shared_ptr<platform::process::ProcessTable> processes;
  std::shared_ptr<platform::registry::Registry> registry;
  std::shared_ptr<DetachedRegistry> detached;
  std::shared_ptr<LoopbackProbeState> loopback;
  std::shared_ptr<OwnProcessList> own_processes;

  static std::shared_ptr<const AudioContext> create(
      std::shared_ptr<platform::coreaudio::AudioSystem> system,
      std::shared_ptr<const base::Clock> clock,
      std::shared_ptr<platform::ProcessPriority> priority,
      std::shared_ptr<platform::process::ProcessTable> processes,
      std::shared_ptr<platform::registry::Registry> registry);
};

using ContextRef = std::shared_ptr<const AudioContext>;

}  // namespace quorel::audio
