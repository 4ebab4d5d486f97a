#pragma once
// Saturating time: durations and instants as (whole seconds u64, nanoseconds u32).
// An instant is the time since the start of a clock; an absent optional instant means "never".

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

#include "quorel/base/int128.hpp"

namespace quorel::base {

class Duration {
 public:
  static constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

  constexpr Duration() = default;
  // Nanoseconds beyond one second carry into the seconds, saturating at the largest duration.
  constexpr Duration(std::uint64_t secs, std::uint32_t nanos) {
    const std::uint64_t carry = nanos / kNanosPerSec;
    if (secs > kMaxSecs - carry) {
      *this = max();
      return;
    }
    secs_ = secs + carry;
    nanos_ = nanos % kNanosPerSec;
  }

  static constexpr Duration zero() { return {}; }
  static constexpr Duration max() { return raw(kMaxSecs, kNanosPerSec - 1); }
  static constexpr Duration from_secs(std::uint64_t s) { return {s, 0}; }
  static constexpr Duration from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
  }
  static constexpr Duration from_micros(std::uint64_t us) {
    return {us / 1'000'000, static_cast<std::uint32_t>(us % 1'000'000) * 1000u};
  }
  static constexpr Duration from_nanos(std::uint64_t ns) {
    return {ns / kNanosPerSec, static_cast<std::uint32_t>(ns % kNanosPerSec)};
  }

  constexpr std::uint64_t secs() const { return secs_; }
  constexpr std::uint32_t subsec_nanos() const { return nanos_; }
  constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }

  // Whole units, saturating at the largest u64.
  constexpr std::uint64_t as_millis() const { return whole(1000, 1'000'000); }
  constexpr std::uint64_t as_micros() const { return whole(1'000'000, 1000); }
  constexpr std::uint64_t as_nanos() const { return whole(kNanosPerSec, 1); }
  constexpr double as_secs_f64() const { return static_cast<double>(secs_) + nanos_ / 1e9; }

  // The sum, or nothing when it does not fit.
  constexpr std::optional<Duration> checked_add(Duration o) const {
    if (secs_ > kMaxSecs - o.secs_) return std::nullopt;
    std::uint64_t s = secs_ + o.secs_;
    std::uint32_t n = nanos_ + o.nanos_;
    if (n >= kNanosPerSec) {
      if (s == kMaxSecs) return std::nullopt;
      ++s;
      n -= kNanosPerSec;
    }
    return raw(s, n);
  }
  constexpr Duration saturating_add(Duration o) const { return checked_add(o).value_or(max()); }
  // A negative difference counts as zero.
  constexpr Duration saturating_sub(Duration o) const {
    if (*this <= o) return zero();
    std::uint64_t s = secs_ - o.secs_;
    std::uint32_t n;
    if (nanos_ >= o.nanos_) {
      n = nanos_ - o.nanos_;
    } else {
      --s;
      n = nanos_ + kNanosPerSec - o.nanos_;
    }
    return raw(s, n);
  }
  constexpr Duration saturating_mul(std::uint64_t k) const {
    const u128 nanos = static_cast<u128>(secs_) * kNanosPerSec + nanos_;
    const u128 limit = static_cast<u128>(kMaxSecs) * kNanosPerSec + (kNanosPerSec - 1);
    if (k != 0 && nanos > limit / k) return max();
    const u128 total = nanos * k;
    return raw(static_cast<std::uint64_t>(total / kNanosPerSec),
               static_cast<std::uint32_t>(total % kNanosPerSec));
  }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  friend constexpr bool operator==(const Duration&, const Duration&) = default;

  constexpr Duration operator+(Duration o) const { return saturating_add(o); }
  constexpr Duration operator-(Duration o) const { return saturating_sub(o); }
  constexpr Duration& operator+=(Duration o) { return *this = saturating_add(o); }
  constexpr Duration& operator-=(Duration o) { return *this = saturating_sub(o); }

 private:
  static constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::uint64_t>::max();

  static constexpr Duration raw(std::uint64_t s, std::uint32_t n) {
    Duration d;
    d.secs_ = s;
    d.nanos_ = n;
    return d;
  }

  constexpr std::uint64_t whole(std::uint64_t per_sec, std::uint32_t nanos_per_unit) const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (secs_ > kMax / per_sec) return kMax;
    const std::uint64_t base = secs_ * per_sec;
    const std::uint64_t frac = nanos_ / nanos_per_unit;
    return base > kMax - frac ? kMax : base + frac;
  }

  std::uint64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

// An instant is the duration since the start of its clock.
using Instant = Duration;
// An optional instant; absent means never (or not yet).
using OptInstant = std::optional<Instant>;

// `at + d`, or never when it does not fit.
constexpr OptInstant checked_add(Instant at, Duration d) { return at.checked_add(d); }
constexpr OptInstant checked_add(OptInstant at, Duration d) {
  return at ? at->checked_add(d) : std::nullopt;
}
// Time from `earlier` to `later`; zero when `later` is before `earlier`.
constexpr Duration since(Instant later, Instant earlier) { return later.saturating_sub(earlier); }
// True when the optional deadline has come (never does not).
constexpr bool reached(OptInstant deadline, Instant now) { return deadline && now >= *deadline; }

namespace literals {
constexpr Duration operator""_s(unsigned long long v) { return Duration::from_secs(v); }
constexpr Duration operator""_ms(unsigned long long v) { return Duration::from_millis(v); }
constexpr Duration operator""_us(unsigned long long v) { return Duration::from_micros(v); }
constexpr Duration operator""_ns(unsigned long long v) { return Duration::from_nanos(v); }
}  // namespace literals

}  // namespace quorel::base
