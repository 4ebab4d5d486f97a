#pragma once
// usage.json: the engine's usage periods across restarts. The reader is strict (every record of
// its JSON type, no duplicate keys, no null); a file that is present but unusable is renamed
// aside as usage.json.bad ... usage.json.bad.5 and never overwritten in place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/json.hpp"
#include "quorel/core/metrics/usage_periods.hpp"
#include "quorel/core/services/store.hpp"
#include "quorel/store/data_folder.hpp"

namespace quorel::store {

struct TotalsV1 {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t sent_audio_ns = 0;
  std::uint64_t cost_usd_micros = 0;

  friend bool operator==(const TotalsV1&, const TotalsV1&) = default;
};

struct DayV1 {
  std::string date;
  TotalsV1 totals;
  std::uint64_t peak_input_per_minute = 0;
  bool alert_told = false;

  friend bool operator==(const DayV1&, const DayV1&) = default;
};

struct MonthV1 {
  std::string date;
  TotalsV1 totals;
  bool alert_told = false;

  friend bool operator==(const MonthV1&, const MonthV1&) = default;
};

struct UsageFileV1 {
  std::uint32_t version = 1;
  std::string date;
  TotalsV1 today;
  TotalsV1 month;
  std::uint64_t peak_input_per_minute = 0;
  bool day_alert_told = false;
  bool month_alert_told = false;
  std::vector<DayV1> recent_days;
  std::vector<MonthV1> recent_months;

  friend bool operator==(const UsageFileV1&, const UsageFileV1&) = default;
};

// YYYY-MM-DD with each part digits only (one leading "+" allowed, leading zeros too), making a
// real Gregorian date: 2026-3-7 and +2026-03-07 both read as 7 March 2026.
std::optional<core::LocalDate> parse_usage_date(std::string_view text);
// The year zero-padded to four digits, month and day to two.
std::string format_usage_date(const core::LocalDate& date);

UsageFileV1 usage_to_stored(const core::UsagePeriods& periods);
base::json::OrderedJson usage_document(const UsageFileV1& stored);
// The record of a parsed document (an object by key or a list by position); none when the
// document does not fit the record exactly.
std::optional<UsageFileV1> read_usage_record(const base::json::Value& document);
// None when a date is not a real date.
std::optional<core::UsagePeriods> usage_from_stored(const UsageFileV1& stored);

// What the deferred writer needs of the usage file; tests script it.
class UsageStore {
 public:
  virtual ~UsageStore() = default;
  // None when usage.json does not exist; usage_invalid when it was unusable and has been set
  // aside; usage_unavailable when it could not be read or set aside (it then stays in place).
  virtual core::StoreResult<std::optional<core::UsagePeriods>> load() = 0;
  // usage_unavailable when the file could not be written (the previous one stays whole).
  virtual core::StoreOutcome save(const core::UsagePeriods& periods) = 0;
};

class UsageFile final : public UsageStore {
 public:
  explicit UsageFile(const Path& data_folder, Files& files = posix_files());

  // Takes no lock: a load beside a save reads the old or the new file, whole.
  core::StoreResult<std::optional<core::UsagePeriods>> load() override;
  core::StoreOutcome save(const core::UsagePeriods& periods) override;

  const Path& path() const { return path_; }

 private:
  Path path_;
  Files& files_;
  SaveLock lock_;
};

}  // namespace quorel::store
