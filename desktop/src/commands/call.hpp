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
#include "quorel/base/secret_bytes.hpp"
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
        window_id_(inv.window_id),
        app_(std::move(inv.app)),
        answer_(std::move(inv.responder), entry.id) {}

  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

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

  // The page's argument text, for the one reader that must not copy it (a key's).
  std::string_view args_text() const { return args_json_.view(); }

  // The arguments, read once; a text that cannot be read is refused by every reader.
  Arguments args() {
    if (!parsed_) {
      auto value = base::json::read(args_json_.view());
      if (value) {
        parsed_.emplace(std::move(*value));
      } else {
        parsed_.emplace(std::unexpected(unreadable_reason(value.error().kind)));
      }
    }
    return *parsed_ ? Arguments(**parsed_) : Arguments::unreadable(parsed_->error());
  }

  // The channel the page passed under `key`; none with the call refused.
  std::optional<shell::Channel> channel(std::string_view key) {
    (void)args();
    if (!*parsed_) {
      refuse(SetterFailure{
          ArgumentRefusal{ArgumentRefusal::Kind::Invalid, std::string(key), parsed_->error()}});
      return std::nullopt;
    }
    const base::json::Value& v = **parsed_;
    if (const base::json::Value* it = v.is_object() ? v.find(key) : nullptr) {
      const base::json::Value* id =
          it->is_object() && it->members().size() == 1 ? it->find(shell::kChannelKey) : nullptr;
      if (const auto number = id ? id->as_u64() : std::nullopt) {
        return shell::Channel(app_.core(), window_id_, *number);
      }
      refuse(SetterFailure{ArgumentRefusal{ArgumentRefusal::Kind::Invalid, std::string(key),
                                           "invalid type: expected a channel"}});
      return std::nullopt;
    }
    refuse(SetterFailure{ArgumentRefusal{ArgumentRefusal::Kind::Missing, std::string(key), {}}});
    return std::nullopt;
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
  shell::ArgumentText args_json_;  // wiped when the call goes: it may hold a key
  std::string window_;
  platform::desktop::WindowId window_id_ = 0;
  shell::AppHandle app_;
  CallAnswer answer_;
  std::optional<std::expected<base::json::Value, std::string>> parsed_;  // or the reason
};

}  // namespace quorel::desktop
