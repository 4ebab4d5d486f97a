// The usage meter and the usage periods: cost with its remainder, the minute window, day and
// month roll-over, the spending alerts and their re-arming, and a late load merged.

#include <gtest/gtest.h>

#include <vector>

#include "quorel/core/metrics/usage_meter.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

// Prices are micro-dollars per million tokens: 3.5 for one input token and 21 for one output
// token, which the expected costs below are worked from.
const PriceTable kPrices{"2026-12-15", 3'500'000, 21'000'000, 20'000};

UsagePeriods on(LocalDate d) {
  UsagePeriods p;
  p.date = d;
  return p;
}

// Positional initialisation: input, output, cost, then sent audio, so reordering the fields of
// UsageTotals would shift these values.
UsageTotals tokens(std::uint64_t in, std::uint64_t out = 0, std::uint64_t cost = 0) {
  return {in, out, cost, {}};
}

// take_totals is given running totals, not increments: it adds only the growth since the previous
// call, so 1001 after 1000 counts one token.
TEST(UsageMeter, CostInMicroDollarsWithTheRemainderCarried) {
  UsageMeter m(kPrices, on({2026, 3, 4}));
  m.take_totals(1_s, {1000, 100, 1_s}, true);
  EXPECT_EQ(m.periods().today.cost_usd_micros, 5'600u) << "3,500 + 2,100";
  EXPECT_EQ(m.cost_remainder(), 0u);
  // One more input token costs 3.5 micro-dollars; 3 are booked and the half stays behind as
  // 500,000 millionths.
  m.take_totals(2_s, {1001, 100, 1_s}, true);
  EXPECT_EQ(m.periods().today.cost_usd_micros, 5'603u);
  EXPECT_EQ(m.cost_remainder(), 500'000u);
  // The next 3,500,000 millionths join the 500,000 carried and make exactly 4 micro-dollars.
  // Without the carry, the total would stop at 5,606.
  m.take_totals(3_s, {1002, 100, 1_s}, true);
  EXPECT_EQ(m.periods().today.cost_usd_micros, 5'607u);
  EXPECT_EQ(m.cost_remainder(), 0u);
  EXPECT_EQ(m.session().cost_usd_micros, 5'607u);
  EXPECT_EQ(m.periods().month.input_tokens, 1002u);
}

TEST(UsageMeter, FreeKeyCountsEverythingButMoney) {
  UsageMeter m(kPrices, on({2026, 3, 4}));
  m.take_totals(1_s, {1000, 100, 2_s}, false);
  const UsageTotals& today = m.periods().today;
  EXPECT_EQ(today, (UsageTotals{1000, 100, 0, 2_s}));
  EXPECT_EQ(m.periods().peak_input_per_minute, 1000u);
  EXPECT_TRUE(m.dirty());
}

TEST(UsageMeter, RestartedDirectionTotalsAddNoAudioAndNothingNewStops) {
  UsageMeter m(kPrices, on({2026, 3, 4}));
  m.take_totals(1_s, {10, 0, 5_s}, false);
  m.set_dirty(false);
  // The mark was cleared by hand above, so it can only be set again by this call.
  m.take_totals(2_s, {10, 0, 5_s}, false);
  EXPECT_FALSE(m.dirty()) << "nothing grew";
  // A direction started again: the audio total fell; only token growth counts.
  m.take_totals(3_s, {10, 0, 1_s}, false);
  EXPECT_FALSE(m.dirty());
  // The fallen total of 1 s became the new baseline, so 2 s adds one second to the 5 s already
  // counted; tokens grow by 5.
  m.take_totals(4_s, {15, 0, 2_s}, false);
  EXPECT_EQ(m.periods().today, (UsageTotals{15, 0, 0, 6_s}));
}

TEST(UsageMeter, BusiestMinuteOfInputTokens) {
  UsageMeter m(kPrices, on({2026, 3, 4}));
  const base::Instant ten = 36'000_s;
  m.take_totals(ten, {12'000, 0, {}}, false);
  m.take_totals(ten + 59_s, {21'000, 0, {}}, false);
  EXPECT_EQ(m.periods().peak_input_per_minute, 21'000u);
  m.take_totals(ten + 61_s, {22'000, 0, {}}, false);
  // 9,000 tokens from the second call plus 1,000 from the third; the 12,000 are 61 s old. The peak
  // keeps the highest sum seen.
  EXPECT_EQ(m.minute_sum(), 10'000u) << "the first entry has left the window";
  EXPECT_EQ(m.periods().peak_input_per_minute, 21'000u);

  MinuteWindow w;
  w.add(0_s, 5);
  // Adding zero tokens just reads the sum at that time, and shows that the window excludes its 60
  // s edge.
  EXPECT_EQ(w.add(60_s, 0), 0u) << "an entry 60 s old is gone";
}

TEST(UsagePeriods, MidnightMovesTodayIntoTheHistory) {
  UsagePeriods p = on({2026, 3, 4});
  p.today = tokens(100);
  p.peak_input_per_minute = 40;
  p.day_alert_told = true;
  // Rolling to a date already in the history takes that entry out and continues it as today, so
  // the day is never held twice.
  p.recent_days.push_back({{2026, 3, 5}, tokens(7), 3, false});  // a stored entry of the new day
  EXPECT_TRUE(p.roll_to({2026, 3, 5}));
  EXPECT_FALSE(p.roll_to({2026, 3, 5})) << "the same date changes nothing";
  EXPECT_EQ(p.today, tokens(7));
  EXPECT_EQ(p.peak_input_per_minute, 3u);
  EXPECT_FALSE(p.day_alert_told);
  ASSERT_EQ(p.recent_days.size(), 1u);
  EXPECT_EQ(p.recent_days[0], (UsageDay{{2026, 3, 4}, tokens(100), 40, true}));

  // An all-zero day is not stored; the eighth stored day drops the oldest.
  p.today = {};
  p.roll_to({2026, 3, 6});
  EXPECT_EQ(p.recent_days.size(), 1u);
  // The date is still the day before when today is set, so tokens(7) is stored under the 6th. The
  // 4th and 6th to 13th make nine entries, and the two oldest drop out.
  for (std::uint8_t d = 7; d <= 14; ++d) {
    p.today = tokens(d);
    p.roll_to({2026, 3, d});
  }
  ASSERT_EQ(p.recent_days.size(), kRecentDaysKept);
  EXPECT_EQ(p.recent_days.front().date, (LocalDate{2026, 3, 7}));
  EXPECT_EQ(p.recent_days.back().date, (LocalDate{2026, 3, 13}));
}

TEST(UsagePeriods, NewMonthMovesTheMonthKeepingFour) {
  UsagePeriods p = on({2026, 1, 31});
  p.month = tokens(50);
  p.month_alert_told = true;
  p.roll_to({2026, 2, 1});
  EXPECT_EQ(p.month, UsageTotals{});
  EXPECT_FALSE(p.month_alert_told);
  ASSERT_EQ(p.recent_months.size(), 1u);
  EXPECT_EQ(p.recent_months[0].totals, tokens(50));
  EXPECT_TRUE(p.recent_months[0].alert_told);
  // Back to a stored month (the clock was set back): it returns.
  p.roll_to({2026, 1, 31});
  EXPECT_EQ(p.month, tokens(50));
  // February had no usage, so going back stores nothing for it, and January left the history when
  // it became current again.
  EXPECT_TRUE(p.recent_months.empty());

  // Each total belongs to the month before m: tokens(2) is January's and tokens(7) June's, so the
  // four kept start with March's tokens(4).
  for (std::uint8_t m = 2; m <= 7; ++m) {
    p.month = tokens(m);
    p.roll_to({2026, m, 1});
  }
  ASSERT_EQ(p.recent_months.size(), kRecentMonthsKept);
  // January to June went to the history with these totals; the last four stay.
  EXPECT_EQ(p.recent_months.front().totals, tokens(4));
  EXPECT_EQ(p.recent_months.back().totals, tokens(7));
  EXPECT_EQ(p.month, UsageTotals{});
}

TEST(UsageMeter, SpendingAlertsAndTheirRearming) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> new_cap;
    bool still_told;
  };
  // The told mark survives as long as the new cap is still at or under the spending; a higher cap,
  // none or zero clears it.
  for (const Case& c : std::vector<Case>{{"raised above the spending", 6'000'000, false},
                                         {"lowered under it", 4'000'000, true},
                                         {"the same", 5'000'000, true},
                                         {"removed", std::nullopt, false},
                                         {"zero", 0, false}}) {
    UsageMeter m(kPrices, on({2026, 3, 4}));
    // 5,000,000 micro-dollars of output tokens.
    m.take_totals(1_s, {0, 238'095, {}}, true);
    // At 21 micro-dollars each, 238,095 tokens cost 4,999,995 and one more makes 5,000,016, just
    // past the cap.
    m.take_totals(2_s, {0, 238'096, {}}, true);
    ASSERT_GE(m.periods().today.cost_usd_micros, 5'000'000u);
    const SpendingCaps caps{5'000'000, std::nullopt};
    const auto alerts = m.spending_check(caps);
    ASSERT_EQ(alerts.size(), 1u) << c.name;
    EXPECT_EQ(alerts[0].period, SpendingPeriod::Day);
    EXPECT_EQ(alerts[0].cap_usd_micros, 5'000'000u);
    EXPECT_TRUE(m.spending_check(caps).empty()) << "one alert per day";

    m.rearm(SpendingPeriod::Day, c.new_cap);
    EXPECT_EQ(m.periods().day_alert_told, c.still_told) << c.name;
    const auto again = m.spending_check({c.new_cap, std::nullopt});
    // No case alerts again here: either the mark is still set, or the new cap is absent, zero or
    // not yet reached.
    EXPECT_EQ(again.empty(), c.still_told || !cap_reached(c.new_cap, 5'000'000)) << c.name;
  }
}

TEST(UsageMeter, RaisedCapAlertsAgainOnceReached) {
  UsageMeter m(kPrices, on({2026, 3, 4}));
  m.take_totals(1_s, {0, 250'000, {}}, true);  // 5,250,000
  ASSERT_EQ(m.spending_check({5'000'000, std::nullopt}).size(), 1u);
  // Re-arming compares the new cap with the spending so far, so it has to come while 5,250,000 is
  // still below 6,000,000.
  m.rearm(SpendingPeriod::Day, 6'000'000);
  m.take_totals(2_s, {0, 300'000, {}}, true);  // 6,300,000
  const auto alerts = m.spending_check({6'000'000, std::nullopt});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].spent_usd_micros, 6'300'000u);
}

TEST(UsageMeter, CapOfZeroNeverAlerts) {
  UsageMeter m(kPrices, on({2026, 3, 4}));
  m.take_totals(1_s, {1'000'000, 1'000'000, {}}, true);
  EXPECT_TRUE(m.spending_check({0, 0}).empty());
  // The zero caps left no told mark behind, so a real monthly cap of 1 still alerts.
  const auto monthly = m.spending_check({std::nullopt, 1});
  ASSERT_EQ(monthly.size(), 1u);
  EXPECT_EQ(monthly[0].period, SpendingPeriod::Month);
  EXPECT_TRUE(m.periods().month_alert_told);
}

TEST(UsageMeter, LateLoadIsMergedWithWhatWasCountedSinceStart) {
  // Counted in memory since start, on the 5th.
  UsageMeter m(kPrices, on({2026, 3, 5}));
  m.take_totals(1_s, {100, 10, 1_s}, false);
  // The stored record was last written on the 4th.
  UsagePeriods stored = on({2026, 3, 4});
  stored.today = tokens(1000, 100, 7);
  stored.month = tokens(5000, 500, 70);
  stored.peak_input_per_minute = 900;
  stored.recent_days.push_back({{2026, 3, 3}, tokens(1), 1, false});
  // Cleared so that the last check proves adopt_stored itself asks for a save.
  m.set_dirty(false);
  m.adopt_stored(stored);
  const UsagePeriods& p = m.periods();
  EXPECT_EQ(p.date, (LocalDate{2026, 3, 5}));
  EXPECT_EQ(p.today, (UsageTotals{100, 10, 0, 1_s})) << "the stored day went to the history";
  // Both dates fall in March, so the months are summed; the cost stays at 70 because the new
  // counts came with the free key.
  EXPECT_EQ(p.month, (UsageTotals{5100, 510, 70, 1_s}));
  // The stored peak of 900 belongs to the 4th and moves into the history with it, leaving this
  // run's own 100.
  EXPECT_EQ(p.peak_input_per_minute, 100u);
  ASSERT_EQ(p.recent_days.size(), 2u);
  EXPECT_EQ(p.recent_days[1], (UsageDay{{2026, 3, 4}, tokens(1000, 100, 7), 900, false}));
  EXPECT_TRUE(m.dirty());
}

}  // namespace
}  // namespace quorel::core
