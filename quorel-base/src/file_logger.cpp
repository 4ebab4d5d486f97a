/*
 * Writes log records as UTC-stamped lines to a size-limited file with numbered backups. A record
 * passes the level filter, is formatted, and is then written under the logger's mutex, which also
 * guards rotation, since the file class does no locking itself. Installation puts this logger
 * behind the facade and chains a panic hook that logs a fault before the earlier hook runs.
 */
#include "quorel/base/file_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "quorel/base/panic.hpp"
#include "quorel/base/thread.hpp"

namespace quorel::base::log {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "quorel_desktop::logging";
constexpr std::string_view kOwnPrefix = "quorel";
}  // namespace

std::int64_t system_time_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string format_timestamp(std::int64_t unix_nanos) {
  // Times before 1970 are clamped, because the divisions below round toward zero and would give
  // negative fields.
  if (unix_nanos < 0) unix_nanos = 0;
  const std::int64_t secs = unix_nanos / 1'000'000'000;
  const std::int64_t millis = (unix_nanos % 1'000'000'000) / 1'000'000;
  const std::int64_t days = secs / 86'400;
  const std::int64_t tod = secs % 86'400;

  // Days since 1970-01-01 to a civil date: 400-year eras of 146,097 days, years starting in March.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // Leap days are taken out before dividing by 365. For 1970-01-01, z is 719468, era 4, doe 135080
  // and yoe 369, so the year starts as 1969.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. Continuing the
  // example, doy 306 gives mp 10 and day 1, thus January, and the step below moves 1969 on to
  // 1970.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, tod / 3600,
                     (tod / 60) % 60, tod % 60, millis);
}

fs::path backup_log_name(const fs::path& live, std::uint64_t n) {
  const std::string name = live.filename().string();
  const auto dot = name.rfind('.');
  // No extension: no dot, or the only dot is the first character, or the name "..".
  const bool has_ext = dot != std::string::npos && dot != 0 && name != "..";
  // The number goes before the last extension: "app.log" with 2 becomes "app.2.log", while ".log"
  // becomes ".log.2".
  const std::string backup = has_ext
      ? fmt::format("{}.{}.{}", name.substr(0, dot), n, name.substr(dot + 1))
      : fmt::format("{}.{}", name, n);
  return live.parent_path() / backup;
}

// ---- RotatingLogFile ----------------------------------------------------------------------------

RotatingLogFile::RotatingLogFile(fs::path path, std::uint64_t limit, std::uint64_t backups)
    : path_(std::move(path)), limit_(limit), backups_(backups) {}

RotatingLogFile::~RotatingLogFile() { close(); }

void RotatingLogFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RotatingLogFile::open() {
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  close();
  fd_ = fd;
  size_ = 0;
  if (fd_ >= 0) {
    struct stat st{};
    // Text left by an earlier run counts toward the limit, since the file is appended to.
    if (fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
}

// Fallback for a live file that could not be moved away: emptying it still keeps the size bounded.
// The old descriptor must already be closed, because fd_ is simply overwritten.
void RotatingLogFile::open_truncated() {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  size_ = 0;
  fd_ = fd;
}

void RotatingLogFile::rotate() {
  close();
  // Handled first, as backups_ - 1 below would wrap around at zero.
  if (backups_ == 0) {
    if (::unlink(path_.c_str()) == 0) {
      open();
    } else {
      open_truncated();
    }
    return;
  }
  ::unlink(backup_log_name(path_, backups_).c_str());
  // Runs from the highest number down so that no rename overwrites a backup not yet moved. With
  // three backups, 3 is deleted, 2 becomes 3, 1 becomes 2, and the live file becomes 1.
  for (std::uint64_t k = backups_ - 1; k >= 1; --k) {
    ::rename(backup_log_name(path_, k).c_str(), backup_log_name(path_, k + 1).c_str());
  }
  if (::rename(path_.c_str(), backup_log_name(path_, 1).c_str()) == 0) {
    open();
  } else {
    open_truncated();
  }
}

void RotatingLogFile::write(std::string_view line) {
  if (fd_ < 0) open();
  // An empty file is never rotated, so a line longer than the limit is still written whole. With a
  // limit of 100, a 20-byte line fits at size 80 but rotates at 81.
  if (size_ != 0 && size_ + line.size() > limit_) rotate();
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the rest of the line is lost; size counts only what reached the file
    done += static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

// ---- FileLogger ---------------------------------------------------------------------------------

FileLogger::FileLogger(const fs::path& logs_folder, SystemTime clock, std::uint64_t limit,
                       std::uint64_t backups)
    : clock_(std::move(clock)), file_(logs_folder / kLogFileName, limit, backups) {}

bool FileLogger::enabled(Level level, std::string_view target) const {
  const auto l = static_cast<std::uint8_t>(level);
  // Targets with the program's own prefix pass up to Info, others only up to Warn.
  if (target.starts_with(kOwnPrefix)) return l <= static_cast<std::uint8_t>(Level::Info);
  return l <= static_cast<std::uint8_t>(Level::Warn);
}

std::string FileLogger::format_line(std::int64_t unix_nanos, const Record& record) {
  return fmt::format("{} {:<5} {}: {}\n", format_timestamp(unix_nanos), level_name(record.level),
                     record.target, record.message);
}

void FileLogger::log(const Record& record) {
  if (!enabled(record.level, record.target)) return;
  const std::string line = format_line(clock_(), record);
  std::lock_guard lock(mutex_);
  file_.write(line);
}

void FileLogger::flush() { std::lock_guard lock(mutex_); }

// ---- installation -------------------------------------------------------------------------------

std::string panic_message(std::string_view thread_name, std::string_view file, std::uint32_t line) {
  return fmt::format("panic in thread {} at {}:{}", thread_name, file, line);
}

void install_logger(const fs::path& logs_folder) {
  // When a logger is already set, the level and the panic hook stay untouched, so a second call
  // does not chain the hook twice.
  if (!set_logger(std::make_shared<FileLogger>(logs_folder))) return;
  set_max_level(LevelFilter::Info);
  // The earlier hook is known only once the new one is in place, so both share a holder that is
  // filled by the assignment.
  auto previous = std::make_shared<PanicHook>();
  *previous = set_panic_hook([previous](const PanicInfo& info) {
    // This calls write directly, bypassing the level check that the log template makes.
    if (level_admitted(Level::Error)) {
      write(Level::Error, kTarget, panic_message(current_thread_label(), info.file, info.line));
    }
    log::flush();
    if (*previous) (*previous)(info);
  });
  install_terminate_handler();
}

}  // namespace quorel::base::log
