#pragma once
// The one invoke handler of the program: recognises the command name, then lets the command read
// its state, window and arguments, run at once or as a task, and answer exactly once.

#include <functional>
#include <string>
#include <string_view>

#include "quorel/desktop/commands/command_error.hpp"
#include "quorel/desktop/commands/command_table.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

// Answers one call exactly once. Released unanswered (its task or job dropped unrun, or ended by
// an exception), it answers as an abnormal end: "internal", or null for `app_icon`.
class CallAnswer {
 public:
  CallAnswer(shell::Responder responder, CommandId id)
      : responder_(std::move(responder)), id_(id) {}
  CallAnswer(CallAnswer&&) noexcept = default;
  CallAnswer& operator=(CallAnswer&&) noexcept = delete;
  ~CallAnswer();

  void ok(std::string json) { responder_.resolve(std::move(json)); }
  void ok_null() { responder_.resolve("null"); }
  void fail(CommandError error) { responder_.reject(error.code()); }
  // A rejection in the shell's words (a reader's refusal, a missing state object).
  void refuse(std::string_view text) { responder_.reject(text); }
  bool answered() const { return responder_.answered(); }

 private:
  shell::Responder responder_;
  CommandId id_;
};

// Work for the blocking pool: runs there and answers through the call's answer.
using BlockingWork = std::move_only_function<void(CallAnswer&)>;

// Hands `work` with its answer to the blocking pool. Dropped unrun (the pool has shut down), the
// answer goes out as an abnormal end.
void run_on_blocking_pool(const shell::AppHandle& app, CallAnswer answer, BlockingWork work);

// Takes charge of a call of one of the 69 commands: true, and the call is moved from. False for
// any other name: the call is left as it was, nothing answered or logged.
bool invoke_handler(shell::Invocation&& call);

// What the application registers with the shell: unknown names are refused as not found.
void invoke_handler_shim(shell::Invocation call);

}  // namespace quorel::desktop
