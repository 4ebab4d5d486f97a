/*
 * Holds one process-wide logger and a maximum level, both readable without a lock. write() passes
 * a record on if its level is admitted and a logger is installed; otherwise the record is dropped.
 * The level starts at Off, so a program sets both.
 */
#include "quorel/base/log.hpp"

#include <mutex>

namespace quorel::base::log {

namespace {
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Off)};
std::once_flag g_logger_once;
std::shared_ptr<Logger> g_logger;  // written once, under g_logger_once
std::atomic<Logger*> g_logger_ptr{nullptr};
}  // namespace

// The first call wins; a later one returns false and leaves the installed logger in place.
bool set_logger(std::shared_ptr<Logger> l) {
  bool installed = false;
  std::call_once(g_logger_once, [&] {
    g_logger = std::move(l);
    // Released after g_logger is set and paired with the acquire in logger(), so a thread that
    // sees the pointer sees a complete logger.
    g_logger_ptr.store(g_logger.get(), std::memory_order_release);
    installed = true;
  });
  return installed;
}

Logger* logger() { return g_logger_ptr.load(std::memory_order_acquire); }

void set_max_level(LevelFilter level) {
  // Relaxed is enough, since no other data is published through the level.
  g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

LevelFilter max_level() {
  return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed));
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!level_admitted(level)) return;
  if (Logger* l = logger()) l->log(Record{level, target, message});
}

void flush() {
  if (Logger* l = logger()) l->flush();
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "ERROR";
}

}  // namespace quorel::base::log
