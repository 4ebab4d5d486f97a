/*
 * Holds the current day and month with a short history of earlier ones, and moves between dates in
 * either direction. Rolling to a date files the current totals in the history and resumes that
 * date's entry if there is one. Merging rolls to the other side's date first, then adds totals and
 * histories. Both go through push_day and push_month, which keep one entry per day or month.
 */
#include "quorel/core/metrics/usage_periods.hpp"

#include <algorithm>

#include "quorel/core/audio/saturating.hpp"

namespace quorel::core {

namespace {

bool same_month(const LocalDate& a, const LocalDate& b) {
  return a.year == b.year && a.month == b.month;
}

bool is_zero(const UsageTotals& t) { return t == UsageTotals{}; }

// Takes the entry `matches` finds out of `history`, if any.
template <class Entry, class Match>
std::optional<Entry> take_entry(std::vector<Entry>& history, Match matches) {
  const auto it = std::find_if(history.begin(), history.end(), matches);
  if (it == history.end()) return std::nullopt;
  Entry e = std::move(*it);
  history.erase(it);
  return e;
}

template <class Entry>
void keep_newest(std::vector<Entry>& history, std::size_t keep) {
  if (history.size() > keep) {
    // Cuts from the front, so the entries that stay are those pushed last, whatever their dates.
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(keep));
  }
}

}  // namespace

void add_totals(UsageTotals& into, const UsageTotals& more) {
  into.input_tokens = sat_add(into.input_tokens, more.input_tokens);
  into.output_tokens = sat_add(into.output_tokens, more.output_tokens);
  into.cost_usd_micros = sat_add(into.cost_usd_micros, more.cost_usd_micros);
  into.sent_audio += more.sent_audio;
}

bool UsagePeriods::roll_to(LocalDate next) {
  if (next == date) return false;
  // Copied before the current fields are overwritten below.
  UsageDay old_day{date, today, peak_input_per_minute, day_alert_told};
  // The entry is taken out before the old day is pushed. Otherwise trimming a full history could
  // drop the very day being resumed, and the resumed day would also be counted twice in a later
  // merge.
  if (auto stored = take_entry(recent_days, [&](const UsageDay& d) { return d.date == next; })) {
    today = stored->totals;
    peak_input_per_minute = stored->peak_input_per_minute;
    day_alert_told = stored->alert_told;
  } else {
    today = {};
    peak_input_per_minute = 0;
    day_alert_told = false;
  }
  // Compared below with the old date, which is why date is assigned last.
  push_day(std::move(old_day));

  if (!same_month(next, date)) {
    UsageMonth old_month{date, month, month_alert_told};
    if (auto stored = take_entry(recent_months,
                                 [&](const UsageMonth& m) { return same_month(m.date, next); })) {
      month = stored->totals;
      month_alert_told = stored->alert_told;
    } else {
      month = {};
      month_alert_told = false;
    }
    push_month(std::move(old_month));
  }
  date = next;
  return true;
}

void UsagePeriods::push_day(UsageDay day) {
  if (auto same = take_entry(recent_days, [&](const UsageDay& d) { return d.date == day.date; })) {
    // Entries for the same day are joined: totals add up, the higher peak wins, and an alert told
    // on either side stays told.
    add_totals(day.totals, same->totals);
    day.peak_input_per_minute = std::max(day.peak_input_per_minute, same->peak_input_per_minute);
    day.alert_told = day.alert_told || same->alert_told;
  }
  // A day without usage takes no place in the history, unless its alert was told; losing that flag
  // would allow a second alert.
  if (!is_zero(day.totals) || day.alert_told) recent_days.push_back(std::move(day));
  keep_newest(recent_days, kRecentDaysKept);
}

void UsagePeriods::push_month(UsageMonth m) {
  // The stored date can be any day of the month, so only year and month are compared.
  if (auto same = take_entry(recent_months,
                             [&](const UsageMonth& o) { return same_month(o.date, m.date); })) {
    add_totals(m.totals, same->totals);
    m.alert_told = m.alert_told || same->alert_told;
  }
  if (!is_zero(m.totals) || m.alert_told) recent_months.push_back(std::move(m));
  keep_newest(recent_months, kRecentMonthsKept);
}

void UsagePeriods::merge(const UsagePeriods& other) {
  // After this both sides stand on the same date, so today and month can simply be added. If this
  // side was on another day, its totals are now in the history.
  roll_to(other.date);
  add_totals(today, other.today);
  add_totals(month, other.month);
  peak_input_per_minute = std::max(peak_input_per_minute, other.peak_input_per_minute);
  day_alert_told = day_alert_told || other.day_alert_told;
  month_alert_told = month_alert_told || other.month_alert_told;
  for (const UsageDay& d : other.recent_days) push_day(d);
  for (const UsageMonth& m : other.recent_months) push_month(m);
}

}  // namespace quorel::core
