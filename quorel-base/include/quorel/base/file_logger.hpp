#pragma once
// The process-wide file logger: "quorel.log" in the logs folder, rotated at 1 MiB into three
// numbered backups ("quorel.1.log" newest ... "quorel.3.log" oldest). One line per record:
//   2026-03-07T09:05:03.042Z INFO  quorel_desktop::tray: message
// No failure of the logger ever reaches the code that logs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quorel/base/log.hpp"

namespace quorel::base::log {

inline constexpr std::uint64_t kLogLimitBytes = 1'048'576;
inline constexpr std::uint64_t kLogBackups = 3;
inline constexpr std::string_view kLogFileName = "quorel.log";

// Nanoseconds since the Unix epoch from the precise system clock; negative before the epoch.
using SystemTime = std::function<std::int64_t()>;
std::int64_t system_time_now();

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for a time in nanoseconds since the Unix epoch; times before the
// epoch give the epoch itself.
std::string format_timestamp(std::int64_t unix_nanos);

// The path of backup `n` of `live`: stem, ".", n, ".", extension ("quorel.1.log").
std::filesystem::path backup_log_name(const std::filesystem::path& live, std::uint64_t n);

class RotatingLogFile {
 public:
  RotatingLogFile(std::filesystem::path path, std::uint64_t limit, std::uint64_t backups);
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  void write(std::string_view line);
  void open();

  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void rotate();
  void open_truncated();
  void close();

  std::filesystem::path path_;
  std::uint64_t limit_;
  std::uint64_t backups_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

class FileLogger final : public Logger {
 public:
  explicit FileLogger(const std::filesystem::path& logs_folder,
                      SystemTime clock = system_time_now,
                      std::uint64_t limit = kLogLimitBytes, std::uint64_t backups = kLogBackups);

  bool enabled(Level level, std::string_view target) const override;
  void log(const Record& record) override;
  void flush() override;

  // The whole line of a record, final line feed included.
  static std::string format_line(std::int64_t unix_nanos, const Record& record);

 private:
  SystemTime clock_;
  std::mutex mutex_;
  RotatingLogFile file_;
};

// Called once before anything logs: makes a FileLogger for `logs_folder` the process-wide logger,
// sets the facade to Info, puts the panic report in front of the panic hook in place and reports
// std::terminate through it. Does nothing when a process-wide logger is already set.
void install_logger(const std::filesystem::path& logs_folder);

// The panic report line's message: "panic in thread <name> at <file>:<line>".
std::string panic_message(std::string_view thread_name, std::string_view file, std::uint32_t line);

}  // namespace quorel::base::log
