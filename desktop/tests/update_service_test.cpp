// The update service over a scripted feed: checks and their intervals in virtual time, the stages
// of an install with what is published, and every refusal.

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quorel/base/thread.hpp"
#include "quorel/desktop/updates/service.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::desktop::updates {
namespace {

using base::Duration;
using testing::CapturedLog;
using testing::FakeClock;

// An offer whose download and install the test scripts; the download can be held at a gate.
class ScriptedOffer final : public OfferedUpdate {
 public:
  // The version is fixed for the offer's lifetime. To script a new version, a test hands the
  // source another offer object.
  explicit ScriptedOffer(std::string v) : version_(std::move(v)) {}
  std::string version() const override { return version_; }
  // Runs its script in a fixed order: all pieces are reported, then the gate is passed, then a
  // scripted throw, then a scripted error. The three bytes come back only when neither throw nor
  // error is set, so a held download can still fail after its release.
  std::expected<std::vector<std::uint8_t>, UpdateError> download(const Progress& p) override {
    for (const auto& [received, total] : pieces) p(received, total);
    if (hold_download) {
      // Tells the test that the install thread is now inside the download. The thread then sleeps
      // until the test counts release down, so a test that forgets to do so hangs in join().
      entered.count_down();
      release.wait();
    }
    if (download_throws) throw std::runtime_error("connection reset");
    if (download_error) return std::unexpected(*download_error);
    return std::vector<std::uint8_t>{1, 2, 3};
  }
  std::expected<void, UpdateError> install(std::vector<std::uint8_t> bytes) override {
    // Noted before the throw and the error, so 3 means that the install was reached even if it
    // then failed, and 0 means that it was not reached.
    installed_bytes = bytes.size();
    if (install_throws) throw std::runtime_error("no room for the installer");
    if (install_error) return std::unexpected(*install_error);
    return {};
  }

  // Pairs of bytes received and total; an empty total stands for a download of unannounced size.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
  std::optional<UpdateError> download_error;
  std::optional<UpdateError> install_error;
  // These switches are plain values read on the install thread. Set them before install() starts
  // that thread, or after join(), not in between.
  bool download_throws = false;
  bool install_throws = false;
  bool hold_download = false;
  // A latch cannot be raised again, and counting one below zero is undefined. An offer with
  // hold_download set can therefore go through one download only.
  std::latch entered{1}, release{1};
  std::size_t installed_bytes = 0;

 private:
  std::string version_;
};

class ScriptedSource final : public UpdateSource {
 public:
  // The initial null pointer is a successful answer without an offer, which is something else than
  // a failed check.
  std::expected<std::shared_ptr<OfferedUpdate>, UpdateError> answer = nullptr;
  int checks = 0;
  std::expected<std::shared_ptr<OfferedUpdate>, UpdateError> check() override {
    // Counted before the answer is returned, so failed checks and checks without an offer count as
    // well.
    ++checks;
    return answer;
  }
};

// Runs the install thread on a named thread, as the program does, that the test joins.
class Rig {
 public:
  // Wires the service to this object: the callbacks capture this, so the Rig has to stay at its
  // address and outlive each thread that may still call them.
  explicit Rig(bool supported = true) {
    auto source = std::make_unique<ScriptedSource>();
    // Taken before the move, because the service owns the source afterwards. The pointer is
    // borrowed and serves only to change the answer and read the count.
    source_ = source.get();
    UpdateServiceParts parts;
    parts.source = std::move(source);
    parts.busy = [this] { return busy.load(); };
    parts.publisher = [this](const UpdateStatus& s) {
      // The publisher is called from the test's thread by check_step() and postpone(), and from
      // the install thread by the stages of an attempt, hence the lock.
      std::lock_guard lock(m_);
      published_.push_back(s);
    };
    parts.start_thread = [this](std::string name, std::function<void()> body) {
      // Recorded before the switch is looked at, so a refused start leaves its name here too.
      thread_names_.push_back(name);
      // Plays the system refusing a thread: the body is dropped without being run and the service
      // gets false.
      if (!threads_start) return false;
      auto started = base::spawn(std::move(name), 0, std::move(body));
      if (!started) return false;
      threads_.push_back(std::move(*started));
      return true;
    };
    parts.supported = supported;
    service = std::make_unique<UpdateService>(std::move(parts));
  }
  // Joins before the members go, since a running install thread still uses busy, m_ and published_
  // through the callbacks.
  ~Rig() { join(); }
  // Clearing the list makes a second call harmless: a test joins to read results, and the
  // destructor then finds only threads started since.
  void join() {
    for (auto& t : threads_) (void)t.join();
    threads_.clear();
  }
  // Hands out a copy made under the lock, so a test can look through it while the install thread
  // goes on publishing.
  std::vector<UpdateStatus> published() {
    std::lock_guard lock(m_);
    return published_;
  }
  // Passing nullptr scripts a check that succeeds and finds nothing; fail_check() scripts one that
  // does not get through.
  void offer(std::shared_ptr<OfferedUpdate> o) { source_->answer = std::move(o); }
  void fail_check(UpdateError e) { source_->answer = std::unexpected(e); }
  int checks() const { return source_->checks; }

  std::unique_ptr<UpdateService> service;
  std::atomic<bool> busy{false};
  bool threads_start = true;
  std::vector<std::string> thread_names_;

 private:
  ScriptedSource* source_;
  std::mutex m_;
  std::vector<UpdateStatus> published_;
  std::vector<base::JoinHandle> threads_;
};

// The status expected right after a check found v. Progress, postponement and error stay at their
// defaults, so comparing it whole also proves that those are unset.
UpdateStatus available(std::string v) {
  UpdateStatus s;
  s.supported = true;
  s.stage = UpdateStage::Available;
  s.version = std::move(v);
  return s;
}

// Compares text rather than parsed JSON, because parsing would hide a change in the order of the
// keys. The default status also pins that absent values are written as null and not left out.
TEST(UpdateService, StatusJsonKeepsItsKeyOrder) {
  EXPECT_EQ(
      update_status_json({}),
      R"({"supported":false,"stage":"none","version":null,"progress":null,"postponed":false,"error":null})");
  UpdateStatus s = available("0.3.0");
  s.progress = 42;
  s.postponed = true;
  s.error = UpdateError::Blocked;
  s.stage = UpdateStage::Downloading;
  EXPECT_EQ(
      update_status_json(s),
      R"({"supported":true,"stage":"downloading","version":"0.3.0","progress":42,"postponed":true,"error":"update_blocked"})");
  // 9 is outside the enumeration; such a stage is written with the fallback name instead of
  // failing.
  s.stage = static_cast<UpdateStage>(9);
  EXPECT_NE(update_status_json(s).find(R"("stage":"none")"), std::string::npos);
}

TEST(UpdateService, ChecksPublishOnlyAChangeOfVersion) {
  CapturedLog log;
  Rig rig;
  rig.offer(std::make_shared<ScriptedOffer>("0.3.0"));
  ASSERT_TRUE(rig.service->check_step());
  EXPECT_EQ(rig.published(), std::vector{available("0.3.0")});
  EXPECT_EQ(log.count("updates: 0.3.0 available"), 1u);

  // The same version again: a postponement stays and nothing is published.
  rig.service->postpone();
  // Another object with an equal version: what counts is the version, not which offer carries it.
  rig.offer(std::make_shared<ScriptedOffer>("0.3.0"));
  ASSERT_TRUE(rig.service->check_step());
  // One publication from the first check and one from the postponement; the repeated check added
  // none.
  EXPECT_EQ(rig.published().size(), 2u);
  EXPECT_TRUE(rig.service->status().postponed);

  // A failed check changes nothing.
  rig.fail_check(UpdateError::Unreachable);
  EXPECT_EQ(rig.service->check_step(), std::unexpected(UpdateError::Unreachable));
  EXPECT_EQ(log.count("updates: not looked up (update_unreachable)"), 1u);
  EXPECT_EQ(rig.published().size(), 2u);

  // The feed stops offering: none is published and an install has nothing to take.
  rig.offer(nullptr);
  ASSERT_TRUE(rig.service->check_step());
  UpdateStatus none;
  // The expected status is the default one apart from supported, so version and postponement are
  // gone together with the offer.
  none.supported = true;
  EXPECT_EQ(rig.published().back(), none);
  EXPECT_EQ(rig.service->install(), std::unexpected(UpdateError::NoOffer));
  rig.service->postpone();
  // The third is the loss of the offer. Postponing without an offer publishes nothing.
  EXPECT_EQ(rig.published().size(), 3u);
}

TEST(UpdateService, AnInstallGoesThroughItsStagesInOrder) {
  CapturedLog log;
  Rig rig;
  auto offer = std::make_shared<ScriptedOffer>("0.3.0");
  offer->pieces = {{10, 1000}, {11, 1000}, {500, 1000}, {2000, 1000}};
  // A failing install gives the run a visible end. After a successful one the last published stage
  // stays at installing.
  offer->install_error = UpdateError::Failed;
  rig.offer(offer);
  ASSERT_TRUE(rig.service->check_step());
  ASSERT_TRUE(rig.service->install());
  // The install thread writes installed_bytes without a lock, so it may be read only after the
  // join.
  rig.join();
  EXPECT_EQ(rig.thread_names_, std::vector<std::string>{"quorel-update-install"});
  EXPECT_EQ(offer->installed_bytes, 3u);

  std::vector<std::string> stages;
  // Each status is flattened to stage:progress:error, so a single comparison covers order, number
  // and content. It also shows that progress is empty again once installing begins.
  for (const auto& s : rig.published()) {
    stages.push_back(std::string(update_stage_name(s.stage)) + ":" +
                     (s.progress ? std::to_string(*s.progress) : "-") + ":" +
                     (s.error ? std::string(update_error_code(*s.error)) : "-"));
  }
  // 10 and 11 bytes of 1000 are both 1 %: one event; more bytes than announced show 100.
  EXPECT_EQ(stages, (std::vector<std::string>{"available:-:-", "downloading:-:-", "downloading:1:-",
                                              "downloading:50:-", "downloading:100:-",
                                              "installing:-:-", "available:-:update_failed"}));
  EXPECT_EQ(log.count("updates: downloading 0.3.0"), 1u);
  EXPECT_EQ(log.count("updates: installing 0.3.0"), 1u);
  EXPECT_EQ(log.count("updates: not installed (update_failed)"), 1u);
}

TEST(UpdateService, RefusalsChangeNothing) {
  Rig rig;
  auto offer = std::make_shared<ScriptedOffer>("0.3.0");
  offer->hold_download = true;
  rig.offer(offer);
  ASSERT_TRUE(rig.service->check_step());

  // The program is in use before the attempt: install() refuses at once, and the one publication
  // is still that of the check.
  rig.busy = true;
  EXPECT_EQ(rig.service->install(), std::unexpected(UpdateError::Blocked));
  EXPECT_EQ(rig.published().size(), 1u);
  rig.busy = false;

  ASSERT_TRUE(rig.service->install());
  // install() returns while its thread may not have run yet. Waiting here makes sure that the
  // download is under way, so the refusals below do not depend on timing.
  offer->entered.wait();
  EXPECT_EQ(rig.service->install(), std::unexpected(UpdateError::Busy));
  EXPECT_EQ(rig.service->check_step(), std::unexpected(UpdateError::Busy));
  rig.service->postpone();  // nothing while downloading
  // Taken while the download is held, so everything published after this count comes from the
  // release.
  const auto during = rig.published().size();

  // Translation started during the download: the second test refuses the install.
  rig.busy = true;
  offer->release.count_down();
  rig.join();
  EXPECT_EQ(offer->installed_bytes, 0u);
  const auto all = rig.published();
  // Two more: installing is published first, then the refusal takes the stage back to available.
  // The offer's own install() was not called, as the 0 bytes show.
  ASSERT_EQ(all.size(), during + 2);
  EXPECT_EQ(all[during].stage, UpdateStage::Installing);
  EXPECT_EQ(all.back().stage, UpdateStage::Available);
  EXPECT_EQ(all.back().error, UpdateError::Blocked);
}

// Separates what install() answers at once from what shows up later in the status. Either way the
// attempt ends at available with the version kept and the reason set.
TEST(UpdateService, FailuresOfTheInstallAttempt) {
  struct Case {
    const char* name;
    bool thread_starts;
    std::optional<UpdateError> download_error;
    std::optional<UpdateError> expected_error;
    // False only where no thread could be started. A download error arises on the thread after
    // install() has already answered, so there the answer is still a success.
    bool install_answer_ok;
  };
  const std::vector<Case> cases = {
      {"no install thread", false, std::nullopt, UpdateError::Failed, false},
      {"download unreachable", true, UpdateError::Unreachable, UpdateError::Unreachable, true},
      {"download untrusted", true, UpdateError::Untrusted, UpdateError::Untrusted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.threads_start = c.thread_starts;
    auto offer = std::make_shared<ScriptedOffer>("0.3.0");
    offer->download_error = c.download_error;
    rig.offer(offer);
    ASSERT_TRUE(rig.service->check_step());
    EXPECT_EQ(rig.service->install().has_value(), c.install_answer_ok);
    rig.join();
    const auto s = rig.service->status();
    EXPECT_EQ(s.stage, UpdateStage::Available);
    EXPECT_EQ(s.error, c.expected_error);
    EXPECT_EQ(s.version, "0.3.0");
    // The user may try again.
    offer->download_error.reset();
    rig.threads_start = true;
    // A second attempt is accepted without another check, so the failure did not cost the service
    // its offer. The Rig's destructor joins this thread.
    EXPECT_TRUE(rig.service->install());
  }
}

// A fault in the install thread ends the attempt like a failure: the stage does not stay
// downloading (installs refused as busy) or installing (quitting and starts refused).
TEST(UpdateService, AFaultInTheInstallThreadEndsAsAFailedAttempt) {
  struct Case {
    const char* name;
    bool download_throws;
    bool install_throws;
  };
  for (const Case& c :
       {Case{"in the download", true, false}, Case{"in the install", false, true}}) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Rig rig;
    auto offer = std::make_shared<ScriptedOffer>("0.3.0");
    offer->download_throws = c.download_throws;
    offer->install_throws = c.install_throws;
    rig.offer(offer);
    ASSERT_TRUE(rig.service->check_step());
    ASSERT_TRUE(rig.service->install());
    rig.join();
    const auto last = rig.published().back();
    EXPECT_EQ(last.stage, UpdateStage::Available);  // the publisher lowers the installing flag
    EXPECT_EQ(last.error, UpdateError::Failed);
    // What the windows were told last and what the service answers when asked have to agree.
    EXPECT_EQ(rig.service->status(), last);
    EXPECT_EQ(log.count("updates: not installed (update_failed)"), 1u);
    // Changed only after the join, when no thread reads the switches any more.
    offer->download_throws = offer->install_throws = false;
    EXPECT_TRUE(rig.service->install());
  }
}

// Destroys the service in the middle of a download. The attempt must hold on its own whatever it
// still needs, since it goes on to install the bytes and to publish.
TEST(UpdateService, TheInstallThreadOutlivesTheService) {
  Rig rig;
  auto offer = std::make_shared<ScriptedOffer>("0.3.0");
  offer->hold_download = true;
  rig.offer(offer);
  ASSERT_TRUE(rig.service->check_step());
  ASSERT_TRUE(rig.service->install());
  offer->entered.wait();
  // The thread is known to be held inside the download here, so the service really goes first. The
  // Rig stays, because the publisher writes into it.
  rig.service.reset();
  offer->release.count_down();
  rig.join();
  EXPECT_EQ(offer->installed_bytes, 3u);
  EXPECT_EQ(rig.published().back().stage, UpdateStage::Installing);
}

TEST(UpdateService, ProgressWithoutATotalStaysNull) {
  Rig rig;
  rig.offer(std::make_shared<ScriptedOffer>("0.3.0"));
  ASSERT_TRUE(rig.service->check_step());
  // No total and a total of 0 both leave the percentage unknown; 0 would otherwise be a divisor.
  for (std::optional<std::uint64_t> total :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    rig.service->update_progress(100, total);
    EXPECT_EQ(rig.service->status().progress, std::nullopt);
  }
  // Still just the check's publication: progress that stays null is no change and is not
  // published.
  EXPECT_EQ(rig.published().size(), 1u);
  // UINT64_MAX * 100 held at UINT64_MAX and divided by UINT64_MAX gives 1. A product that wrapped
  // would be 2^64 - 100 and give 0.
  rig.service->update_progress(UINT64_MAX, UINT64_MAX);  // the multiplication saturates
  EXPECT_EQ(rig.service->status().progress, 1);
}

TEST(UpdateService, BusyWhileTheProgramIsInUse) {
  core::EngineSnapshot s;
  EXPECT_FALSE(update_is_busy(s, nullptr));
  // Applies one change to a fresh default snapshot, which is not busy by itself, so each
  // expectation tests a single condition.
  auto with = [](auto change) {
    core::EngineSnapshot c;
    change(c);
    return update_is_busy(c, nullptr);
  };
  EXPECT_TRUE(with([](auto& c) { c.translation_enabled = true; }));
  EXPECT_TRUE(with([](auto& c) { c.mode = core::EngineMode::TryVoice; }));
  EXPECT_TRUE(with([](auto& c) { c.recording.saving = true; }));
  // A finished recording still counts as use, while the Speak mode without translation does not.
  EXPECT_TRUE(with([](auto& c) { c.recording.state = core::RecordingState::Finished; }));
  EXPECT_FALSE(with([](auto& c) { c.mode = core::EngineMode::Speak; }));
}

// Runs the real loop on its own thread against a clock that the test moves, so an hour and a day
// pass without waiting. The expected times put the passes a minute apart.
TEST(UpdateScheduler, IntervalsInVirtualTime) {
  FakeClock clock;
  Rig rig;
  std::atomic<bool> enabled{false};
  std::atomic<bool> stop{false};
  rig.fail_check(UpdateError::Unreachable);
  std::thread loop([&] {
    update_scheduler_loop(
        *rig.service, clock, [&] { return enabled.load(); }, [&] { return stop.load(); });
  });
  // Moves the clock on to the given time and then waits on it for the loop, so that a count is
  // read after the pass has ended. ASSERT_TRUE inside the lambda leaves the lambda, not the test.
  const auto run_until = [&](Duration at) {
    while (clock.elapsed() < at) ASSERT_TRUE(clock.step(1, at));
    ASSERT_TRUE(clock.wait_blocked(1));
  };
  // Off: no check at all; on: a check at the next pass.
  run_until(Duration::from_secs(600));
  EXPECT_EQ(rig.checks(), 0);
  enabled = true;
  run_until(Duration::from_secs(660));
  EXPECT_EQ(rig.checks(), 1);  // unreachable: next one an hour later
  // 4200 s, one pass short of the hour since the check at 660 s; the next step to 4260 s makes the
  // check due.
  run_until(Duration::from_secs(660 + 3600 - 60));
  EXPECT_EQ(rig.checks(), 1);
  rig.offer(nullptr);
  run_until(Duration::from_secs(660 + 3600));
  EXPECT_EQ(rig.checks(), 2);  // went through: next one a day later
  run_until(Duration::from_secs(660 + 3600 + 86400 - 60));
  EXPECT_EQ(rig.checks(), 2);
  run_until(Duration::from_secs(660 + 3600 + 86400));
  EXPECT_EQ(rig.checks(), 3);
  // Set before the clock moves, so the loop finds it on waking and ends. Without the advance it
  // would go on waiting for virtual time and join() would not return.
  stop = true;
  clock.advance(Duration::from_secs(60));
  loop.join();
}

TEST(UpdateScheduler, ABusyCheckIsNotCountedAndABackwardClockIsNoTime) {
  Rig rig;
  auto offer = std::make_shared<ScriptedOffer>("0.3.0");
  offer->hold_download = true;
  rig.offer(offer);
  SchedulerState state;
  scheduler_pass(state, Duration::from_secs(100), true, *rig.service);
  ASSERT_TRUE(state.last);
  ASSERT_TRUE(rig.service->install());
  offer->entered.wait();
  // A state without an earlier check is due at once, so only the busy service can be the reason
  // why last stays empty.
  SchedulerState fresh;
  scheduler_pass(fresh, Duration::from_secs(200), true, *rig.service);
  EXPECT_FALSE(fresh.last);  // busy: tried again at the next pass
  offer->release.count_down();
  rig.join();
  const int before = rig.checks();
  // The last check was at 100 s and the clock now says 50 s. The difference counts as no time
  // passed rather than as a huge span that would make a check due.
  scheduler_pass(state, Duration::from_secs(50), true, *rig.service);
  EXPECT_EQ(rig.checks(), before);
}

// An unsupported service answers as one without an offer and stays silent, so its callers need no
// separate case.
TEST(UpdateService, NotSupportedOffersNothing) {
  Rig rig(false);
  EXPECT_FALSE(rig.service->status().supported);
  EXPECT_EQ(rig.service->install(), std::unexpected(UpdateError::NoOffer));
  rig.service->postpone();
  EXPECT_TRUE(rig.published().empty());
}

}  // namespace
}  // namespace quorel::desktop::updates
