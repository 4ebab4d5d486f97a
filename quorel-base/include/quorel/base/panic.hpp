#pragma once
// Fatal faults. `panic` reports the fault through the panic hook (by default a line on standard
// error; the file logger puts its own line in front) and then unwinds the thread with `Panic`.
// Thread bodies started by `spawn` catch everything at their top: an exception that is not a
// `Panic` is reported there, so every fault produces exactly one report.

#include <cstdint>
#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace quorel::base {

struct PanicInfo {
  std::string_view message;
  std::string_view file;
  std::uint32_t line = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` and gives back the hook that was in place (never empty).
PanicHook set_panic_hook(PanicHook hook);
// Runs the current hook.
void report_panic(const PanicInfo& info);

class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& where() const { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// A failed invariant is a panic.
inline void check(bool condition, std::string_view what,
                  std::source_location where = std::source_location::current()) {
  if (!condition) panic(what, where);
}

// Reports an exception caught at the top of a thread body (a `Panic` was reported when raised).
void report_caught(std::exception_ptr error, std::source_location where);

// Reports an unhandled exception or another call of std::terminate, then aborts.
void install_terminate_handler();

}  // namespace quorel::base
