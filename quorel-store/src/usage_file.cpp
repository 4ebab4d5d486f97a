/*
 * Loads and saves token, audio and cost totals as a versioned JSON document. Loading parses the
 * bytes, maps them onto UsageFileV1 through constexpr field tables, checks the version, then turns
 * the stored date strings and nanosecond counts into core::UsagePeriods. Saving runs the same
 * steps backwards, from periods to stored record to document. The keys written must stay in step
 * with the tables that read them. One bad field, list item or date makes the whole document
 * unusable, and load then moves the file aside.
 */
#include "quorel/store/usage_file.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "json_reading.hpp"

namespace quorel::store {

namespace {

using base::json::OrderedJson;
using base::json::Value;
using core::ErrorCode;

// ---- reading the records --------------------------------------------------------------------
// Each record is an object by key or a list by position. Keys it does not define are skipped;
// a key given twice, a missing required key, null, or a value of the wrong kind refuse it.

template <class R>
struct Field {
  // Looked up by this key in an object; in a list the field's place in its table counts instead.
  std::string_view key;
  bool required;
  // Returns false when the value does not fit the field, which refuses the whole record.
  bool (*read)(const Value&, R&);
};

// The table order doubles as the list layout, so reordering a table changes what stored lists mean
// even though objects still read the same.
template <class R, std::size_t N>
std::optional<R> read_record(const Value& v, const std::array<Field<R>, N>& fields) {
  // An optional field that is absent keeps the value it gets here.
  R record{};
  if (v.is_object()) {
    if (v.has_duplicate_keys()) return std::nullopt;
    for (const Field<R>& f : fields) {
      const Value* member = v.find(f.key);
      if (member == nullptr) {
        if (f.required) return std::nullopt;
        continue;
      }
      if (!f.read(*member, record)) return std::nullopt;
    }
    return record;
  }
  if (v.is_array()) {
    const auto& items = v.items();
    // An extra list item has no key to tell what it is, so it refuses the record, whereas an
    // unknown key in an object is passed over.
    if (items.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
      // A list can only leave out items at its end. With kFileFields, whose first four fields are
      // required, three items fail at the fourth field, four to nine are accepted, and ten were
      // already refused above.
      if (i >= items.size()) {
        if (fields[i].required) return std::nullopt;
        continue;
      }
      if (!fields[i].read(items[i], record)) return std::nullopt;
    }
    return record;
  }
  return std::nullopt;
}

using detail::read_value;

// Declared ahead because the vector overload and the field tables below call these, while their
// bodies need the finished tables.
bool read_value(const Value& v, TotalsV1& out);
bool read_value(const Value& v, DayV1& out);
bool read_value(const Value& v, MonthV1& out);

// Collects into a local list and moves it out only when every item was read, so a failure leaves
// out as it was. One bad item refuses the list.
template <class T>
bool read_value(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  std::vector<T> list;
  list.reserve(v.items().size());
  for (const Value& item : v.items()) {
    T entry{};
    if (!read_value(item, entry)) return false;
    list.push_back(std::move(entry));
  }
  out = std::move(list);
  return true;
}

// The member pointer is a template argument, so the lambda captures nothing and converts to the
// plain function pointer that Field holds. The member's type picks the read_value overload.
template <auto Member, class R>
constexpr Field<R> required_field(std::string_view key) {
  return {key, true, [](const Value& v, R& r) { return read_value(v, r.*Member); }};
}

template <auto Member, class R>
constexpr Field<R> optional_field(std::string_view key) {
  return {key, false, [](const Value& v, R& r) { return read_value(v, r.*Member); }};
}

// As a list, [10, 20, 3000, 5] is 10 input tokens, 20 output tokens, 3000 ns of audio and 5 micros
// of cost.
constexpr std::array<Field<TotalsV1>, 4> kTotalsFields{{
    required_field<&TotalsV1::input_tokens, TotalsV1>("input_tokens"),
    required_field<&TotalsV1::output_tokens, TotalsV1>("output_tokens"),
    required_field<&TotalsV1::sent_audio_ns, TotalsV1>("sent_audio_ns"),
    required_field<&TotalsV1::cost_usd_micros, TotalsV1>("cost_usd_micros"),
}};

constexpr std::array<Field<DayV1>, 4> kDayFields{{
    required_field<&DayV1::date, DayV1>("date"),
    required_field<&DayV1::totals, DayV1>("totals"),
    required_field<&DayV1::peak_input_per_minute, DayV1>("peak_input_per_minute"),
    required_field<&DayV1::alert_told, DayV1>("alert_told"),
}};

// A month has no peak, so alert_told is its third list item, while in a day it is the fourth.
constexpr std::array<Field<MonthV1>, 3> kMonthFields{{
    required_field<&MonthV1::date, MonthV1>("date"),
    required_field<&MonthV1::totals, MonthV1>("totals"),
    required_field<&MonthV1::alert_told, MonthV1>("alert_told"),
}};

using U = UsageFileV1;
// Required fields come first so that a list may stop after month. The version is only read here;
// load compares its value.
constexpr std::array<Field<U>, 9> kFileFields{{
    required_field<&U::version, U>("version"),
    required_field<&U::date, U>("date"),
    required_field<&U::today, U>("today"),
    required_field<&U::month, U>("month"),
    optional_field<&U::peak_input_per_minute, U>("peak_input_per_minute"),
    optional_field<&U::day_alert_told, U>("day_alert_told"),
    optional_field<&U::month_alert_told, U>("month_alert_told"),
    optional_field<&U::recent_days, U>("recent_days"),
    optional_field<&U::recent_months, U>("recent_months"),
}};

// Bridges read_record to the bool form the tables call; out is assigned only on success.
template <class R, std::size_t N>
bool read_nested(const Value& v, R& out, const std::array<Field<R>, N>& fields) {
  auto record = read_record(v, fields);
  if (!record) return false;
  out = std::move(*record);
  return true;
}

bool read_value(const Value& v, TotalsV1& out) { return read_nested(v, out, kTotalsFields); }
bool read_value(const Value& v, DayV1& out) { return read_nested(v, out, kDayFields); }
bool read_value(const Value& v, MonthV1& out) { return read_nested(v, out, kMonthFields); }

// ---- conversions ----------------------------------------------------------------------------

TotalsV1 totals_to_stored(const core::UsageTotals& t) {
  // as_nanos saturates at the largest u64, which is what the file keeps for a longer time.
  return {t.input_tokens, t.output_tokens, t.sent_audio.as_nanos(), t.cost_usd_micros};
}

// Both conversions fill their result by position, and the two types differ in order: cost comes
// before audio here, after it in TotalsV1.
core::UsageTotals totals_from_stored(const TotalsV1& t) {
  return {t.input_tokens, t.output_tokens, t.cost_usd_micros,
          base::Duration::from_nanos(t.sent_audio_ns)};
}

// The keys must match kTotalsFields, where all four are required when the file is read back.
OrderedJson to_json(const TotalsV1& t) {
  OrderedJson o = OrderedJson::object();
  o["input_tokens"] = t.input_tokens;
  o["output_tokens"] = t.output_tokens;
  o["sent_audio_ns"] = t.sent_audio_ns;
  o["cost_usd_micros"] = t.cost_usd_micros;
  return o;
}

// A decimal part of a date: digits only after one optional "+", at most `max`.
template <class N>
std::optional<N> date_part(std::string_view part) {
  // from_chars accepts no leading "+", so one is dropped here; "+7" gives 7 and "++7" is refused.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  N value{};
  // A number too large for N sets ec, so "300" fails as a month, and trailing characters as in
  // "7x" leave end short of the part's end.
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars takes a leading "-" for signed types; digits only are wanted here.
  if (ec != std::errc() || end != part.data() + part.size() || part.front() == '-') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Splits at each dash and needs exactly three parts; zero padding is not required, so "2024-5-1"
// splits like "2024-05-01". A leading dash makes an empty first part, so a negative year is
// refused.
std::optional<core::LocalDate> parse_usage_date(std::string_view text) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = text.find('-', start);
    // Checked before the write below, so a fourth part is refused instead of landing past the
    // array.
    if (count == parts.size()) return std::nullopt;
    parts[count++] = text.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // Too few parts end here, such as "2024-05" with two.
  if (count != parts.size()) return std::nullopt;
  const auto year = date_part<std::int32_t>(parts[0]);
  const auto month = date_part<std::uint8_t>(parts[1]);
  const auto day = date_part<std::uint8_t>(parts[2]);
  if (!year || !month || !day) return std::nullopt;
  // So far the parts are only numbers in range of their types; whether they name a real day is
  // left to is_valid_date.
  return core::is_valid_date(*year, *month, *day);
}

std::string format_usage_date(const core::LocalDate& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// Months keep a full date just as days do, because parse_usage_date needs all three parts on the
// way back.
UsageFileV1 usage_to_stored(const core::UsagePeriods& p) {
  UsageFileV1 s;
  // Load accepts no other version, so this must change together with the check there.
  s.version = 1;
  s.date = format_usage_date(p.date);
  s.today = totals_to_stored(p.today);
  s.month = totals_to_stored(p.month);
  s.peak_input_per_minute = p.peak_input_per_minute;
  s.day_alert_told = p.day_alert_told;
  s.month_alert_told = p.month_alert_told;
  s.recent_days.reserve(p.recent_days.size());
  for (const auto& d : p.recent_days) {
    s.recent_days.push_back({format_usage_date(d.date), totals_to_stored(d.totals),
                             d.peak_input_per_minute, d.alert_told});
  }
  s.recent_months.reserve(p.recent_months.size());
  for (const auto& m : p.recent_months) {
    s.recent_months.push_back(
        {format_usage_date(m.date), totals_to_stored(m.totals), m.alert_told});
  }
  return s;
}

// Writes every key, including those that are optional on reading.
OrderedJson usage_document(const UsageFileV1& s) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = s.version;
  doc["date"] = s.date;
  doc["today"] = to_json(s.today);
  doc["month"] = to_json(s.month);
  doc["peak_input_per_minute"] = s.peak_input_per_minute;
  doc["day_alert_told"] = s.day_alert_told;
  doc["month_alert_told"] = s.month_alert_told;
  OrderedJson days = OrderedJson::array();
  for (const auto& d : s.recent_days) {
    OrderedJson o = OrderedJson::object();
    o["date"] = d.date;
    o["totals"] = to_json(d.totals);
    o["peak_input_per_minute"] = d.peak_input_per_minute;
    o["alert_told"] = d.alert_told;
    days.push_back(std::move(o));
  }
  doc["recent_days"] = std::move(days);
  OrderedJson months = OrderedJson::array();
  for (const auto& m : s.recent_months) {
    OrderedJson o = OrderedJson::object();
    o["date"] = m.date;
    o["totals"] = to_json(m.totals);
    o["alert_told"] = m.alert_told;
    months.push_back(std::move(o));
  }
  doc["recent_months"] = std::move(months);
  return doc;
}

// Checks the shape only: the version number and the date texts are still unverified in the result.
std::optional<UsageFileV1> read_usage_record(const Value& document) {
  return read_record(document, kFileFields);
}

// A single unreadable date, even in an old day or month, gives no periods at all rather than a
// shortened history.
std::optional<core::UsagePeriods> usage_from_stored(const UsageFileV1& s) {
  core::UsagePeriods p;
  const auto date = parse_usage_date(s.date);
  if (!date) return std::nullopt;
  p.date = *date;
  p.today = totals_from_stored(s.today);
  p.month = totals_from_stored(s.month);
  p.peak_input_per_minute = s.peak_input_per_minute;
  p.day_alert_told = s.day_alert_told;
  p.month_alert_told = s.month_alert_told;
  p.recent_days.reserve(s.recent_days.size());
  for (const auto& d : s.recent_days) {
    const auto day = parse_usage_date(d.date);
    if (!day) return std::nullopt;
    p.recent_days.push_back(
        {*day, totals_from_stored(d.totals), d.peak_input_per_minute, d.alert_told});
  }
  p.recent_months.reserve(s.recent_months.size());
  for (const auto& m : s.recent_months) {
    const auto month = parse_usage_date(m.date);
    if (!month) return std::nullopt;
    p.recent_months.push_back({*month, totals_from_stored(m.totals), m.alert_told});
  }
  return p;
}

UsageFile::UsageFile(const Path& data_folder, Files& files)
    : path_(data_folder / kUsageFileName), files_(files) {}

// A file that is not there is a success with no periods. UsageUnavailable means it could not be
// read or moved aside; UsageInvalid means its content was unusable and has been moved.
core::StoreResult<std::optional<core::UsagePeriods>> UsageFile::load() {
  const auto bytes = read_file(files_, path_);
  if (!bytes) {
    if (is_not_found(bytes.error())) return std::nullopt;
    return std::unexpected(ErrorCode::UsageUnavailable);
  }

  std::optional<core::UsagePeriods> periods;
  if (const auto document = base::json::read(*bytes)) {
    const auto stored = read_usage_record(*document);
    // A record with another version leaves periods empty and is handled like a damaged one.
    if (stored && stored->version == 1) periods = usage_from_stored(*stored);
  }
  if (periods) return periods;

  // Unusable: move it aside so the next save starts a new file and the old one is kept.
  const auto aside = free_set_aside_name(path_, files_);
  // If no free name is found or the rename fails, the unusable file is still in place, so the
  // error differs from the one below.
  if (!aside || !files_.rename_replace(path_, *aside)) {
    return std::unexpected(ErrorCode::UsageUnavailable);
  }
  return std::unexpected(ErrorCode::UsageInvalid);
}

// The lambda refers to periods and builds the document only when save_store_document calls it.
core::StoreOutcome UsageFile::save(const core::UsagePeriods& periods) {
  return save_store_document(lock_, path_, ErrorCode::UsageUnavailable, files_,
                             [&] { return usage_document(usage_to_stored(periods)); });
}

}  // namespace quorel::store
