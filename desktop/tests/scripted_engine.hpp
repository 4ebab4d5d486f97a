#pragma once
// A scripted engine for command tests where the order of engine commands matters.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_command_text.hpp"
#include "quorel/base/channel.hpp"

namespace quorel::desktop::testing {

// An engine on the Shell's channel: notes every command as text and lets the test answer it.
class ScriptedEngine {
 public:
  ScriptedEngine() {
    auto [s, r] = base::channel<core::EngineCommand>();
    sender = s;
    thread_ = std::thread([this, r = std::move(r)]() mutable {
      while (auto c = r.recv()) {
        std::lock_guard lock(mutex_);
        if (std::holds_alternative<core::EngineCommand::Shutdown>(c->kind)) {  // the barrier
          ++barriers_;
          cv_.notify_all();
          continue;
        }
        seen_.push_back(describe(*c));
        if (on_command) on_command(*c);
      }
    });
  }
  ~ScriptedEngine() {
    sender = {};
    thread_.join();
  }
  // What arrived until now, once every command sent before this call was handled.
  std::vector<std::string> seen() {
    std::unique_lock lock(mutex_);
    const int target = ++barriers_sent_;
    lock.unlock();
    sender.send(core::EngineCommand::Shutdown{});
    lock.lock();
    cv_.wait(lock, [&] { return barriers_ >= target; });
    return std::exchange(seen_, {});
  }
  // Runs on the engine's thread for each command; set before the first call.
  std::function<void(core::EngineCommand&)> on_command;
  base::Sender<core::EngineCommand> sender;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int barriers_ = 0;
  int barriers_sent_ = 0;
  std::vector<std::string> seen_;
  std::thread thread_;
};

}  // namespace quorel::desktop::testing
