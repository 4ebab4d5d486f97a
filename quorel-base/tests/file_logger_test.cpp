#include "quorel/base/file_logger.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "quorel/base/panic.hpp"
#include "quorel/base/thread.hpp"

namespace quorel::base::log {
namespace {

namespace fs = std::filesystem;

// 2026-03-07T09:05:03.042Z
constexpr std::int64_t kT = 1'772'874'303'042'000'000;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the build folder, under the test's name: a death test's child process finds it too.
    dir_ = fs::current_path() / "log-tests" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path live() const { return dir_ / "quorel.log"; }
  fs::path dir_;
};

TEST(LogLine, TimestampTable) {
  struct Case {
    std::int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {kT, "2026-03-07T09:05:03.042Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {-5'000'000'000, "1970-01-01T00:00:00.000Z"},
      {951'782'400'999'999'999, "2000-02-29T00:00:00.999Z"},
      {4'107'542'399'000'000'000, "2100-02-28T23:59:59.000Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp(c.nanos), c.text);
}

TEST(LogLine, ExactFormat) {
  EXPECT_EQ(FileLogger::format_line(kT, {Level::Info, "quorel_desktop::tray", "tray: ready"}),
            "2026-03-07T09:05:03.042Z INFO  quorel_desktop::tray: tray: ready\n");
  EXPECT_EQ(FileLogger::format_line(kT, {Level::Error, "x", "m"}),
            "2026-03-07T09:05:03.042Z ERROR x: m\n");
  EXPECT_EQ(FileLogger::format_line(kT, {Level::Warn, "x", ""}),
            "2026-03-07T09:05:03.042Z WARN  x: \n");
}

TEST(LogLine, BackupNames) {
  EXPECT_EQ(backup_log_name("/l/quorel.log", 1), fs::path("/l/quorel.1.log"));
  EXPECT_EQ(backup_log_name("/l/a.b.txt", 3), fs::path("/l/a.b.3.txt"));
  EXPECT_EQ(backup_log_name("/l/plain", 2), fs::path("/l/plain.2"));
  EXPECT_EQ(backup_log_name("/l/.hidden", 1), fs::path("/l/.hidden.1"));
}

TEST_F(LogFolder, FilterByTargetAndLevel) {
  FileLogger logger(dir_, [] { return kT; });
  struct Case {
    Level level;
    const char* target;
    bool written;
  };
  const Case cases[] = {
      {Level::Info, "quorel_desktop::tray", true},   {Level::Info, "webview_shell::app", false},
      {Level::Warn, "quorel_desktop::tray", true},   {Level::Warn, "webview_shell::app", true},
      {Level::Error, "webview_shell::app", true},    {Level::Debug, "quorel_core::engine", false},
      {Level::Trace, "other", false},                {Level::Info, "quore", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logger.enabled(c.level, c.target), c.written) << c.target;
    logger.log({c.level, c.target, "m"});
  }
  std::istringstream lines(read_all(live()));
  int n = 0;
  for (std::string line; std::getline(lines, line);) ++n;
  EXPECT_EQ(n, 4);
}

TEST_F(LogFolder, NothingTouchesTheDiskBeforeTheFirstLine) {
  FileLogger logger(dir_, [] { return kT; });
  logger.log({Level::Debug, "quorel", "dropped"});
  EXPECT_FALSE(fs::exists(dir_));
  logger.log({Level::Info, "quorel", "kept"});
  EXPECT_TRUE(fs::exists(live()));  // the folder is created on demand
}

TEST_F(LogFolder, ExistingFileIsAppendedAndCountsTowardTheLimit) {
  fs::create_directories(dir_);
  { std::ofstream(live(), std::ios::binary) << std::string(90, 'x'); }
  RotatingLogFile f(live(), 100, 3);
  f.write("0123456789");  // 90 + 10 = 100: exactly the limit, still the live file
  EXPECT_EQ(f.size(), 100u);
  EXPECT_FALSE(fs::exists(dir_ / "quorel.1.log"));
  f.write("y");  // any further line rotates first
  EXPECT_EQ(read_all(dir_ / "quorel.1.log"), std::string(90, 'x') + "0123456789");
  EXPECT_EQ(read_all(live()), "y");
}

TEST_F(LogFolder, EmptyFileTakesAnyLineWhole) {
  RotatingLogFile f(live(), 10, 3);
  f.write(std::string(25, 'a'));
  EXPECT_EQ(f.size(), 25u);
  EXPECT_FALSE(fs::exists(dir_ / "quorel.1.log"));
}

TEST_F(LogFolder, RotationChain) {
  RotatingLogFile f(live(), 4, 3);
  for (const char* line : {"aaaa", "bbbb", "cccc", "dddd", "eeee"}) f.write(line);
  EXPECT_EQ(read_all(live()), "eeee");
  EXPECT_EQ(read_all(dir_ / "quorel.1.log"), "dddd");
  EXPECT_EQ(read_all(dir_ / "quorel.2.log"), "cccc");
  EXPECT_EQ(read_all(dir_ / "quorel.3.log"), "bbbb");
  EXPECT_FALSE(fs::exists(dir_ / "quorel.4.log"));
}

TEST_F(LogFolder, LiveFileThatCannotBeMovedIsTruncated) {
  // Non-empty folders in the backups' places: nothing can be renamed over them.
  for (int k = 1; k <= 3; ++k) {
    fs::create_directories(dir_ / ("quorel." + std::to_string(k) + ".log") / "held");
  }
  RotatingLogFile f(live(), 4, 3);
  f.write("aaaa");
  f.write("bb");
  EXPECT_EQ(read_all(live()), "bb");
  EXPECT_EQ(f.size(), 2u);
  f.write("cc");
  EXPECT_EQ(read_all(live()), "bbcc");
}

TEST_F(LogFolder, ZeroBackupsDeletesTheLiveFile) {
  RotatingLogFile f(live(), 4, 0);
  f.write("aaaa");
  f.write("b");
  EXPECT_EQ(read_all(live()), "b");
  EXPECT_FALSE(fs::exists(dir_ / "quorel.1.log"));
}

TEST_F(LogFolder, FailedOpenIsRetriedAtTheNextLine) {
  fs::create_directories(dir_);
  fs::create_directories(live());  // a folder where the file should be
  FileLogger logger(dir_, [] { return kT; });
  logger.log({Level::Info, "quorel", "lost"});
  fs::remove(live());
  logger.log({Level::Info, "quorel", "kept"});
  EXPECT_EQ(read_all(live()), "2026-03-07T09:05:03.042Z INFO  quorel: kept\n");
}

// install_logger is process-wide; CTest runs every test in a process of its own.
TEST_F(LogFolder, PanicOnANamedThreadWritesOneErrorLine) {
  install_logger(dir_);
  EXPECT_EQ(max_level(), LevelFilter::Info);
  int line = 0;
  auto t = spawn("quorel-engine", kStack2MiB, [&] {
    line = __LINE__ + 1;
    panic("secret detail");
  });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->join());
  const std::string text = read_all(live());
  const std::string expected = "ERROR quorel_desktop::logging: panic in thread quorel-engine at " +
                               std::string(__FILE__) + ":" + std::to_string(line) + "\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(text.find("secret detail"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(LogFolder, ExceptionOnAnUnnamedThreadIsReportedAtItsSpawn) {
  install_logger(dir_);
  auto t = spawn("", kStack2MiB, [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->join());
  const std::string text = read_all(live());
  EXPECT_NE(text.find("panic in thread unnamed at " + std::string(__FILE__) + ":"),
            std::string::npos)
      << text;
}

TEST_F(LogFolder, PreviousHookRunsAfterTheLineAndSecondInstallDoesNothing) {
  std::string seen_by_previous;
  set_panic_hook([&](const PanicInfo& info) {
    // The line is already in the file when the earlier hook runs.
    seen_by_previous = read_all(live()) + "|" + std::string(info.message);
  });
  install_logger(dir_);
  set_max_level(LevelFilter::Warn);
  install_logger(dir_ / "other");  // no effect: level stays, no second hook
  EXPECT_EQ(max_level(), LevelFilter::Warn);
  EXPECT_THROW(panic("why"), Panic);
  EXPECT_NE(seen_by_previous.find("panic in thread main at "), std::string::npos);
  EXPECT_NE(seen_by_previous.find("|why"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(LogFolder, TerminateIsReportedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_logger(dir_);
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      "");
  EXPECT_NE(read_all(live()).find("ERROR quorel_desktop::logging: panic in thread unnamed at "),
            std::string::npos);
}

TEST_F(LogFolder, PanicLineNeedsTheFacadeToAdmitErrors) {
  install_logger(dir_);
  set_max_level(LevelFilter::Off);
  EXPECT_THROW(panic("x"), Panic);
  EXPECT_FALSE(fs::exists(live()));
}

}  // namespace
}  // namespace quorel::base::log
