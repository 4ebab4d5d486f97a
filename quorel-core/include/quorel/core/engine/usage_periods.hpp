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

  friend bool operator==(const UsagePeriods&, const UsagePeriods&) = default;
};

}  // namespace quorel::core
