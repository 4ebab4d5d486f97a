#include "quorel/store/deferred_usage.hpp"

#include <utility>

namespace quorel::store {

namespace {

using core::ErrorCode;
using core::StoreOutcome;

std::uint8_t outcome_byte(const StoreOutcome& outcome) {
  return outcome ? core::kNoError : core::to_byte(outcome.error());
}

StoreOutcome outcome_from_byte(std::uint8_t b) {
  if (b == core::kNoError) return {};
  return std::unexpected(core::error_code_from_byte(b).value_or(ErrorCode::Internal));
}

// Writes the newest pending snapshot until stopped. Holds the state's lock except while it
// waits and while it writes, so a save from the engine never waits for the disk.
void deferred_usage_loop(UsageStore& file, UsageWriterState& state, const base::Clock& clock,
                         const DeferredUsageTimings& timings) {
  // Failed writes retried while stopping; after the second retry fails the loop gives up.
  constexpr unsigned kStoppingRetries = 2;
  unsigned stopping_retries = 0;
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (!state.pending) {
      if (state.stopping) return;
      clock.wait_until(lock, state.wake, base::Duration::max());
      continue;
    }
    if (state.retry_deadline && clock.elapsed() < *state.retry_deadline) {
      clock.wait_until(lock, state.wake, *state.retry_deadline);
      continue;
    }

    core::UsagePeriods snapshot = std::move(*state.pending);
    state.pending.reset();
    const bool stopping = state.stopping;
    state.retry_deadline.reset();
    lock.unlock();
    const StoreOutcome outcome = file.save(snapshot);
    lock.lock();
    state.last_outcome = outcome_byte(outcome);
    if (outcome) continue;

    if (stopping) {
      if (stopping_retries == kStoppingRetries) return;
      ++stopping_retries;
      if (!state.pending) {
        state.pending = std::move(snapshot);
        state.retry_deadline = clock.elapsed() + timings.stopping_retry_delay;
      }
      continue;
    }
    // A newer snapshot overtakes the failed one.
    if (state.pending) continue;
    state.pending = std::move(snapshot);
    // Stopping meanwhile: try again at once.
    if (!state.stopping) state.retry_deadline = clock.elapsed() + timings.retry_delay;
  }
}

}  // namespace

ThreadStarter default_thread_starter() {
  return [](std::string name, std::size_t stack_size, std::function<void()> body) {
    return base::spawn(std::move(name), stack_size, std::move(body));
  };
}

DeferredUsage::DeferredUsage(std::shared_ptr<UsageStore> file,
                             std::shared_ptr<const base::Clock> clock, DeferredUsageTimings timings)
    : file_(std::move(file)),
      clock_(std::move(clock)),
      state_(std::make_shared<UsageWriterState>()),
      timings_(timings) {}

std::unique_ptr<DeferredUsage> DeferredUsage::start(std::shared_ptr<UsageStore> file,
                                                    std::shared_ptr<const base::Clock> clock,
                                                    DeferredUsageTimings timings,
                                                    const ThreadStarter& starter) {
  std::unique_ptr<DeferredUsage> usage(
      new DeferredUsage(std::move(file), std::move(clock), timings));
  auto [ended_sender, ended_receiver] = base::oneshot<bool>();
  // std::function wants a copyable body; the end signal's only sender lives in this pointer, so
  // it is raised (or dropped) when the thread lets the body go, whatever ended the loop.
  auto sender = std::make_shared<base::ReplySender<bool>>(std::move(ended_sender));
  auto body = [file = usage->file_, state = usage->state_, clock = usage->clock_, timings,
               sender]() mutable {
    deferred_usage_loop(*file, *state, *clock, timings);
    sender->send(true);
  };
  auto thread = starter(std::string(kUsageThreadName), base::kStack2MiB, std::move(body));
  if (thread) {
    usage->thread_ = std::move(*thread);
    usage->ended_ = std::move(ended_receiver);
  }
  return usage;
}

DeferredUsage::~DeferredUsage() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->retry_deadline.reset();
  }
  state_->wake.notify_one();
  if (!thread_.joinable()) return;

  const auto ended = ended_.recv_until(*clock_, clock_->elapsed() + timings_.stop_wait);
  if (ended || ended.error() == base::RecvError::Disconnected) {
    // A panic that ended the thread was reported where it happened.
    (void)thread_.join();
  } else {
    thread_.detach();
  }
}

core::StoreResult<std::optional<core::UsagePeriods>> DeferredUsage::load() { return file_->load(); }

StoreOutcome DeferredUsage::save(const core::UsagePeriods& periods) {
  if (!thread_.joinable()) return file_->save(periods);

  std::optional<core::UsagePeriods> copy(periods);
  std::uint8_t last;
  {
    std::lock_guard lock(state_->mutex);
    // The newest always wins: an unwritten snapshot is dropped (released below, off the lock).
    std::swap(state_->pending, copy);
    state_->retry_deadline.reset();
    last = std::exchange(state_->last_outcome, core::kNoError);
  }
  state_->wake.notify_one();
  return outcome_from_byte(last);
}

}  // namespace quorel::store
