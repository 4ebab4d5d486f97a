#pragma once
// The commands as the pages reach them: the shell over the fake desktop with the program's
// grants and invoke handler, both windows open, and a `Shell` whose engine command channel ends
// at a receiver the test holds. Dropping the receiver is the engine gone.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorel/shell/testing/shell_world.hpp"
#include "engine_command_text.hpp"
#include "quorel/base/channel.hpp"
#include "quorel/desktop/app/context.hpp"
#include "quorel/desktop/commands/dispatcher.hpp"
#include "quorel/desktop/shell/state.hpp"

namespace quorel::desktop::testing {

namespace pd = platform::desktop;

struct Reply {
  bool ok = false;
  std::string json;
  friend bool operator==(const Reply&, const Reply&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Reply& r) {
  return os << (r.ok ? "ok " : "error ") << r.json;
}

class CommandWorld {
 public:
  // Over the given engine (the real one); `manage` registers further state objects first.
  template <class Manage>
  CommandWorld(base::Sender<core::EngineCommand> commands,
               std::shared_ptr<core::SharedSnapshot> published, Manage&& manage,
               std::optional<base::Receiver<core::EngineCommand>> receiver = std::nullopt)
      : snapshot(std::move(published)), receiver_(std::move(receiver)) {
    shell = std::make_shared<Shell>(std::move(commands), snapshot);
    world.builder.manage(shell).manage(session);
    manage(world.builder);
    world.builder.invoke_handler(invoke_handler_shim);
    auto context = shell::testing::context_granting({});
    context.authority = command_authority();
    if (!world.start(std::move(context))) throw std::runtime_error("the shell did not start");
    for (const char* label : {"main", "bubble"}) {
      if (!world.h().create_window(shell::testing::window_options(label))) {
        throw std::runtime_error("no window");
      }
    }
  }
  // Over a command channel whose receiver the test holds.
  template <class Manage>
  explicit CommandWorld(Manage&& manage)
      : CommandWorld(base::channel<core::EngineCommand>(), std::forward<Manage>(manage)) {}
  CommandWorld() : CommandWorld([](shell::Builder&) {}) {}

  // Calls as the page of `label` would, and waits until everything the call started is done.
  Reply call(const std::string& label, std::string command, std::string args = "{}") {
    auto reply = world.desktop->invoke(label, std::move(command), std::move(args));
    world.idle();
    const auto r = reply.get();
    return {r.ok, r.json};
  }

  // Hands the call to the dispatcher as the shell does once the grant check passed: for the
  // commands no page of that window may call.
  Reply call_behind_check(const std::string& label, std::string command, std::string args = "{}") {
    std::promise<Reply> answered;
    shell::Invocation call{std::move(command), std::move(args), label, world.h(),
                           shell::Responder([&](bool ok, std::string json) {
                             answered.set_value({ok, std::move(json)});
                           })};
    if (!invoke_handler(std::move(call))) return {false, "unknown"};
    world.idle();
    return answered.get_future().get();
  }

  // The engine commands sent since the last look, as texts.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    if (!receiver_) return out;
    while (auto c = receiver_->try_recv()) out.push_back(describe(*c));
    return out;
  }

  void stop_engine() { receiver_.reset(); }

  std::shared_ptr<core::SharedSnapshot> snapshot;
  std::shared_ptr<OnboardingSession> session = std::make_shared<OnboardingSession>();
  std::shared_ptr<Shell> shell;
  shell::testing::ShellWorld world;

 private:
  template <class Manage>
  CommandWorld(std::pair<base::Sender<core::EngineCommand>, base::Receiver<core::EngineCommand>> ch,
               Manage&& manage)
      : CommandWorld(std::move(ch.first), std::make_shared<core::SharedSnapshot>(),
                     std::forward<Manage>(manage), std::move(ch.second)) {}

  std::optional<base::Receiver<core::EngineCommand>> receiver_;
};

inline Reply ok(std::string json) { return {true, std::move(json)}; }
inline Reply code(std::string_view code) { return {false, "\"" + std::string(code) + "\""}; }

}  // namespace quorel::desktop::testing
