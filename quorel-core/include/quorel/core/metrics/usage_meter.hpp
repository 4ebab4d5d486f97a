#pragma once
// What the translation used: tokens and sent audio of both directions turned into increments,
// priced while the paid key is in use, and added to the session, today and this month, with the
// busiest minute of input tokens today. Money is in micro-dollars; the part of a micro-dollar not
// yet charged is carried in millionths. Every addition saturates. Engine thread only.

#include <cstdint>
#include <deque>
#include <optional>

#include "quorel/base/int128.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/engine/types.hpp"
#include "quorel/core/metrics/usage_periods.hpp"

namespace quorel::core {

// The directions' running totals, summed.
struct RunningUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  base::Duration sent_audio;

  friend bool operator==(const RunningUsage&, const RunningUsage&) = default;
};
RunningUsage operator+(const RunningUsage& a, const RunningUsage& b);

// Input tokens of the last 60 s.
class MinuteWindow {
 public:
  static constexpr base::Duration kWindow = base::Duration::from_secs(60);

  // Forgets what is 60 s old or older, adds `tokens` at `now` (nothing for 0), returns the sum.
  std::uint64_t add(base::Instant now, std::uint64_t tokens);
  void clear() {
    entries_.clear();
    sum_ = 0;
  }
  std::uint64_t sum() const { return sum_; }

 private:
  struct Entry {
    base::Instant at;
    std::uint64_t tokens;
  };
  std::deque<Entry> entries_;
  std::uint64_t sum_ = 0;
};

// A spending cap's alert that is due.
struct CapAlert {
  std::uint64_t spent_usd_micros = 0;
  std::uint64_t cap_usd_micros = 0;
  SpendingPeriod period = SpendingPeriod::Day;

  friend bool operator==(const CapAlert&, const CapAlert&) = default;
};

struct SpendingCaps {
  std::optional<std::uint64_t> daily;
  std::optional<std::uint64_t> monthly;
};

class UsageMeter {
 public:
  static constexpr std::uint64_t kMillionths = 1'000'000;  // token prices are per million

  UsageMeter(PriceTable prices, UsagePeriods periods);

  // Turns the running totals into increments and adds them; `paid`: they are charged.
  void take_totals(base::Instant now, const RunningUsage& totals, bool paid);
  // Moves to a new local date; the minute window empties and the periods count as changed when
  // anything moved.
  bool roll_to(LocalDate date);
  // The stored usage, read after start, with everything counted so far merged into it.
  void adopt_stored(UsagePeriods stored);
  // The alerts that are due (each period once, a cap of 0 being no cap), marking them told.
  // Call only while the paid key is in use.
  std::vector<CapAlert> spending_check(const SpendingCaps& caps);
  // A new cap: a told alert stays told only while the new cap is set and still reached.
  void rearm(SpendingPeriod period, std::optional<std::uint64_t> cap);
  // A new translation: the session counts from zero.
  void start_session() { session_ = {}; }

  const PriceTable& prices() const { return prices_; }
  const UsagePeriods& periods() const { return periods_; }
  // Direct changes, for tests that start from given figures.
  UsagePeriods& edit_periods() { return periods_; }
  const UsageTotals& session() const { return session_; }
  base::u128 cost_remainder() const { return remainder_; }
  const RunningUsage& last_seen() const { return last_seen_; }
  std::uint64_t minute_sum() const { return window_.sum(); }
  // The periods changed since the last successful save.
  bool dirty() const { return dirty_; }
  void set_dirty(bool d) { dirty_ = d; }

 private:
  PriceTable prices_;
  base::u128 remainder_ = 0;
  UsagePeriods periods_;
  MinuteWindow window_;
  UsageTotals session_;
  RunningUsage last_seen_;
  bool dirty_ = false;
};

// A cap of 0 counts as no cap.
constexpr bool cap_reached(std::optional<std::uint64_t> cap, std::uint64_t spent) {
  return cap && *cap > 0 && spent >= *cap;
}

}  // namespace quorel::core
