#include "quorel/store/deferred_usage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "../store_test_support.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::store {
namespace {

using namespace base::literals;
using core::ErrorCode;
using core::UsagePeriods;
using quorel::testing::FakeClock;

constexpr auto kRealLimit = std::chrono::seconds(10);

UsagePeriods periods(std::uint64_t peak) {
  UsagePeriods p;
  p.peak_input_per_minute = peak;
  p.recent_days = {{{2026, 3, 6}, {peak, 0, 0, {}}, 0, false}};
  return p;
}

// A usage file whose saves answer as the test says, can be held inside the call, and are all
// remembered. Tells when the last reference to it is gone (the writer thread lets it go last).
class ScriptedUsageFile final : public UsageStore {
 public:
  explicit ScriptedUsageFile(std::promise<void>* gone = nullptr) : gone_(gone) {}
  ~ScriptedUsageFile() override {
    if (gone_ != nullptr) gone_->set_value();
  }

  core::StoreResult<std::optional<UsagePeriods>> load() override { return periods(77); }

  core::StoreOutcome save(const UsagePeriods& p) override {
    std::unique_lock lock(mutex_);
    saved_.push_back(p);
    threads_.emplace_back(base::current_thread_name());
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    if (panic_) base::panic("scripted usage file");
    if (failing_) return std::unexpected(ErrorCode::UsageUnavailable);
    return {};
  }

  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  void set_panic() {
    std::lock_guard lock(mutex_);
    panic_ = true;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits (in real time, bounded) until at least n saves were called.
  bool wait_saves(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kRealLimit, [&] { return saved_.size() >= n; });
  }
  std::vector<UsagePeriods> saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }
  std::vector<std::string> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::promise<void>* gone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UsagePeriods> saved_;
  std::vector<std::string> threads_;
  bool failing_ = false;
  bool hold_ = false;
  bool panic_ = false;
};

class DeferredWriter : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<ScriptedUsageFile> file_ = std::make_shared<ScriptedUsageFile>();

  std::unique_ptr<DeferredUsage> start() { return DeferredUsage::start(file_, clock_); }
  // Bounded in real time: true once n threads wait on the fake clock.
  bool waiting(std::size_t n) { return clock_->wait_for_waiters(n); }
};

// Runs the release of the writer on a thread of its own, as the engine's shutdown does.
class Release {
 public:
  explicit Release(std::unique_ptr<DeferredUsage> usage)
      : done_(std::async(std::launch::async, [u = std::move(usage)]() mutable { u.reset(); })) {}
  bool finished() { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  bool wait() { return done_.wait_for(kRealLimit) == std::future_status::ready; }

 private:
  std::future<void> done_;
};

TEST_F(DeferredWriter, WritesOnItsOwnThreadAndReportsThePreviousOutcome) {
  auto usage = start();
  ASSERT_TRUE(usage->has_thread());
  EXPECT_TRUE(usage->save(periods(1)));  // the first save has nothing to report
  ASSERT_TRUE(file_->wait_saves(1));
  EXPECT_EQ(file_->saved()[0], periods(1));
  EXPECT_EQ(file_->threads()[0], "quorel-usage");

  const auto loaded = usage->load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, periods(77));
}

TEST_F(DeferredWriter, TheNewestSnapshotWins) {
  file_->hold();
  auto usage = start();
  EXPECT_TRUE(usage->save(periods(1)));
  ASSERT_TRUE(file_->wait_saves(1));
  // Both arrive while the first is being written: only the second is written next.
  EXPECT_TRUE(usage->save(periods(2)));
  EXPECT_TRUE(usage->save(periods(3)));
  file_->release();
  ASSERT_TRUE(file_->wait_saves(2));
  ASSERT_TRUE(waiting(1));
  EXPECT_EQ(file_->saved(), (std::vector{periods(1), periods(3)}));
}

TEST_F(DeferredWriter, AFailedWriteIsRetriedEveryFiveSecondsAndReportedOnce) {
  file_->set_failing(true);
  auto usage = start();
  EXPECT_TRUE(usage->save(periods(1)));
  ASSERT_TRUE(file_->wait_saves(1));
  ASSERT_TRUE(waiting(1));
  clock_->advance(4999_ms);
  ASSERT_TRUE(waiting(1));
  EXPECT_EQ(file_->saved().size(), 1u);
  clock_->advance(1_ms);
  ASSERT_TRUE(file_->wait_saves(2));
  ASSERT_TRUE(waiting(1));
  clock_->advance(5_s);
  ASSERT_TRUE(file_->wait_saves(3));
  ASSERT_TRUE(waiting(1));
  EXPECT_EQ(file_->saved(), (std::vector{periods(1), periods(1), periods(1)}));

  // A new snapshot ends the retry wait: it is written at once, and this save reports the failure.
  file_->set_failing(false);
  EXPECT_EQ(usage->save(periods(2)).error(), ErrorCode::UsageUnavailable);
  ASSERT_TRUE(file_->wait_saves(4));
  ASSERT_TRUE(waiting(1));
  EXPECT_EQ(file_->saved()[3], periods(2));
  EXPECT_TRUE(usage->save(periods(3)));
}

TEST_F(DeferredWriter, ThreeAttemptsWhileStoppingThenTheThreadEnds) {
  file_->set_failing(true);
  auto usage = start();
  EXPECT_TRUE(usage->save(periods(1)));
  ASSERT_TRUE(file_->wait_saves(1));
  ASSERT_TRUE(waiting(1));  // in its 5 s retry wait

  Release release(std::move(usage));
  // Stopping ends the retry wait: the first attempt comes at once.
  ASSERT_TRUE(file_->wait_saves(2));
  ASSERT_TRUE(waiting(2));  // the writer's 100 ms wait and the release's
  clock_->advance(99_ms);
  ASSERT_TRUE(waiting(2));
  EXPECT_EQ(file_->saved().size(), 2u);
  clock_->advance(1_ms);
  ASSERT_TRUE(file_->wait_saves(3));
  ASSERT_TRUE(waiting(2));
  clock_->advance(100_ms);
  ASSERT_TRUE(file_->wait_saves(4));
  // The third failure ends the thread, and the release joins it well before its 3 s.
  ASSERT_TRUE(release.wait());
  EXPECT_EQ(file_->saved().size(), 4u);
  EXPECT_EQ(clock_->elapsed(), 200_ms);
}

TEST_F(DeferredWriter, ThePendingSnapshotIsWrittenBeforeTheThreadEnds) {
  file_->hold();
  auto usage = start();
  EXPECT_TRUE(usage->save(periods(1)));
  ASSERT_TRUE(file_->wait_saves(1));
  EXPECT_TRUE(usage->save(periods(2)));
  Release release(std::move(usage));
  ASSERT_TRUE(waiting(1));
  file_->release();
  ASSERT_TRUE(release.wait());
  EXPECT_EQ(file_->saved(), (std::vector{periods(1), periods(2)}));
}

TEST_F(DeferredWriter, ReleaseWithNothingPendingJoinsAtOnce) {
  auto usage = start();
  Release release(std::move(usage));
  ASSERT_TRUE(release.wait());
  EXPECT_TRUE(file_->saved().empty());
  EXPECT_EQ(clock_->elapsed(), 0_ms);
}

TEST_F(DeferredWriter, ReleaseGivesUpAfterThreeSecondsWhileAWriteHangs) {
  std::promise<void> gone;
  file_ = std::make_shared<ScriptedUsageFile>(&gone);
  file_->hold();
  auto usage = start();
  EXPECT_TRUE(usage->save(periods(1)));
  ASSERT_TRUE(file_->wait_saves(1));

  Release release(std::move(usage));
  ASSERT_TRUE(waiting(1));
  clock_->advance(2999_ms);
  ASSERT_TRUE(waiting(1));
  EXPECT_FALSE(release.finished());
  clock_->advance(1_ms);
  ASSERT_TRUE(release.wait());

  // The thread was left to finish alone: it completes its write and ends by itself.
  std::weak_ptr<ScriptedUsageFile> left = file_;
  file_->release();
  file_.reset();
  EXPECT_EQ(gone.get_future().wait_for(kRealLimit), std::future_status::ready);
  EXPECT_TRUE(left.expired());
}

TEST_F(DeferredWriter, APanicEndsTheThreadAndTheReleaseStillJoins) {
  const auto previous = base::set_panic_hook([](const base::PanicInfo&) {});
  file_->set_panic();
  auto usage = start();
  EXPECT_TRUE(usage->save(periods(1)));
  ASSERT_TRUE(file_->wait_saves(1));
  Release release(std::move(usage));
  ASSERT_TRUE(release.wait());
  EXPECT_EQ(clock_->elapsed(), 0_ms);
  base::set_panic_hook(previous);
}

TEST_F(DeferredWriter, WithoutAThreadEverySaveIsWrittenAtOnce) {
  const ThreadStarter refuse = [](std::string, std::size_t, std::function<void()>) {
    return std::expected<base::JoinHandle, base::SpawnError>(std::unexpected(base::SpawnError{11}));
  };
  auto usage = DeferredUsage::start(file_, clock_, {}, refuse);
  EXPECT_FALSE(usage->has_thread());
  file_->set_failing(true);
  EXPECT_EQ(usage->save(periods(1)).error(), ErrorCode::UsageUnavailable);
  file_->set_failing(false);
  EXPECT_TRUE(usage->save(periods(2)));
  EXPECT_EQ(file_->saved(), (std::vector{periods(1), periods(2)}));
  EXPECT_EQ(file_->threads()[0], base::current_thread_name());
  usage.reset();
  EXPECT_EQ(file_->saved().size(), 2u);
}

class DeferredUsageOnDisk : public testing::ScratchFolder {};

TEST_F(DeferredUsageOnDisk, TheLastSnapshotIsOnDiskAfterTheRelease) {
  auto file = std::make_shared<UsageFile>(dir_);
  auto usage = DeferredUsage::start(file, std::make_shared<FakeClock>());
  for (std::uint64_t peak = 1; peak <= 50; ++peak) EXPECT_TRUE(usage->save(periods(peak)));
  usage.reset();
  const auto loaded = file->load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, periods(50));
}

}  // namespace
}  // namespace quorel::store
