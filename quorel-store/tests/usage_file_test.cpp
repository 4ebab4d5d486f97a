/*
 * Checks how usage totals are kept in usage.json: the date text, the JSON record and the file
 * operations around them. The record tests pass a parsed document through read_usage_record and
 * then usage_from_stored, while the on-disk tests go through UsageFile::load and save. Two errors
 * are kept apart: UsageInvalid goes with content that was read and moved to a .bad name,
 * UsageUnavailable with a file operation that failed and left usage.json in place. FailingFiles
 * makes a chosen operation fail to reach the second kind.
 */
#include "quorel/store/usage_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorel/store/failing_files.hpp"
#include "store_test_support.hpp"

namespace quorel::store {
namespace {

using core::ErrorCode;
using core::LocalDate;
using core::UsagePeriods;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

constexpr std::string_view kTotals =
    R"({"input_tokens": 10, "output_tokens": 20, "sent_audio_ns": 1500000000, "cost_usd_micros": 30})";

// A valid file of the four required keys, with `extra` members appended.
std::string minimal_file(std::string_view date = "2026-03-07", std::string_view extra = "") {
  // Doubled braces come out as single ones, and kTotals is inserted as an argument, so its own
  // braces are not parsed. The extra text lands straight after the month object, so it must bring
  // its own leading comma.
  return fmt::format(R"({{"version": 1, "date": "{}", "today": {}, "month": {}{}}})", date, kTotals,
                     kTotals, extra);
}

class UsageOnDisk : public testing::ScratchFolder {
 protected:
  fs::path file() const { return dir_ / "usage.json"; }
};

// ---- dates ------------------------------------------------------------------------------------

TEST(UsageDate, Reading) {
  const std::optional<LocalDate> march7 = LocalDate{2026, 3, 7};
  // A plus before the year and odd zero padding pass, but the separators and the end of the text
  // are strict. Dates must exist: 2028 is a leap year and has a 29 February, 2026 does not.
  // 2147483647 is the largest signed 32-bit year, and one more is refused.
  const std::pair<std::string_view, std::optional<LocalDate>> cases[] = {
      {"2026-03-07", march7},
      {"2026-3-7", march7},
      {"+2026-03-07", march7},
      {"002026-003-07", march7},
      {"2028-02-29", LocalDate{2028, 2, 29}},
      {"2026-02-29", std::nullopt},
      {"2026-03-07 ", std::nullopt},
      {"2026-03-07-", std::nullopt},
      {"2026/03/07", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-01", std::nullopt},
      {"2026--03-07", std::nullopt},
      {"2026-+-07", std::nullopt},
      {"2026-0x3-07", std::nullopt},
      {"2026-03- 7", std::nullopt},
      {"2026-03-256", std::nullopt},  // the day does not fit 8 bits
      {"2147483648-01-01", std::nullopt},
      {"2147483647-12-31", LocalDate{2147483647, 12, 31}},
      {"", std::nullopt},
  };
  for (const auto& [text, date] : cases) EXPECT_EQ(parse_usage_date(text), date) << text;
}

TEST(UsageDate, WrittenWithTwoDigits) {
  EXPECT_EQ(format_usage_date({2026, 3, 7}), "2026-03-07");
  EXPECT_EQ(format_usage_date({987, 11, 30}), "0987-11-30");
}

// ---- the record ---------------------------------------------------------------------------------

TEST(UsageRecord, ValuesThatRefuseTheFile) {
  // Each text is well-formed JSON, so the refusal has to come from the record and not the parser.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit count holds. The recent entries
  // fail on month 00, three totals in place of four, a missing peak, and a fourth list item.
  const std::string_view extras[] = {
      R"(, "peak_input_per_minute": null)",
      R"(, "peak_input_per_minute": -1)",
      R"(, "peak_input_per_minute": 1.5)",
      R"(, "peak_input_per_minute": 1e3)",
      R"(, "peak_input_per_minute": 18446744073709551616)",
      R"(, "day_alert_told": 1)",
      R"(, "recent_days": null)",
      R"(, "date": "2026-03-08")",  // a defined key given twice
      R"(, "recent_months": [{"date": "2026-00-01", "totals": [1, 2, 3, 4], "alert_told": false}])",
      R"(, "recent_days": [{"date": "2026-03-01", "totals": [1, 2, 3], "peak_input_per_minute": 0, "alert_told": false}])",
      R"(, "recent_days": [{"date": "2026-03-01", "totals": [1, 2, 3, 4], "alert_told": false}])",
      R"(, "recent_months": [["2026-02-01", [1, 2, 3, 4], false, 7]])",
  };
  for (std::string_view extra : extras) {
    const auto doc = base::json::read(minimal_file("2026-03-07", extra));
    ASSERT_TRUE(doc) << extra;
    const auto record = read_usage_record(*doc);
    // Either step may refuse; record is checked first so that an empty result is not dereferenced.
    EXPECT_FALSE(record && usage_from_stored(*record)) << extra;
  }
}

TEST(UsageRecord, ListFormAndDefaults) {
  const auto object = base::json::read(minimal_file());
  const auto list = base::json::read(fmt::format(R"([1, "2026-03-07", {}, {}])", kTotals, kTotals));
  ASSERT_TRUE(object && list);
  const auto a = read_usage_record(*object);
  const auto b = read_usage_record(*list);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->peak_input_per_minute, 0u);
  EXPECT_FALSE(a->day_alert_told || a->month_alert_told);
  EXPECT_TRUE(a->recent_days.empty() && a->recent_months.empty());

  const auto periods = usage_from_stored(*a);
  ASSERT_TRUE(periods);
  EXPECT_EQ(periods->date, (LocalDate{2026, 3, 7}));
  EXPECT_EQ(periods->today.sent_audio, base::Duration(1, 500'000'000));

  for (std::string_view short_or_long :
       {R"([1, "2026-03-07", {}])", R"([1, "2026-03-07", {}, {}, 0, false, false, [], [], 0])"}) {
    // The short list has one placeholder, and fmt ignores the argument left over. Three items
    // leave out the month, and ten are one more than the nine fields of a record.
    const auto doc = base::json::read(fmt::format(fmt::runtime(short_or_long), kTotals, kTotals));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(read_usage_record(*doc)) << short_or_long;
  }
}

TEST(UsageRecord, SentAudioSaturatesWhenWritten) {
  UsagePeriods p;
  // The longest duration does not fit the 64-bit nanosecond count, so it is capped at UINT64_MAX
  // instead of wrapping. The month shows the plain case: 1 s and 500,000,000 ns give
  // 1,500,000,000.
  p.today.sent_audio = base::Duration::max();
  p.month.sent_audio = base::Duration(1, 500'000'000);
  const UsageFileV1 stored = usage_to_stored(p);
  EXPECT_EQ(stored.today.sent_audio_ns, UINT64_MAX);
  EXPECT_EQ(stored.month.sent_audio_ns, 1'500'000'000u);
}

// ---- loading and saving -------------------------------------------------------------------------

TEST_F(UsageOnDisk, NoFileGivesNoRecordAndCreatesNothing) {
  UsageFile usage(dir_);
  const auto loaded = usage.load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(UsageOnDisk, RoundTrip) {
  UsagePeriods p;
  p.date = {2026, 3, 7};
  // The members run input, output, cost, sent audio, while the file puts sent_audio_ns before
  // cost_usd_micros; distinct numbers expose a mix-up of the two.
  p.today = {10, 20, 30, base::Duration(1, 500'000'000)};
  p.month = {100, 200, 300, base::Duration(61, 0)};
  p.peak_input_per_minute = 4242;
  p.day_alert_told = true;
  p.recent_days = {{{2026, 3, 6}, {1, 2, 3, base::Duration(0, 5)}, 7, true}};
  // The date of a recent month keeps its day, here 31 January, and is not moved to the first.
  p.recent_months = {{{2026, 2, 1}, {4, 5, 6, base::Duration(2, 0)}, true},
                     {{2026, 1, 31}, {}, false}};
  UsageFile usage(dir_);
  ASSERT_TRUE(usage.save(p));
  const auto loaded = usage.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, p);

  const std::string text = read_bytes(file());
  EXPECT_TRUE(
      text.starts_with("{\n  \"version\": 1,\n  \"date\": \"2026-03-07\",\n  \"today\": {\n"
                       "    \"input_tokens\": 10,\n    \"output_tokens\": 20,\n"
                       "    \"sent_audio_ns\": 1500000000,\n    \"cost_usd_micros\": 30\n  },"))
      << text;
  EXPECT_NE(
      text.find("\"recent_months\": [\n    {\n      \"date\": \"2026-02-01\",\n      \"totals\""),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("}\n"));
}

TEST_F(UsageOnDisk, MinimalFileIsWrittenBackWhole) {
  // An unpadded date and an unknown key with nested content are both accepted on load; saving pads
  // the date and drops the key.
  write_bytes(file(), minimal_file("2026-3-7", R"(, "unknown": {"deep": [1, {"x": null}]})"));
  UsageFile usage(dir_);
  const auto loaded = usage.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->date, (LocalDate{2026, 3, 7}));
  ASSERT_TRUE(usage.save(**loaded));

  const std::string text = read_bytes(file());
  EXPECT_NE(text.find("\"date\": \"2026-03-07\""), std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  for (const char* key :
       {"\"peak_input_per_minute\": 0,", "\"day_alert_told\": false,",
        "\"month_alert_told\": false,", "\"recent_days\": [],", "\"recent_months\": []\n}"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
}

TEST_F(UsageOnDisk, UnusableFilesAreSetAside) {
  const std::string cases[] = {
      "",
      "{}",
      minimal_file() + "x",
      "\xEF\xBB\xBF" + minimal_file(),
      R"({"version": 2, "date": "2026-03-07", "today": )" + std::string(kTotals) +
          R"(, "month": )" + std::string(kTotals) + "}",
      minimal_file("2026-02-29"),
      minimal_file("2026-03-07", R"(, "version": 1)"),
      "[1, \"2026-03-07\"]",
  };
  for (const std::string& bytes : cases) {
    // The previous round left usage.json.bad behind, which would push this one to
    // usage.json.bad.2; write_bytes makes the folder again.
    fs::remove_all(dir_);
    write_bytes(file(), bytes);
    UsageFile usage(dir_);
    const auto loaded = usage.load();
    ASSERT_FALSE(loaded) << bytes;
    EXPECT_EQ(loaded.error(), ErrorCode::UsageInvalid) << bytes;
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"usage.json.bad"}) << bytes;
    EXPECT_EQ(read_bytes(dir_ / "usage.json.bad"), bytes);
  }
}

TEST_F(UsageOnDisk, SetAsideNamesUpToTheFifth) {
  UsageFile usage(dir_);
  // Names already taken (a folder counts) push the next one along; the fifth is replaced.
  write_bytes(dir_ / "usage.json.bad", "1");
  // The first load stops at the free .2 and does not get this far; in the second round this folder
  // makes .3 count as taken.
  fs::create_directory(dir_ / "usage.json.bad.3");
  write_bytes(file(), "second");
  EXPECT_EQ(usage.load().error(), ErrorCode::UsageInvalid);
  EXPECT_EQ(read_bytes(dir_ / "usage.json.bad.2"), "second");

  // With .bad to .bad.5 all present there is no free name left, so the newest content overwrites
  // the old fifth and the others stay.
  write_bytes(dir_ / "usage.json.bad.4", "4");
  write_bytes(dir_ / "usage.json.bad.5", "old fifth");
  write_bytes(file(), "newest");
  EXPECT_EQ(usage.load().error(), ErrorCode::UsageInvalid);
  EXPECT_EQ(read_bytes(dir_ / "usage.json.bad.5"), "newest");
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{"usage.json.bad", "usage.json.bad.2", "usage.json.bad.3",
                                      "usage.json.bad.4", "usage.json.bad.5"}));
}

TEST_F(UsageOnDisk, AFolderOfThatNameIsUnavailable) {
  fs::create_directory(file());
  UsageFile usage(dir_);
  // A folder cannot be read as a file, so it is reported as unavailable, not invalid, and is not
  // renamed.
  EXPECT_EQ(usage.load().error(), ErrorCode::UsageUnavailable);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"usage.json"});
}

TEST_F(UsageOnDisk, FailuresWhileSettingAsideLeaveTheFile) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  for (const FileOp op : {FileOp::EntryKind, FileOp::RenameReplace, FileOp::OpenRead}) {
    // An empty object would normally be set aside as UsageInvalid. With one of the three
    // operations failing, the answer changes to UsageUnavailable and the file stays where it was.
    write_bytes(file(), "{}");
    FailingFiles files;
    files.fail(op, denied);
    UsageFile usage(dir_, files);
    EXPECT_EQ(usage.load().error(), ErrorCode::UsageUnavailable);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"usage.json"});
  }
}

TEST_F(UsageOnDisk, AFailedSaveKeepsThePreviousFile) {
  UsagePeriods p;
  UsageFile good(dir_);
  ASSERT_TRUE(good.save(p));
  const std::string before = read_bytes(file());

  FailingFiles files;
  files.fail(FileOp::RenameReplace, std::make_error_code(std::errc::io_error));
  UsageFile failing(dir_, files);
  // The value has to differ from the saved one, or equal bytes would not prove that the old file
  // survived.
  p.peak_input_per_minute = 9;
  EXPECT_EQ(failing.save(p).error(), ErrorCode::UsageUnavailable);
  EXPECT_EQ(read_bytes(file()), before);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"usage.json"});
}

}  // namespace
}  // namespace quorel::store
