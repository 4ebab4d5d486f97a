#pragma once
// The logging facade: levels, targets (module paths such as "quorel_gemini::session::task") and one
// process-wide logger. Records above the facade's most verbose level are dropped before they are
// formatted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorel::base::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Most verbose level the facade lets through; Off (0) lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Sets the process-wide logger once; false (and nothing changes) when one is already set.
bool set_logger(std::shared_ptr<Logger> logger);
// The process-wide logger, or null.
Logger* logger();

void set_max_level(LevelFilter level);
LevelFilter max_level();
inline bool level_admitted(Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level());
}

void write(Level level, std::string_view target, std::string_view message);
void flush();

std::string_view level_name(Level level);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!level_admitted(level)) return;
  Logger* l = logger();
  if (l == nullptr || !l->enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Error, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Debug, target, f, std::forward<Args>(a)...);
}

}  // namespace quorel::base::log
