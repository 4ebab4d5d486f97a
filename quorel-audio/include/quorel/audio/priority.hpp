#pragma once
// Keeps audio work from being starved by the scheduler: stream threads and the engine thread ask
// to run as a "Pro Audio" task, and the process is lifted out of a low priority class. Neither
// ever fails its caller: a refusal is logged and the work goes on at ordinary priority.

#include <memory>

#include "quorel/platform/priority.hpp"

namespace quorel::audio {

// A "Pro Audio" registration of one thread. Releasing it, on the same thread, reverts it; a failed
// revert is ignored. Releasing one that did not register does nothing.
class ProAudioRegistration {
 public:
  ProAudioRegistration() = default;
  ProAudioRegistration(std::shared_ptr<platform::ProcessPriority> priority,
                       platform::TaskHandle handle)
      : priority_(std::move(priority)), handle_(handle) {}
  ProAudioRegistration(ProAudioRegistration&& o) noexcept
      : priority_(std::move(o.priority_)), handle_(o.handle_) {}
  ProAudioRegistration& operator=(ProAudioRegistration&& o) noexcept;
  ProAudioRegistration(const ProAudioRegistration&) = delete;
  ProAudioRegistration& operator=(const ProAudioRegistration&) = delete;
  ~ProAudioRegistration() { release(); }

  bool registered() const { return priority_ != nullptr; }
  void release();

 private:
  std::shared_ptr<platform::ProcessPriority> priority_;  // null: not registered
  platform::TaskHandle handle_ = 0;
};

// For the calling thread.
ProAudioRegistration register_pro_audio(std::shared_ptr<platform::ProcessPriority> priority);

// Idle and below-normal become normal; the process is opted out of execution-speed throttling
// and keeps its timer resolution in the background. Called once at start-up.
void raise_process_priority(platform::ProcessPriority& priority);

}  // namespace quorel::audio
