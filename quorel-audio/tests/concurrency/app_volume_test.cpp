#include "quorel/audio/app_volume.hpp"

#include <future>

#include "../audio_world.hpp"

namespace quorel::audio::testing {
namespace {

namespace outcome = core::detached_outcome;
using ca::SimSession;
using core::AppLevels;
using core::RestoreOutcome;
using core::SessionLevel;

constexpr std::string_view kVideo = "c:\\apps\\video\\video.exe";
constexpr std::string_view kMusic = "c:\\apps\\music\\music.exe";
constexpr std::string_view kNone = "c:\\apps\\none\\none.exe";

AppLevels plan(float level) { return AppLevels{{}, level}; }

class AppVolumeTest : public AudioWorld {
 protected:
  AppVolumeTest() {
    sim->add_endpoint(SimEndpoint::render(u"spk"));
    sim->add_endpoint(SimEndpoint::render(u"hp"));
    processes->add({20, 1, u"C:\\Apps\\Video\\video.exe", 100});
    processes->add({30, 1, u"C:\\Apps\\Music\\music.exe", 100});
    sim->add_session(u"spk", SimSession::of("v1", 20).instance(u"inst-1").at(0.8f));
    sim->add_session(u"hp", SimSession::of("v2", 20).instance(u"inst-2").at(0.6f));
    sim->add_session(u"spk", SimSession::of("m1", 30).instance(u"inst-m").at(0.5f));
  }
  void start() { volume = start_app_volume(ctx).value(); }
  // A waiting request: everything posted before it has been served when it returns.
  void sync() { ASSERT_TRUE(volume->read_levels(kNone).has_value()); }
  // Waits (bounded, in real time) until `done` holds and the thread waits for its next request.
  void settle(std::function<bool()> done) {
    ASSERT_TRUE(drive_until(std::move(done)));
    ASSERT_TRUE(clock->wait_blocked(1));
  }
  float level(std::string_view label) const { return sim->session_volume(label); }
  std::size_t sets() const { return sim->count(SimCall::SetMasterVolume); }
  std::size_t enumerations() const { return sim->count(SimCall::EnumEndpoints); }

  std::shared_ptr<AppVolumeThread> volume;
};

TEST_F(AppVolumeTest, AnApplicationWithoutSessionsIsLeftAsItIs) {
  start();
  EXPECT_EQ(volume->read_levels(kNone).value(), std::nullopt);
  EXPECT_EQ(volume->apply_levels(kNone, plan(0.2f)).value(), 0u);
  EXPECT_EQ(volume->restore_levels(kNone, plan(1.0f)).value(), RestoreOutcome::NoSession);
  EXPECT_EQ(volume->apply_levels_detached(kNone, false, plan(0.2f)), outcome::kNoResult);
  sync();
  EXPECT_EQ(volume->apply_levels_detached(kNone, true, plan(0.2f)), outcome::kNoSession);
  sync();
  // A new series discards what the earlier one left.
  EXPECT_EQ(volume->apply_levels_detached(kNone, false, plan(0.2f)), outcome::kNoResult);
  EXPECT_EQ(sets(), 0u);
}

TEST_F(AppVolumeTest, ReadsTheHighestLevelPerKeyAndOverAllOfTheApplicationsOwnSessions) {
  sim->add_session(u"spk", SimSession::of("same-a", 20).instance(u"same").at(0.3f));
  sim->add_session(u"hp", SimSession::of("same-b", 20).instance(u"same").at(0.7f));
  sim->add_session(u"hp", SimSession::of("keyless", 20).at(0.9f));
  // Not the application's: another executable named by the identifier, an ended process.
  sim->add_session(u"spk", SimSession::of("host", 20)
                               .identified(u"x|C:\\Apps\\Video\\helper.exe%b{0}")
                               .at(1.0f));
  processes->add({21, 1, u"C:\\Apps\\Video\\video.exe", 100});
  processes->exit(21);
  sim->add_session(u"spk", SimSession::of("ended", 21).instance(u"inst-1").at(1.0f));
  start();
  const AppLevels read = volume->read_levels(kVideo).value().value();
  EXPECT_EQ(read.levels, (std::vector<SessionLevel>{{"inst-1", 0.8f}, {"same", 0.7f},
                                                    {"inst-2", 0.6f}}));
  EXPECT_EQ(read.default_level, 0.9f);  // the keyless session only counts here
  EXPECT_EQ(processes->open_handles(), 0u);
}

TEST_F(AppVolumeTest, PlansAreClampedAndAFailedSessionDoesNotStopTheOthers) {
  start();
  EXPECT_EQ(volume->apply_levels(kVideo, AppLevels{{{"inst-1", 1.5f}}, -0.2f}).value(), 1u);
  EXPECT_EQ(level("v1"), 1.0f);
  EXPECT_EQ(level("v2"), 0.0f);
  EXPECT_EQ(level("m1"), 0.5f);

  sim->inject(SimFault::fail(SimCall::SetMasterVolume).on("v1"));
  EXPECT_EQ(volume->apply_levels(kVideo, plan(0.4f)).error(), ErrorCode::AppVolumeUnavailable);
  EXPECT_EQ(level("v2"), 0.4f);
  sim->inject(SimFault::fail(SimCall::GetMasterVolume).on("v2"));
  EXPECT_EQ(volume->read_levels(kVideo).error(), ErrorCode::AppVolumeUnavailable);
  sim->inject(SimFault::fail(SimCall::EnumEndpoints));
  EXPECT_EQ(volume->read_levels(kVideo).error(), ErrorCode::AppVolumeUnavailable);
  sim->clear_faults();
  sim->inject(SimFault::fail(SimCall::CreateEnumerator, ca::kDeviceInvalidated));
  EXPECT_EQ(volume->apply_levels(kVideo, plan(0.4f)).error(), ErrorCode::DeviceLost);
}

TEST_F(AppVolumeTest, DetachedAppliesPostedWhileTheThreadIsBusyMergeUntilAnotherApplication) {
  start();
  // The thread is held in a read of another application.
  sim->inject(SimFault::hang_call(SimCall::CreateEnumerator).only(1));
  auto busy = std::async(std::launch::async, [&] { return volume->read_levels(kMusic); });
  ASSERT_TRUE(sim->wait_for_hang(SimCall::CreateEnumerator));
  for (int i = 1; i <= 5; ++i) {
    volume->apply_levels_detached(kVideo, i > 1, plan(0.01f * static_cast<float>(i)));
  }
  volume->apply_levels_detached(kMusic, false, plan(0.3f));
  for (int i = 6; i <= 10; ++i) {
    volume->apply_levels_detached(kVideo, true, plan(0.01f * static_cast<float>(i)));
  }
  sim->release_hangs();
  ASSERT_TRUE(busy.get().has_value());
  sync();
  EXPECT_EQ(sets(), 2u + 1u + 2u);  // video with the fifth plan, music, video with the tenth
  EXPECT_EQ(level("v1"), 0.01f * 10.0f);
  EXPECT_EQ(level("v2"), 0.01f * 10.0f);
  EXPECT_EQ(level("m1"), 0.3f);
}

TEST_F(AppVolumeTest, AUserChangeOfMoreThanTwoHundredthsIsNoticedAndRespected) {
  start();
  EXPECT_EQ(volume->apply_levels_detached(kVideo, false, plan(0.0f)), outcome::kNoResult);
  sync();
  EXPECT_EQ(level("v1"), 0.0f);

  // Exactly 0.02 is within the tolerance: the series goes on and sets the level again.
  sim->set_session_volume("v1", 0.02f);
  volume->apply_levels_detached(kVideo, true, plan(0.0f));
  sync();
  EXPECT_EQ(level("v1"), 0.0f);

  // The thread is held while this request is posted, so its outcome waits for the next call.
  sim->set_session_volume("v1", 0.03f);
  sim->inject(SimFault::hang_call(SimCall::CreateEnumerator).only(1));
  volume->apply_levels_detached(kVideo, true, plan(0.0f));
  ASSERT_TRUE(sim->wait_for_hang(SimCall::CreateEnumerator));
  sim->release_hangs();
  sync();
  EXPECT_EQ(level("v1"), 0.03f);
  const std::size_t before = sim->calls().size();
  EXPECT_EQ(volume->apply_levels_detached(kVideo, true, plan(0.0f)), outcome::kUserChanged);
  EXPECT_EQ(sim->calls().size(), before);  // answered without the thread
  for (int i = 0; i < 3; ++i) {
    volume->apply_levels_detached(kVideo, true, plan(0.0f));
    sync();
  }
  EXPECT_EQ(level("v1"), 0.03f);
  EXPECT_EQ(level("v2"), 0.0f);

  // A new series takes the application over again.
  EXPECT_EQ(volume->apply_levels_detached(kVideo, false, plan(0.1f)), outcome::kNoResult);
  sync();
  EXPECT_EQ(level("v1"), 0.1f);
}

TEST_F(AppVolumeTest, ARestoreLeavesAUserChangeAloneAndSetsLevelsOfAnEarlierRun) {
  start();
  const AppLevels saved{{{"inst-1", 0.8f}, {"inst-2", 0.6f}}, 1.0f};
  volume->apply_levels_detached(kVideo, false, plan(0.1f));
  sync();
  sim->set_session_volume("v1", 0.5f);
  EXPECT_EQ(volume->restore_levels(kVideo, saved).value(), RestoreOutcome::LeftAlone);
  EXPECT_EQ(level("v1"), 0.5f);
  EXPECT_EQ(level("v2"), 0.1f);
  // The record went with that restore: the next one has nothing to compare with.
  EXPECT_EQ(volume->restore_levels(kVideo, saved).value(), RestoreOutcome::Restored);
  EXPECT_EQ(level("v1"), 0.8f);
  EXPECT_EQ(level("v2"), 0.6f);
}

TEST_F(AppVolumeTest, AFailedDetachedApplyIsTriedOnceMoreOnAFreshEnumeration) {
  start();
  sim->inject(SimFault::fail(SimCall::SetMasterVolume).on("v1").only(1));
  volume->apply_levels_detached(kVideo, false, plan(0.2f));
  sync();
  EXPECT_EQ(enumerations(), 3u);  // the read, the second apply, the sync
  EXPECT_EQ(sets(), 4u);
  EXPECT_EQ(level("v1"), 0.2f);
  EXPECT_EQ(volume->apply_levels_detached(kVideo, true, plan(0.2f)), outcome::kApplied);
}

TEST_F(AppVolumeTest, ADetachedApplyReusesASessionSetEnumeratedLessThanTwoSecondsAgo) {
  start();
  volume->apply_levels_detached(kVideo, false, plan(0.2f));
  settle([&] { return sets() == 2; });
  clock->advance(1900_ms);
  volume->apply_levels_detached(kVideo, true, plan(0.3f));
  settle([&] { return sets() == 4; });
  EXPECT_EQ(enumerations(), 1u);
  clock->advance(100_ms);
  volume->apply_levels_detached(kVideo, true, plan(0.4f));
  settle([&] { return sets() == 6; });
  EXPECT_EQ(enumerations(), 2u);
}

TEST_F(AppVolumeTest, AReadThatWaitsMoreThan500msGivesUpAndIsServedAllTheSame) {
  start();
  sim->inject(SimFault::hang_call(SimCall::CreateEnumerator).only(1));
  EXPECT_EQ(driven([&] { return volume->read_levels(kVideo); }).error(),
            ErrorCode::AppVolumeUnavailable);
  EXPECT_EQ(clock->elapsed(), 500_ms);
  EXPECT_EQ(sim->count(SimCall::GetMasterVolume), 0u);
  sim->release_hangs();
  settle([&] { return sim->count(SimCall::GetMasterVolume) == 2; });
  EXPECT_EQ(volume->read_levels(kVideo).value()->default_level, 0.8f);
}

TEST_F(AppVolumeTest, WithoutTheThreadsRuntimeEveryRequestAnswersInternal) {
  sim->inject(SimFault::fail(SimCall::CoInitialize).only(1));
  start();
  EXPECT_EQ(volume->read_levels(kVideo).error(), ErrorCode::Internal);
  EXPECT_EQ(volume->apply_levels(kVideo, plan(0.1f)).error(), ErrorCode::Internal);
  EXPECT_EQ(volume->restore_levels(kVideo, plan(1.0f)).error(), ErrorCode::Internal);
  volume->apply_levels_detached(kVideo, false, plan(0.1f));
  (void)volume->read_levels(kNone);
  EXPECT_EQ(volume->apply_levels_detached(kVideo, true, plan(0.1f)),
            core::to_byte(ErrorCode::Internal));
  EXPECT_EQ(sets(), 0u);
  volume.reset();
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST_F(AppVolumeTest, EverythingPostedBeforeTheReleaseIsServed) {
  start();
  volume->apply_levels_detached(kVideo, false, plan(0.2f));
  volume->apply_levels_detached(kMusic, false, plan(0.4f));
  volume.reset();
  EXPECT_EQ(level("v1"), 0.2f);
  EXPECT_EQ(level("m1"), 0.4f);
  EXPECT_EQ(sim->com_balance(), 0);
}

TEST(VolumeRulesTest, OutcomesRankAndUserChangesAreTheLevelsThatMovedMoreThanTwoHundredths) {
  EXPECT_EQ(higher_ranked(outcome::kApplied, outcome::kNoResult), outcome::kApplied);
  EXPECT_EQ(higher_ranked(outcome::kApplied, outcome::kNoSession), outcome::kNoSession);
  EXPECT_EQ(higher_ranked(outcome::kNoSession, 22), 22);
  EXPECT_EQ(higher_ranked(11, 22), 11);  // equal rank: the later
  EXPECT_EQ(higher_ranked(22, outcome::kUserChanged), outcome::kUserChanged);

  const struct {
    AppLevels read;
    AppLevels recorded;
    bool changed;
  } cases[] = {
      {{{{"a", 0.5f}}, 0.0f}, {{{"a", 0.5f}, {"b", 0.0f}}, 0.0f}, false},
      {{{{"a", 0.53f}}, 0.0f}, {{{"a", 0.5f}}, 0.0f}, true},
      {{{{"c", 0.9f}}, 0.9f}, {{{"a", 0.5f}}, 0.5f}, false},  // no key on both sides
      {{{}, 0.9f}, {{{"a", 0.5f}}, 0.5f}, false},             // a read without keys
      {{{{"a", 0.02f}}, 0.02f}, {{}, 0.0f}, false},           // exactly 0.02
      {{{{"a", 0.03f}}, 0.03f}, {{}, 0.0f}, true},
      {{{}, 0.03f}, {{}, 0.0f}, true},
      {{{}, 0.02f}, {{}, 0.0f}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_by_user(c.read, c.recorded), c.changed);
}

}  // namespace
}  // namespace quorel::audio::testing
