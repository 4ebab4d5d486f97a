/*
 * Collects log records in memory for tests. One logger, installed on first use and kept for the
 * rest of the process, copies each record it receives into the list of every live CapturedLog. A
 * capture owns one list under its own id, from construction to destruction, and a single mutex
 * guards them all.
 */
#include "quorel/testing/captured_log.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace quorel::testing {

namespace log = base::log;

struct CapturedLog::Shared final : log::Logger {
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(const log::Record& r) override {
    std::lock_guard lock(mutex);
    for (auto& [id, lines] : captures) {
      lines.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
  }
  void flush() override {}

  std::mutex mutex;
  std::size_t next_id = 1;
  std::map<std::size_t, std::vector<LogLine>> captures;
};

namespace {

CapturedLog::Shared& shared() {
  static const auto instance = [] {
    auto s = std::make_shared<CapturedLog::Shared>();
    log::set_logger(s);
    return s;
  }();
  return *instance;
}

}  // namespace

CapturedLog::CapturedLog() {
  auto& s = shared();
  // Set for every capture, so a level changed since the last one does not carry over.
  log::set_max_level(log::LevelFilter::Debug);
  std::lock_guard lock(s.mutex);
  id_ = s.next_id++;
  // Creates the empty list. The logger appends just to lists that exist, and at(id_) throws
  // without one.
  s.captures[id_];
}

CapturedLog::~CapturedLog() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.captures.erase(id_);
}

std::vector<LogLine> CapturedLog::lines() const {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.captures.at(id_);
}

std::size_t CapturedLog::count(std::string_view message) const {
  std::size_t n = 0;
  for (const auto& l : lines()) n += l.message == message ? 1 : 0;
  return n;
}

std::size_t CapturedLog::count_prefix(std::string_view prefix) const {
  std::size_t n = 0;
  for (const auto& l : lines()) n += l.message.starts_with(prefix) ? 1 : 0;
  return n;
}

void CapturedLog::clear() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.captures.at(id_).clear();
}

}  // namespace quorel::testing
