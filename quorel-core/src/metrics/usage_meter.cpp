/*
 * Turns running token and audio totals into increments, prices them and adds them to the session,
 * the day and the month. A sliding window of input tokens feeds the day's peak. Spending alerts
 * are given once per period, with the told flags stored next to the totals they belong to. Changes
 * to the periods set dirty_.
 */
#include "quorel/core/metrics/usage_meter.hpp"

#include <limits>
#include <utility>

#include "quorel/core/audio/saturating.hpp"

namespace quorel::core {

namespace {

using base::u128;
constexpr u128 kU128Max = std::numeric_limits<u128>::max();

// Compares before adding, since unsigned overflow would wrap to a small sum.
u128 sat_add128(u128 a, u128 b) { return a > kU128Max - b ? kU128Max : a + b; }

}  // namespace

RunningUsage operator+(const RunningUsage& a, const RunningUsage& b) {
  return {sat_add(a.input_tokens, b.input_tokens), sat_add(a.output_tokens, b.output_tokens),
          a.sent_audio + b.sent_audio};
}

std::uint64_t MinuteWindow::add(base::Instant now, std::uint64_t tokens) {
  // Entries are in order of arrival, so expired ones are at the front. This also runs for zero
  // tokens, which keeps the returned sum current.
  while (!entries_.empty() && since(now, entries_.front().at) >= kWindow) {
    sum_ = sat_sub(sum_, entries_.front().tokens);
    entries_.pop_front();
  }
  if (tokens == 0) return sum_;
  entries_.push_back({now, tokens});
  sum_ = sat_add(sum_, tokens);
  return sum_;
}

UsageMeter::UsageMeter(PriceTable prices, UsagePeriods periods)
    : prices_(std::move(prices)), periods_(std::move(periods)) {}

void UsageMeter::take_totals(base::Instant now, const RunningUsage& totals, bool paid) {
  // The baseline moves even when nothing is added below. Totals that restarted lower thus count
  // from their new value on the next call.
  const RunningUsage old = std::exchange(last_seen_, totals);
  // Sent audio that went down means a direction's totals started again: no audio increment.
  const base::Duration audio =
      totals.sent_audio >= old.sent_audio ? totals.sent_audio - old.sent_audio : base::Duration{};
  const std::uint64_t input = sat_sub(totals.input_tokens, old.input_tokens);
  const std::uint64_t output = sat_sub(totals.output_tokens, old.output_tokens);
  if (input == 0 && output == 0 && audio.is_zero()) return;

  UsageTotals inc{input, output, 0, audio};
  if (paid) {
    const u128 x = sat_add128(sat_add128(static_cast<u128>(input) * prices_.input_price,
                                         static_cast<u128>(output) * prices_.output_price),
                              remainder_);
    // Only whole units are charged and the rest is carried over, so many small increments lose
    // nothing to rounding. Two charges worth 0.6 each add 0 and then 1, with 0.2 left.
    const u128 whole = x / kMillionths;
    inc.cost_usd_micros = whole > std::numeric_limits<std::uint64_t>::max()
                              ? std::numeric_limits<std::uint64_t>::max()
                              : static_cast<std::uint64_t>(whole);
    remainder_ = x % kMillionths;
  }
  add_totals(session_, inc);
  add_totals(periods_.today, inc);
  add_totals(periods_.month, inc);
  periods_.peak_input_per_minute =
      std::max(periods_.peak_input_per_minute, window_.add(now, input));
  dirty_ = true;
}

bool UsageMeter::roll_to(LocalDate date) {
  if (!periods_.roll_to(date)) return false;
  // The window feeds the day's peak, so tokens from the old date must not count towards the new
  // one.
  window_.clear();
  dirty_ = true;
  return true;
}

void UsageMeter::adopt_stored(UsagePeriods stored) {
  // The stored periods are the base and the live ones are merged in, because merge() moves its
  // target to the other's date. Usage counted before the stored data arrived is kept.
  stored.merge(periods_);
  periods_ = std::move(stored);
  dirty_ = true;
}

std::vector<CapAlert> UsageMeter::spending_check(const SpendingCaps& caps) {
  std::vector<CapAlert> due;
  // The told flag limits this to one alert per day. Reading the cap's value relies on cap_reached
  // being false when there is no cap.
  if (!periods_.day_alert_told && cap_reached(caps.daily, periods_.today.cost_usd_micros)) {
    due.push_back({periods_.today.cost_usd_micros, *caps.daily, SpendingPeriod::Day});
    periods_.day_alert_told = true;
  }
  if (!periods_.month_alert_told && cap_reached(caps.monthly, periods_.month.cost_usd_micros)) {
    due.push_back({periods_.month.cost_usd_micros, *caps.monthly, SpendingPeriod::Month});
    periods_.month_alert_told = true;
  }
  if (!due.empty()) dirty_ = true;
  return due;
}

void UsageMeter::rearm(SpendingPeriod period, std::optional<std::uint64_t> cap) {
  const bool day = period == SpendingPeriod::Day;
  bool& told = day ? periods_.day_alert_told : periods_.month_alert_told;
  const std::uint64_t spent = day ? periods_.today.cost_usd_micros : periods_.month.cost_usd_micros;
  // The flag can only be cleared here, never set. With 6 spent, raising the cap from 5 to 10
  // clears it, so reaching 10 alerts again; lowering it to 4 leaves it set.
  const bool keep = told && cap_reached(cap, spent);
  if (keep == told) return;
  told = keep;
  dirty_ = true;
}

}  // namespace quorel::core
