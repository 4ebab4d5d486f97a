#pragma once
// The usage writer between the engine and usage.json: a save only hands a copy of the record to
// the "quorel-usage" thread, which writes the newest copy, retries a failed write, and reports
// the outcome through the next save. The engine's tick never waits on the disk.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorel/base/channel.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/services/store.hpp"
#include "quorel/store/usage_file.hpp"

namespace quorel::store {

inline constexpr std::string_view kUsageThreadName = "quorel-usage";

struct DeferredUsageTimings {
  base::Duration retry_delay = base::Duration::from_secs(5);
  base::Duration stopping_retry_delay = base::Duration::from_millis(100);
  // The longest the release waits for the thread to end; then it leaves it to finish alone.
  base::Duration stop_wait = base::Duration::from_secs(3);
};

// Starts a thread; tests use it to make the start fail.
using ThreadStarter = std::function<std::expected<base::JoinHandle, base::SpawnError>(
    std::string name, std::size_t stack_size, std::function<void()> body)>;
ThreadStarter default_thread_starter();

// State shared by the object and the writer thread, all guarded by `mutex`.
struct UsageWriterState {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<core::UsagePeriods> pending;  // the newest snapshot not yet written
  base::OptInstant retry_deadline;            // none: write the pending snapshot at once
  bool stopping = false;
  std::uint8_t last_outcome = core::kNoError;  // of the last finished write
};

class DeferredUsage final : public core::DeferredUsage {
 public:
  // Never fails: without a thread every save is written at once on the caller's thread.
  static std::unique_ptr<DeferredUsage> start(
      std::shared_ptr<UsageStore> file,
      std::shared_ptr<const base::Clock> clock = base::system_clock(),
      DeferredUsageTimings timings = {}, const ThreadStarter& starter = default_thread_starter());

  // Stops the writer: what is pending is written (at most three tries), waiting for the thread
  // at most `stop_wait`.
  ~DeferredUsage() override;

  // Reads at once on the caller's thread.
  core::StoreResult<std::optional<core::UsagePeriods>> load() override;
  // With a thread: the outcome of the last write that finished since the previous call. Without
  // one: this record's own write.
  core::StoreOutcome save(const core::UsagePeriods& periods) override;

  bool has_thread() const { return thread_.joinable(); }

  DeferredUsage(const DeferredUsage&) = delete;
  DeferredUsage& operator=(const DeferredUsage&) = delete;

 private:
  DeferredUsage(std::shared_ptr<UsageStore> file, std::shared_ptr<const base::Clock> clock,
                DeferredUsageTimings timings);

  std::shared_ptr<UsageStore> file_;
  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<UsageWriterState> state_;
  DeferredUsageTimings timings_;
  base::JoinHandle thread_;
  base::ReplyReceiver<bool> ended_;  // raised by the thread as the last thing it does
};

}  // namespace quorel::store
