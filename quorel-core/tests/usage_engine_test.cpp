// Usage through the running engine: a session's usage reports counted and announced, the caps
// with the paid key only, and an unreadable usage file never overwritten.

#include <gtest/gtest.h>

#include "engine_rig.hpp"

namespace quorel::core {
namespace {

using namespace engine_test;

// Listening with translation on and the inbound session ready.
struct Listening : Rig {
  explicit Listening(KeySlot key = KeySlot::Free, Settings s = with_languages())
      : Rig(with_key(std::move(s), key)) {
    if (key == KeySlot::Paid) services.credentials->put(KeySlot::Paid, "paid-key");
  }
  static Settings with_key(Settings s, KeySlot key) {
    s = listening(std::move(s));
    s.active_key = key;
    return s;
  }
  void go() {
    start();
    run(EngineCommand::SetTranslationEnabled{true});
    live->last().ready();
    tick();
    events();
  }
  FakeLiveSession& session() { return live->last(); }
  template <class K>
  std::vector<K> all(const std::vector<EngineEvent>& events) {
    std::vector<K> out;
    for (const auto& e : events) {
      if (const K* k = e.get_if<K>()) out.push_back(*k);
    }
    return out;
  }
};

TEST(UsageEngine, ReportsAreCountedPricedAndAnnouncedAtMostOnceASecond) {
  Listening r(KeySlot::Paid);
  r.go();  // switching on announced the usage
  r.session().usage(1000, 100);
  r.ticks(98);
  EXPECT_TRUE(r.all<EngineEvent::UsageChanged>(r.events()).empty());
  r.ticks(2);
  auto changed = r.all<EngineEvent::UsageChanged>(r.events());
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].usage.session.input_tokens, 1000u);
  EXPECT_EQ(changed[0].usage.today.cost_usd_micros, 5'600u);
  EXPECT_EQ(r.shared.clone().usage.month.output_tokens, 100u);

  // More within the second waits for the next announcement.
  r.session().usage(2000, 100);
  r.ticks(50);
  EXPECT_TRUE(r.all<EngineEvent::UsageChanged>(r.events()).empty());
  r.ticks(60);
  changed = r.all<EngineEvent::UsageChanged>(r.events());
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].usage.today.input_tokens, 2000u);
  EXPECT_EQ(changed[0].usage.today.cost_usd_micros, 9'100u);
  // Listening sends audio all the time: its time is counted and announced once a second.
  r.ticks(300);
  changed = r.all<EngineEvent::UsageChanged>(r.events());
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_GT(changed[2].usage.session.sent_audio, changed[0].usage.session.sent_audio);
}

TEST(UsageEngine, CapsAlertOnlyWithThePaidKey) {
  for (const KeySlot key : {KeySlot::Free, KeySlot::Paid}) {
    Listening r(key);
    r.go();
    r.run(EngineCommand::SetDailyCap{5'000});
    r.session().usage(1000, 100);  // 5,600 micro-dollars with the paid key
    r.ticks(100);
    auto alerts = r.all<EngineEvent::SpendingAlert>(r.events());
    if (key == KeySlot::Free) {
      EXPECT_TRUE(alerts.empty()) << "the free key costs nothing";
      EXPECT_EQ(r.shared.clone().usage.today.cost_usd_micros, 0u);
      continue;
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].period, SpendingPeriod::Day);
    EXPECT_EQ(alerts[0].spent_usd_micros, 5'600u);
    EXPECT_EQ(alerts[0].cap_usd_micros, 5'000u);
    // The told alert is saved at once.
    const auto saves = r.services.usage_store->saves();
    ASSERT_FALSE(saves.empty());
    EXPECT_TRUE(saves.back().day_alert_told);
    // Raised above the spending, the alert is armed again; a cap of 0 is no cap.
    r.run(EngineCommand::SetDailyCap{6'000});
    r.session().usage(1200, 100);
    r.ticks(110);
    alerts = r.all<EngineEvent::SpendingAlert>(r.events());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].spent_usd_micros, 6'300u);
    r.run(EngineCommand::SetMonthlyCap{0});
    r.session().usage(50'000, 100);
    r.ticks(110);
    EXPECT_TRUE(r.all<EngineEvent::SpendingAlert>(r.events()).empty());
  }
}

TEST(UsageEngine, AnUnreadableUsageFileIsNeverOverwrittenUntilItIsRead) {
  Listening r;
  r.services.usage_store->fail_load(ErrorCode::UsageUnavailable);
  r.go();
  r.session().usage(1000, 100);
  r.ticks(3100);  // 31 s: past a save's pace, and several load attempts
  EXPECT_EQ(r.shared.clone().usage.today.input_tokens, 1000u) << "counted in memory";
  EXPECT_TRUE(r.services.usage_store->saves().empty());
  r.run(EngineCommand::SetTranslationEnabled{false});  // a flush is asked
  EXPECT_TRUE(r.services.usage_store->saves().empty());

  // Readable again: the stored usage comes in, the counts of this run are added, and it is saved.
  UsagePeriods stored;
  stored.date = {2026, 1, 15};
  stored.today.input_tokens = 500;
  stored.month.input_tokens = 7000;
  r.services.usage_store->fail_load(std::nullopt);
  r.services.usage_store->store(stored);
  r.ticks(500);
  EXPECT_EQ(r.shared.clone().saved_usage, SavedUsage::Read);
  r.ticks(3000);
  ASSERT_EQ(r.services.usage_store->saves().size(), 1u);
  EXPECT_EQ(r.services.usage_store->saves()[0].today.input_tokens, 1500u);
  EXPECT_EQ(r.services.usage_store->saves()[0].month.input_tokens, 8000u);
}

TEST(UsageEngine, MidnightMovesTodayIntoTheHistory) {
  Listening r;
  r.go();
  r.session().usage(1000, 100);
  r.ticks(2);
  r.services.calendar->set({2026, 1, 16});
  r.ticks(110);
  const UsageView view = r.shared.clone().usage;
  EXPECT_EQ(view.today.input_tokens, 0u);
  EXPECT_EQ(view.month.input_tokens, 1000u);
  EXPECT_EQ(view.session.input_tokens, 1000u);
  r.run(EngineCommand::SetTranslationEnabled{false});
  const auto saves = r.services.usage_store->saves();
  ASSERT_FALSE(saves.empty());
  const UsagePeriods& saved = saves.back();
  ASSERT_EQ(saved.recent_days.size(), 1u);
  EXPECT_EQ(saved.recent_days[0].date, (LocalDate{2026, 1, 15}));
  EXPECT_EQ(saved.recent_days[0].totals.input_tokens, 1000u);
}

}  // namespace
}  // namespace quorel::core
