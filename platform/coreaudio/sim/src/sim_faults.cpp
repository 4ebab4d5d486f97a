// The simulator's fault rules, hangs and call log, as a test sets and reads them.

#include "sim_state.hpp"

namespace quorel::platform::coreaudio {

void SimAudio::inject(SimFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({std::move(fault)});
}

void SimAudio::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

// Frees calls that hang now and drops the hang rules under the same lock, so that a later call
// does not run into the same rule again. Other fault rules stay.
void SimAudio::release_hangs() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->hang_generation;
    std::erase_if(state_->faults, [](const FaultRule& r) { return r.fault.hang; });
  }
  state_->clock->notify_all(state_->changed);
}

// Waits in real time, not on the simulator's clock, until at least n calls of this kind hang at
// once. It returns false if the limit passes first; n of 0 is true immediately.
bool SimAudio::wait_for_hang(SimCall call, std::size_t n, int real_limit_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(real_limit_ms),
                                  [&] { return state_->hanging[call] >= n; });
}

std::vector<SimCallRecord> SimAudio::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<SimCallRecord> SimAudio::calls(SimCall call) const {
  std::lock_guard lock(state_->mutex);
  std::vector<SimCallRecord> out;
  for (const auto& r : state_->log) {
    if (r.call == call) out.push_back(r);
  }
  return out;
}

std::size_t SimAudio::count(SimCall call, std::string_view target) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->log.begin(), state_->log.end(), [&](const SimCallRecord& r) {
        // An empty target counts calls to any target; otherwise the text must match in full, such
        // as the joined flow and role of a default lookup.
        return r.call == call && (target.empty() || r.target == target);
      }));
}

std::vector<SimInit> SimAudio::inits() const {
  std::lock_guard lock(state_->mutex);
  return state_->inits;
}

}  // namespace quorel::platform::coreaudio
