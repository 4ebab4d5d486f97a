#pragma once
// The saved part of the usage counts and the price table handed in at start: data only. Money is
// in micro-dollars, counts are integers, and every addition saturates.

#include <cstdint>
#include <string>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/settings.hpp"

namespace quorel::core {

struct PriceTable {
  std::string retrieved;                           // the date of the prices, YYYY-MM-DD
  std::uint64_t input_price = 0;                   // micro-dollars per million input tokens
  std::uint64_t output_price = 0;                  // micro-dollars per million output tokens
  std::uint64_t free_input_tokens_per_minute = 0;  // shown to the user only

  friend bool operator==(const PriceTable&, const PriceTable&) = default;
};

struct UsageTotals {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cost_usd_micros = 0;
  base::Duration sent_audio;

  friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};

struct UsageDay {
  LocalDate date;
  UsageTotals totals;
  std::uint64_t peak_input_per_minute = 0;
  bool alert_told = false;

  friend bool operator==(const UsageDay&, const UsageDay&) = default;
};

// A month is matched by year and month; the day of `date` is only carried (the usage file keeps a
// full date for every entry).
struct UsageMonth {
  LocalDate date;
  UsageTotals totals;
  bool alert_told = false;

  friend bool operator==(const UsageMonth&, const UsageMonth&) = default;
};

inline constexpr std::size_t kRecentDaysKept = 7;
inline constexpr std::size_t kRecentMonthsKept = 4;

struct UsagePeriods {
  std::vector<UsageDay> recent_days;      // oldest first, at most kRecentDaysKept
  std::vector<UsageMonth> recent_months;  // oldest first, at most kRecentMonthsKept
  UsageTotals today;
  UsageTotals month;
  LocalDate date;  // the day of `today`
  std::uint64_t peak_input_per_minute = 0;
  bool day_alert_told = false;
  bool month_alert_told = false;

  // Moves the periods to a new local date: the old day (and, in a new month, the old month) goes
  // to the history and a stored entry of the new date comes back. Whether anything changed.
  bool roll_to(LocalDate date);
  // Adds a second set of periods into this one (the saved usage read after start).
  void merge(const UsagePeriods& other);
  // A finished period into the history: merged with an entry of the same date, kept only with a
  // non-zero total or a told alert, and only the newest kept.
  void push_day(UsageDay day);
  void push_month(UsageMonth month);

  friend bool operator==(const UsagePeriods&, const UsagePeriods&) = default;
};

// Adds every total (saturating).
void add_totals(UsageTotals& into, const UsageTotals& more);

}  // namespace quorel::core
