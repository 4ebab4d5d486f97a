#pragma once
// What the desktop shell's tests build on: a stand-in engine thread that records the commands it
// gets and ends at Shutdown, an engine start made of it, and a shell over the fake desktop with
// its loop on a thread of its own.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quorel/base/channel.hpp"
#include "quorel/core/engine/thread.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/platform/desktop/fake_desktop.hpp"
#include "quorel/shell/app.hpp"
#include "quorel/shell/testing/shell_world.hpp"

namespace quorel::desktop::fixture {

namespace pd = platform::desktop;

// Records the tags of the commands it takes, until Shutdown or until every sender is gone. While
// it runs it holds the sending end of the event channel.
class StandInEngine {
 public:
  StandInEngine() {
    auto [commands, receiver] = base::channel<core::EngineCommand>();
    auto [events, event_receiver] = base::channel<core::EngineEvent>();
    commands_ = std::move(commands);
    events_ = std::move(event_receiver);
    auto thread = base::spawn(
        "quorel-engine", base::kStack2MiB,
        [this, r = std::make_shared<base::Receiver<core::EngineCommand>>(std::move(receiver)),
         e = std::make_shared<base::Sender<core::EngineEvent>>(std::move(events))]() mutable {
          run(*r, *e);
          e.reset();
        });
    thread_ = std::move(*thread);
  }

  // Never started: its thread ends when the commands' channel closes.
  ~StandInEngine() {
    commands_ = {};
    if (thread_.joinable()) thread_.join();
  }

  // The start as `start_engine` hands it over (no client runtime).
  EngineStart start() {
    EngineStart s;
    s.commands = commands_;
    s.snapshot = snapshot_;
    s.events = std::move(events_);
    s.engine = std::make_unique<core::EngineHandle>(commands_, snapshot_, std::move(thread_));
    commands_ = {};
    return s;
  }

  std::vector<std::uint8_t> tags() const {
    std::lock_guard lock(mutex_);
    return tags_;
  }
  int shutdowns() const { return shutdowns_.load(); }
  bool ended() const { return ended_.load(); }
  const std::shared_ptr<core::SharedSnapshot>& snapshot() const { return snapshot_; }
  // Sends events as the engine would, while it runs.
  void emit(core::EngineEvent event) {
    std::lock_guard lock(mutex_);
    pending_events_.push_back(std::move(event));
  }

 private:
  void run(base::Receiver<core::EngineCommand>& commands, base::Sender<core::EngineEvent>& events) {
    while (auto c = commands.recv()) {
      {
        std::lock_guard lock(mutex_);
        tags_.push_back(c->tag());
        for (auto& e : pending_events_) events.send(std::move(e));
        pending_events_.clear();
      }
      if (c->tag() == core::kShutdownTag) {
        ++shutdowns_;
        break;
      }
    }
    ended_ = true;
  }

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> tags_;
  std::vector<core::EngineEvent> pending_events_;
  std::atomic<int> shutdowns_{0};
  std::atomic<bool> ended_{false};
  base::Sender<core::EngineCommand> commands_;
  base::Receiver<core::EngineEvent> events_;
  std::shared_ptr<core::SharedSnapshot> snapshot_ = std::make_shared<core::SharedSnapshot>();
  base::JoinHandle thread_;
};

// A shell over the fake desktop, built and run on a thread of its own.
using ShellOnFake = shell::testing::ShellWorld;

}  // namespace quorel::desktop::fixture
