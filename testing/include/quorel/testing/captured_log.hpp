#pragma once
// Records the log records written while it lives, for tests that check what was logged. The
// first one made installs a process-wide logger (which stays); records reach every live capture.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/log.hpp"

namespace quorel::testing {

struct LogLine {
  base::log::Level level;
  std::string target;
  std::string message;

  friend bool operator==(const LogLine&, const LogLine&) = default;
  friend void PrintTo(const LogLine& l, std::ostream* os) {
    *os << base::log::level_name(l.level) << " " << l.target << ": " << l.message;
  }
};

class CapturedLog {
 public:
  // Lets everything up to Debug through while it records.
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<LogLine> lines() const;
  // Lines whose message is exactly `message`.
  std::size_t count(std::string_view message) const;
  // Lines whose message starts with `prefix`.
  std::size_t count_prefix(std::string_view prefix) const;
  void clear();

  struct Shared;

 private:
  std::size_t id_;
};

}  // namespace quorel::testing
