#pragma once
// The thread and process priority stand-in: the multimedia class scheduler (a thread asking to be
// scheduled as a named task, and undoing it), the process priority class and the power-throttling
// opt-out. Failures come back as the system error number the platform would leave behind.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::platform {

// Priority classes, with the platform's numbers.
inline constexpr std::uint32_t kIdlePriorityClass = 0x40;
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;
inline constexpr std::uint32_t kHighPriorityClass = 0x80;
inline constexpr std::uint32_t kRealtimePriorityClass = 0x100;
inline constexpr std::uint32_t kBelowNormalPriorityClass = 0x4000;
inline constexpr std::uint32_t kAboveNormalPriorityClass = 0x8000;

// The power-throttling record the process information call takes.
inline constexpr std::uint32_t kPowerThrottlingCurrentVersion = 1;
inline constexpr std::uint32_t kPowerThrottlingExecutionSpeed = 0x1;
inline constexpr std::uint32_t kPowerThrottlingIgnoreTimerResolution = 0x4;
struct PowerThrottlingState {
  std::uint32_t version = 0;
  std::uint32_t control_mask = 0;
  std::uint32_t state_mask = 0;
  friend bool operator==(const PowerThrottlingState&, const PowerThrottlingState&) = default;
};

// The handle of a scheduler task: 0 stands for the null handle, kInvalidTaskHandle for the
// invalid one.
using TaskHandle = std::uintptr_t;
inline constexpr TaskHandle kInvalidTaskHandle = ~TaskHandle{0};

struct TaskRegistration {
  TaskHandle handle = 0;
  std::uint32_t task_index = 0;
  std::uint32_t last_error = 0;  // set when the handle is null or invalid
};

// Failures answer the system error number; success answers nothing.
using SystemError = std::optional<std::uint32_t>;

class ProcessPriority {
 public:
  virtual ~ProcessPriority() = default;
  // For the calling thread.
  virtual TaskRegistration set_mm_thread_characteristics(std::u16string_view task) = 0;
  virtual SystemError revert_mm_thread_characteristics(TaskHandle handle) = 0;
  // For the current process. A failed read answers 0, like the platform.
  virtual std::uint32_t get_priority_class() = 0;
  virtual SystemError set_priority_class(std::uint32_t priority_class) = 0;
  virtual SystemError set_power_throttling(const PowerThrottlingState& state) = 0;
};

// The binding on this system: there is no multimedia scheduler and nothing to raise, so every
// call succeeds and changes nothing.
class NoopPriority final : public ProcessPriority {
 public:
  TaskRegistration set_mm_thread_characteristics(std::u16string_view task) override;
  SystemError revert_mm_thread_characteristics(TaskHandle handle) override;
  std::uint32_t get_priority_class() override;
  SystemError set_priority_class(std::uint32_t priority_class) override;
  SystemError set_power_throttling(const PowerThrottlingState& state) override;
};

// A process-wide ProcessPriority that does nothing.
const std::shared_ptr<ProcessPriority>& noop_priority();

// For tests: records every call with its thread and lets each kind of call be refused.
class SimPriority final : public ProcessPriority {
 public:
  struct Call {
    std::string what;    // "set_mm", "revert_mm", "get_class", "set_class", "set_throttling"
    std::string thread;  // the calling thread's name
    std::uint64_t value = 0;  // the handle, the class asked for, or the control mask
  };

  explicit SimPriority(std::uint32_t priority_class = kNormalPriorityClass)
      : priority_class_(priority_class) {}

  // Refusals answer this system error number; absent: the call succeeds.
  void refuse_registration(std::optional<std::uint32_t> error, bool invalid_handle = false);
  void refuse_revert(std::optional<std::uint32_t> error);
  void refuse_class_change(std::optional<std::uint32_t> error);
  void refuse_throttling(std::optional<std::uint32_t> error);

  std::vector<Call> calls() const;
  std::uint32_t priority_class() const;
  std::optional<PowerThrottlingState> throttling() const;
  // Registrations not yet reverted.
  int open_registrations() const;

  TaskRegistration set_mm_thread_characteristics(std::u16string_view task) override;
  SystemError revert_mm_thread_characteristics(TaskHandle handle) override;
  std::uint32_t get_priority_class() override;
  SystemError set_priority_class(std::uint32_t priority_class) override;
  SystemError set_power_throttling(const PowerThrottlingState& state) override;

 private:
  void record(std::string what, std::uint64_t value);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::uint32_t priority_class_;
  std::optional<PowerThrottlingState> throttling_;
  std::optional<std::uint32_t> refuse_registration_;
  bool invalid_handle_ = false;
  std::optional<std::uint32_t> refuse_revert_;
  std::optional<std::uint32_t> refuse_class_;
  std::optional<std::uint32_t> refuse_throttling_;
  TaskHandle next_handle_ = 0x100;
  int open_ = 0;
};

}  // namespace quorel::platform
