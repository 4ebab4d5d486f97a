#pragma once
// Named threads. The full name stays in a thread-local for log lines and panic reports; the
// operating system gets the name cut to 15 bytes (its limit on Linux).

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace quorel::base {

inline constexpr std::size_t kStack2MiB = 2u << 20;
inline constexpr std::size_t kStack8MiB = 8u << 20;

// The calling thread's full name; empty for a thread without one.
std::string_view current_thread_name();
// Names the calling thread (for threads not started by `spawn`).
void set_current_thread_name(std::string_view name);
// True on the process's first thread.
bool is_main_thread();
// The name for reports: the thread's own name, else "main" on the first thread, else "unnamed".
std::string current_thread_label();

// Owns one thread. Releasing a JoinHandle that still owns a running thread joins it: a thread is
// never left running unowned unless `detach` says so.
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&& o) noexcept;
  JoinHandle& operator=(JoinHandle&& o) noexcept;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle();

  // Waits for the thread. False when its body ended by a panic or another exception.
  bool join();
  void detach();
  bool joinable() const { return state_ != nullptr; }
  // True once the body has returned or unwound.
  bool is_finished() const;
  const std::string& name() const;

  struct State;

 private:
  friend std::expected<JoinHandle, struct SpawnError> spawn(std::string, std::size_t,
                                                            std::function<void()>,
                                                            std::source_location);
  std::shared_ptr<State> state_;
};

struct SpawnError {
  int error_number = 0;  // errno of the failed thread creation
};

// Starts `body` on a new thread named `name` with the given stack size. A body that throws is
// reported as a panic of that thread, once.
std::expected<JoinHandle, SpawnError> spawn(
    std::string name, std::size_t stack_size, std::function<void()> body,
    std::source_location where = std::source_location::current());

}  // namespace quorel::base
