#pragma once
// One page call on its way through the dispatcher, as the command bodies see it.

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorel/base/json.hpp"
#include "quorel/desktop/commands/arguments.hpp"
#include "quorel/desktop/commands/dispatcher.hpp"
#include "quorel/desktop/commands/setting_commands.hpp"

namespace quorel::desktop {

// One call on its way: what the command reads, in the order state, window, arguments.
class Call {
 public:
  Call(CommandEntry entry, shell::Invocation&& inv)
      : entry_(entry),
        args_json_(std::move(inv.args_json)),
        window_(std::move(inv.window_label)),
        app_(std::move(inv.app)),
        answer_(std::move(inv.responder), entry.id) {}

  CommandId id() const { return entry_.id; }
  const shell::AppHandle& app() const { return app_; }
  const std::string& window() const { return window_; }
  CallAnswer& answer() { return answer_; }
  // For work that answers elsewhere (the blocking pool); the call answers nothing after this.
  CallAnswer take_answer() { return std::move(answer_); }

  // The state object registered for T, or none with the call refused in the shell's words.
  template <class T>
  std::shared_ptr<T> state(std::string_view parameter) {
    auto value = app_.state<T>();
    if (!value) {
      answer_.refuse(
          fmt::format("state not managed for field `{}` on command `{}`", parameter, entry_.name));
    }
    return value;
  }

  // The arguments, read once; a body that is not JSON is a raw body.
  Arguments args() {
    if (!parsed_) {
      auto value = base::json::read(args_json_);
      parsed_.emplace(value ? std::optional<base::json::Value>(std::move(*value)) : std::nullopt);
    }
    return *parsed_ ? Arguments(**parsed_) : Arguments::raw_body();
  }

  // Refuses the call for a reader's failure, or answers "invalid_argument" for a failed check.
  void refuse(const SetterFailure& failure) {
    if (failure.refusal) {
      answer_.refuse(failure.refusal->text(entry_.name));
    } else {
      answer_.fail(CommandError::invalid_argument());
    }
  }

  // Answers a send: null when queued, its error otherwise.
  void answer_send(const std::expected<void, CommandError>& sent) {
    if (sent) {
      answer_.ok_null();
    } else {
      answer_.fail(sent.error());
    }
  }

 private:
  CommandEntry entry_;
  std::string args_json_;
  std::string window_;
  shell::AppHandle app_;
  CallAnswer answer_;
  std::optional<std::optional<base::json::Value>> parsed_;
};

}  // namespace quorel::desktop
