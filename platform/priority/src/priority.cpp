/*
 * Provides a priority binding that reports success without doing anything, and a simulator that
 * keeps the priority state in memory. A simulated platform call locks the mutex and is recorded
 * whether it is refused or not; a refusal returns before the state changes. Refusals stay in force
 * until they are set to an absent value, rather than being used up by one call.
 */
#include "quorel/platform/priority.hpp"

#include "quorel/base/thread.hpp"

namespace quorel::platform {

TaskRegistration NoopPriority::set_mm_thread_characteristics(std::u16string_view) {
  // A handle that is neither null nor invalid: the thread counts as registered.
  return {1, 0, 0};
}
SystemError NoopPriority::revert_mm_thread_characteristics(TaskHandle) { return std::nullopt; }
std::uint32_t NoopPriority::get_priority_class() { return kNormalPriorityClass; }
SystemError NoopPriority::set_priority_class(std::uint32_t) { return std::nullopt; }
SystemError NoopPriority::set_power_throttling(const PowerThrottlingState&) { return std::nullopt; }

// The instance is made on the first call, once even if threads race for it, and all callers share
// it.
const std::shared_ptr<ProcessPriority>& noop_priority() {
  static const std::shared_ptr<ProcessPriority> p = std::make_shared<NoopPriority>();
  return p;
}

void SimPriority::refuse_registration(std::optional<std::uint32_t> error, bool invalid_handle) {
  std::lock_guard lock(mutex_);
  refuse_registration_ = error;
  // Has an effect only while an error is set, as it picks which bad handle a refusal carries.
  invalid_handle_ = invalid_handle;
}
void SimPriority::refuse_revert(std::optional<std::uint32_t> error) {
  std::lock_guard lock(mutex_);
  refuse_revert_ = error;
}
void SimPriority::refuse_class_change(std::optional<std::uint32_t> error) {
  std::lock_guard lock(mutex_);
  refuse_class_ = error;
}
void SimPriority::refuse_throttling(std::optional<std::uint32_t> error) {
  std::lock_guard lock(mutex_);
  refuse_throttling_ = error;
}

std::vector<SimPriority::Call> SimPriority::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::uint32_t SimPriority::priority_class() const {
  std::lock_guard lock(mutex_);
  return priority_class_;
}
std::optional<PowerThrottlingState> SimPriority::throttling() const {
  std::lock_guard lock(mutex_);
  return throttling_;
}
int SimPriority::open_registrations() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// The caller must already hold mutex_; it is not recursive, so locking it again here would
// deadlock.
void SimPriority::record(std::string what, std::uint64_t value) {
  calls_.push_back({std::move(what), std::string(base::current_thread_name()), value});
}

TaskRegistration SimPriority::set_mm_thread_characteristics(std::u16string_view task) {
  std::lock_guard lock(mutex_);
  if (refuse_registration_) {
    record("set_mm", 0);
    return {invalid_handle_ ? kInvalidTaskHandle : 0, 0, *refuse_registration_};
  }
  // Just this one task name is accepted, compared exactly and with its case.
  if (task != u"Pro Audio") {
    record("set_mm", 0);
    return {0, 0, 1552};  // the task name is not known to the scheduler
  }
  // Taken before recording, so that the call's value is the handle given out; refused
  // registrations record 0.
  const TaskHandle h = next_handle_++;
  ++open_;
  record("set_mm", h);
  return {h, 1, 0};
}

SystemError SimPriority::revert_mm_thread_characteristics(TaskHandle handle) {
  std::lock_guard lock(mutex_);
  record("revert_mm", handle);
  // Returns ahead of the decrement, so a registration whose revert is refused still counts as
  // open.
  if (refuse_revert_) return refuse_revert_;
  --open_;
  return std::nullopt;
}

std::uint32_t SimPriority::get_priority_class() {
  std::lock_guard lock(mutex_);
  record("get_class", priority_class_);
  return priority_class_;
}

SystemError SimPriority::set_priority_class(std::uint32_t priority_class) {
  std::lock_guard lock(mutex_);
  record("set_class", priority_class);
  if (refuse_class_) return refuse_class_;
  priority_class_ = priority_class;
  return std::nullopt;
}

SystemError SimPriority::set_power_throttling(const PowerThrottlingState& state) {
  std::lock_guard lock(mutex_);
  record("set_throttling", state.control_mask);
  if (refuse_throttling_) return refuse_throttling_;
  // The whole record is kept here, while the recorded call holds just its control mask.
  throttling_ = state;
  return std::nullopt;
}

}  // namespace quorel::platform
