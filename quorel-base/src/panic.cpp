/*
 * Reports failures through one replaceable, process-wide hook. panic() reports first and then
 * throws Panic; whoever catches an exception passes it to report_caught(), which stays silent for
 * a Panic so that nothing is reported twice. The terminate handler uses the same path before it
 * aborts.
 */
#include "quorel/base/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "quorel/base/thread.hpp"

namespace quorel::base {

namespace {

void default_hook(const PanicInfo& info) {
  std::fprintf(stderr, "thread '%s' panicked at %.*s:%u: %.*s\n", current_thread_label().c_str(),
               static_cast<int>(info.file.size()), info.file.data(), info.line,
               static_cast<int>(info.message.size()), info.message.data());
}

std::mutex& hook_mutex() {
  // Created on first use, so that the hook works during static initialisation too.
  static std::mutex m;
  return m;
}

PanicHook& hook_slot() {
  static PanicHook hook = default_hook;
  return hook;
}

}  // namespace

// An empty hook restores the default one. The previous hook is returned so that a caller can put
// it back.
PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(hook_slot());
  hook_slot() = hook ? std::move(hook) : PanicHook(default_hook);
  return previous ? previous : PanicHook(default_hook);
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    // The hook is copied under the lock and called after it is released; a hook that calls
    // set_panic_hook() would otherwise deadlock.
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  hook(info);
}

void panic(std::string_view message, std::source_location where) {
  report_panic(PanicInfo{message, where.file_name(), where.line()});
  throw Panic(std::string(message), where);
}

void report_caught(std::exception_ptr error, std::source_location where) {
  try {
    std::rethrow_exception(error);
  } catch (const Panic&) {
    // Reported when it was raised.
  } catch (const std::exception& e) {
    report_panic(PanicInfo{e.what(), where.file_name(), where.line()});
  } catch (...) {
    report_panic(PanicInfo{"unknown exception", where.file_name(), where.line()});
  }
}

namespace {
[[noreturn]] void on_terminate() {
  if (auto error = std::current_exception()) {
    report_caught(error, std::source_location::current());
  } else {
    const auto here = std::source_location::current();
    report_panic(PanicInfo{"terminate called", here.file_name(), here.line()});
  }
  // A terminate handler must not return.
  std::abort();
}
}  // namespace

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace quorel::base
