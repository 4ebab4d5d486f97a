// The listened application turned down and back up, the restore journal and the leftovers of an
// earlier run, over the fake volume service and journal file, frame by frame in virtual time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorel/core/engine/app_volume.hpp"
#include "quorel/core/engine/engine.hpp"
#include "quorel/testing/fake_engine.hpp"
#include "quorel/testing/fake_audio.hpp"
#include "quorel/testing/fake_store.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;
using base::Instant;
using Call = testing::FakeAppVolume::Call;

const std::string kApp = R"(c:\apps\player.exe)";
const AppLevels kPrior{{{"a", 0.8f}, {"b", 0.4f}}, 1.0f};

// Records the order of journal saves and volume changes in one log.
struct OrderedJournal final : VolumeRestoreFile {
  explicit OrderedJournal(testing::FakeVolumeRestoreFile& f, std::vector<std::string>& log)
      : file(f), log(log) {}
  StoreResult<VolumeJournal> load() override { return file.load(); }
  StoreOutcome save(const VolumeJournal& entries) override {
    log.push_back("save " + std::to_string(entries.size()));
    return file.save(entries);
  }
  testing::FakeVolumeRestoreFile& file;
  std::vector<std::string>& log;
};
struct OrderedVolume final : AppVolume {
  explicit OrderedVolume(testing::FakeAppVolume& v, std::vector<std::string>& log)
      : volume(v), log(log) {}
  AudioResult<std::optional<AppLevels>> read_levels(std::string_view app) override {
    return volume.read_levels(app);
  }
  AudioResult<std::uint8_t> apply_levels(std::string_view app, const AppLevels& plan) override {
    return volume.apply_levels(app, plan);
  }
  std::uint8_t apply_levels_detached(std::string_view app, bool keep,
                                     const AppLevels& plan) override {
    log.push_back("apply");
    return volume.apply_levels_detached(app, keep, plan);
  }
  AudioResult<RestoreOutcome> restore_levels(std::string_view app, const AppLevels& saved) override {
    log.push_back("restore");
    return volume.restore_levels(app, saved);
  }
  testing::FakeAppVolume& volume;
  std::vector<std::string>& log;
};

struct Rig {
  explicit Rig(std::uint8_t percent = 25) : state(percent) {
    volume.set_levels(kApp, kPrior);
    volume.set_detached_answer(detached_outcome::kApplied);
  }
  AppVolumeServices services() { return {ordered_volume, ordered_journal}; }
  AppVolumeStep at(Instant t, bool active) { return state.step(t, kApp, active, services()); }
  std::vector<Call> calls(Call::Kind kind) const {
    std::vector<Call> out;
    for (const Call& c : volume.calls()) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
  // The default level of the last plan sent, as a share of the prior one.
  float last_plan_gain() const {
    const auto applied = calls(Call::Kind::ApplyDetached);
    return applied.empty() ? 1.0f : applied.back().levels.default_level;
  }

  testing::FakeAppVolume volume;
  testing::FakeVolumeRestoreFile journal;
  std::vector<std::string> log;
  OrderedVolume ordered_volume{volume, log};
  OrderedJournal ordered_journal{journal, log};
  AppVolumeState state;
};

TEST(AppVolume, DipsWithinAQuarterSecondAndRecoversAfterTheHold) {
  Rig r;
  ASSERT_EQ(r.state.load_journal(r.journal), std::nullopt);
  Instant t = 10_s;
  for (; t <= 10_s + 150_ms; t += 10_ms) r.at(t, true);
  EXPECT_NEAR(r.state.duck().gain(), 0.25f, 1e-5f) << "down within 150 ms";
  const auto plans = r.calls(Call::Kind::ApplyDetached);
  ASSERT_GE(plans.size(), 14u) << "a plan every frame while the gain ramps";
  EXPECT_FALSE(plans.front().keep_result);
  EXPECT_TRUE(plans.back().keep_result);
  EXPECT_NEAR(plans.back().levels.levels[0].level, 0.8f * 0.25f, 1e-4f);
  EXPECT_NEAR(plans.back().levels.levels[1].level, 0.4f * 0.25f, 1e-4f);

  // Translation goes on at the floor: the plan is only sent again every 250 ms.
  const std::size_t at_floor = r.calls(Call::Kind::ApplyDetached).size();
  for (; t < 10_s + 660_ms; t += 10_ms) r.at(t, true);
  EXPECT_LE(r.calls(Call::Kind::ApplyDetached).size(), at_floor + 3);

  // The last audible frame: held for 600 ms, then back up within 400 ms, then restored.
  const Instant last = t - 10_ms;
  for (; t < last + 600_ms; t += 10_ms) {
    r.at(t, false);
    ASSERT_NEAR(r.state.duck().gain(), 0.25f, 1e-5f);
  }
  EXPECT_TRUE(r.calls(Call::Kind::Restore).empty());
  bool restored = false;
  for (; t <= last + 1010_ms && !restored; t += 10_ms) restored = r.at(t, false).restored;
  EXPECT_TRUE(restored);
  EXPECT_LE(t, last + 1010_ms);
  const auto restores = r.calls(Call::Kind::Restore);
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0].levels, kPrior);
  EXPECT_TRUE(r.state.journal().empty());
  EXPECT_TRUE(r.journal.stored().empty()) << "the entry was removed and the journal saved";
  EXPECT_TRUE(r.state.settled());
}

TEST(AppVolume, LowPercentsLowerToFivePercent) {
  for (std::uint8_t percent : {0, 3, 5, 6, 100, 150}) {
    DuckEnvelope d(percent);
    const float expected = percent <= 5 ? 0.05f : std::min(percent / 100.0f, 1.0f);
    EXPECT_FLOAT_EQ(d.lowered_level(), expected) << int(percent);
  }
}

TEST(AppVolume, JournalIsSavedBeforeTheFirstChange) {
  Rig r;
  r.state.load_journal(r.journal);
  for (Instant t = 1_s; t <= 1_s + 50_ms; t += 10_ms) r.at(t, true);
  ASSERT_GE(r.log.size(), 2u);
  EXPECT_EQ(r.log[0], "save 1");
  EXPECT_EQ(r.log[1], "apply");
  ASSERT_EQ(r.journal.stored().size(), 1u);
  EXPECT_EQ(r.journal.stored()[0], (VolumeJournalEntry{kApp, kPrior}));
}

TEST(AppVolume, UnwritableJournalMeansNeverLowered) {
  Rig r;
  r.state.load_journal(r.journal);
  r.journal.fail_save(ErrorCode::VolumeJournalUnavailable);
  std::vector<ErrorCode> codes;
  for (Instant t = 1_s; t <= 5_s; t += 10_ms) {
    // Translation in bursts, so the cooling after each failure ends and the dip is tried again.
    const bool active = (t.as_millis() / 1000) % 2 == 1;
    if (auto code = r.at(t, active).code) codes.push_back(*code);
  }
  EXPECT_GE(r.journal.saves().size(), 2u) << "tried again";
  EXPECT_TRUE(r.calls(Call::Kind::ApplyDetached).empty());
  EXPECT_EQ(codes, std::vector{ErrorCode::VolumeJournalUnavailable}) << "reported once";
  EXPECT_TRUE(r.state.journal().empty());
}

TEST(AppVolume, ApplicationsWithoutSoundOrUnreadableLevelsAreLeftAlone) {
  for (int variant = 0; variant < 3; ++variant) {
    Rig r;
    r.state.load_journal(r.journal);
    if (variant == 0) r.volume.set_levels(kApp, std::nullopt);
    if (variant == 1) r.volume.set_levels(kApp, AppLevels{{{"a", 0.0f}}, 0.0f});
    if (variant == 2) r.volume.fail_with(ErrorCode::AppVolumeUnavailable);
    std::optional<ErrorCode> code;
    for (Instant t = 1_s; t <= 1_s + 100_ms; t += 10_ms) {
      if (auto c = r.at(t, true).code) code = c;
    }
    EXPECT_TRUE(r.calls(Call::Kind::ApplyDetached).empty()) << variant;
    EXPECT_TRUE(r.journal.saves().empty()) << variant;
    EXPECT_EQ(code.has_value(), variant == 2) << variant;
  }
}

TEST(AppVolume, ChangeByTheUserIsNeverOverwritten) {
  Rig r;
  r.state.load_journal(r.journal);
  Instant t = 1_s;
  for (; t <= 1_s + 50_ms; t += 10_ms) r.at(t, true);
  ASSERT_TRUE(r.state.managed());
  r.volume.set_detached_answer(detached_outcome::kUserChanged);
  r.at(t, true);
  EXPECT_FALSE(r.state.managed()) << "no longer managed";
  EXPECT_TRUE(r.state.cooling());
  EXPECT_TRUE(r.journal.stored().empty()) << "its entry is gone";
  const std::size_t plans = r.calls(Call::Kind::ApplyDetached).size();
  // The translation goes on and then stops: nothing is applied or restored over the user's level.
  for (t += 10_ms; t < 3_s; t += 10_ms) r.at(t, t < 2_s);
  EXPECT_EQ(r.calls(Call::Kind::ApplyDetached).size(), plans);
  EXPECT_TRUE(r.calls(Call::Kind::Restore).empty());
}

TEST(AppVolume, LeftoverEntriesAreDoneOnceRestoredOrLeftAlone) {
  const VolumeJournal earlier{{"x.exe", kPrior}, {"y.exe", kPrior}};
  struct Case {
    const char* name;
    std::optional<RestoreOutcome> answer;  // none: the volume thread fails
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{"restored", RestoreOutcome::Restored, false},
                                         {"left alone", RestoreOutcome::LeftAlone, false},
                                         {"no session now", RestoreOutcome::NoSession, true},
                                         {"volume thread gone", std::nullopt, true}}) {
    Rig r;
    r.journal.store(earlier);
    if (c.answer) {
      r.volume.set_restore_answer(*c.answer);
    } else {
      r.volume.fail_with(ErrorCode::AppVolumeUnavailable);
    }
    const auto first = r.state.restore_leftovers(r.services());
    EXPECT_EQ(first.has_value(), !c.answer) << c.name;
    EXPECT_EQ(r.calls(Call::Kind::Restore).size(), 2u) << c.name;
    EXPECT_EQ(r.state.journal().size(), c.kept ? 2u : 0u) << c.name;
    EXPECT_EQ(r.state.settled(), !c.kept) << c.name;
    if (!c.kept) {
      EXPECT_TRUE(r.journal.stored().empty()) << c.name << ": saved without them";
    }

    // A later refresh (or the next start) tries only what is left.
    const auto again = r.state.restore_leftovers(r.services());
    EXPECT_EQ(again, std::nullopt) << c.name << ": the same failure is not reported twice";
    EXPECT_EQ(r.calls(Call::Kind::Restore).size(), c.kept ? 4u : 2u) << c.name;
  }
}

TEST(AppVolume, UnreadableJournalIsRetriedAndTheLoadedOneDoesNotReplaceNewerEntries) {
  Rig r;
  r.journal.fail_load(ErrorCode::VolumeJournalUnavailable);
  EXPECT_EQ(r.state.restore_leftovers(r.services()), ErrorCode::VolumeJournalUnavailable);
  EXPECT_TRUE(r.state.journal_pending());
  EXPECT_FALSE(r.state.settled());
  // While the journal is unread, nothing is lowered.
  for (Instant t = 1_s; t <= 1_s + 100_ms; t += 10_ms) r.at(t, true);
  EXPECT_TRUE(r.calls(Call::Kind::ApplyDetached).empty());

  r.journal.fail_load(std::nullopt);
  r.journal.store({{kApp, AppLevels{{}, 0.3f}}, {"other.exe", kPrior}});
  r.volume.set_restore_answer(RestoreOutcome::NoSession);
  EXPECT_EQ(r.state.restore_leftovers(r.services()), std::nullopt);
  EXPECT_FALSE(r.state.journal_pending());
  for (Instant t = 1_s + 110_ms; t < 3_s; t += 10_ms) r.at(t, false);  // the cooling ends
  // The dip of the listened application uses the journaled prior levels, not the current ones.
  for (Instant t = 3_s; t <= 3_s + 30_ms; t += 10_ms) r.at(t, true);
  EXPECT_TRUE(r.calls(Call::Kind::Read).empty());
  EXPECT_NEAR(r.last_plan_gain(), 0.3f * r.state.duck().gain(), 1e-5f);
}

// The engine at start and at its device refreshes: a leftover that was given back is not given
// back again (which would overwrite what the user set since), and it no longer forces a device
// refresh every second; one the audio layer cannot restore now is retried each second.
TEST(AppVolume, EngineRestoresALeftoverOnceAtStart) {
  for (const RestoreOutcome answer : {RestoreOutcome::Restored, RestoreOutcome::LeftAlone,
                                      RestoreOutcome::NoSession}) {
    testing::FakeEngineServices s;
    auto clock = std::make_shared<testing::FakeClock>();
    s.clock = clock;
    s.volume_journal->store({{"old.exe", kPrior}});
    s.app_volume->set_restore_answer(answer);
    Engine engine(s.config(), default_engine_timings());
    for (Instant t = 10_ms; t <= 3_s + 5_ms; t += 10_ms) {
      clock->set(t);
      engine.tick();
    }
    std::size_t restores = 0;
    for (const Call& c : s.app_volume->calls()) restores += c.kind == Call::Kind::Restore;
    if (answer == RestoreOutcome::NoSession) {
      EXPECT_EQ(restores, 2u + 3u) << "start, first refresh, then once a second";
      EXPECT_EQ(s.volume_journal->stored().size(), 1u);
    } else {
      EXPECT_EQ(restores, 1u) << static_cast<int>(answer);
      EXPECT_TRUE(s.volume_journal->stored().empty());
      EXPECT_EQ(s.volume_journal->saves().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace quorel::core
