#pragma once
// The engine thread "quorel-engine" and the desktop's handle of it.

#include <expected>
#include <memory>

#include "quorel/base/channel.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/config.hpp"
#include "quorel/core/engine/event_forwarder.hpp"
#include "quorel/core/engine/snapshot.hpp"

namespace quorel::core {

// The one message the engine sends once it published its first snapshot.
struct EngineReady {};

// What the starter moves into the engine thread.
struct EngineThreadContext {
  EventForwarder events;
  base::Sender<EngineReady> ready;
  base::Receiver<EngineCommand> commands;
  EngineConfig config;
  EngineTimings timings;
  std::shared_ptr<SharedSnapshot> snapshot;
  // The timer period and "Pro Audio" calls; a platform binding on Windows.
  std::shared_ptr<ThreadScheduling> scheduling = std::make_shared<RecordedScheduling>();
};

// The thread body: builds the engine, publishes, reports ready, runs the loop, drains the events
// for up to 100 ms and releases the engine. The timer period and the scheduler registration are
// undone whichever way it ends, a fatal error included.
void engine_thread_main(EngineThreadContext context);

// Spawns "quorel-engine" running engine_thread_main.
std::expected<base::JoinHandle, base::SpawnError> spawn_engine_thread(EngineThreadContext context);

// True when the command was put on the channel; false when the engine is gone, in which case the
// command is released here (key bytes zeroed, reply senders dropped). Never blocks.
bool send_engine_command(base::Sender<EngineCommand>& commands, EngineCommand command);

// The desktop's handle: the command sender and the engine thread. Releasing it sends Shutdown and
// joins the thread.
class EngineHandle {
 public:
  EngineHandle(base::Sender<EngineCommand> commands, std::shared_ptr<SharedSnapshot> snapshot,
               base::JoinHandle thread);
  EngineHandle(EngineHandle&&) noexcept = default;
  EngineHandle& operator=(EngineHandle&&) noexcept = delete;
  ~EngineHandle();

  bool send_command(EngineCommand command) {
    return send_engine_command(commands_, std::move(command));
  }
  // A clone of the published snapshot, taken under its mutex.
  EngineSnapshot snapshot() const { return snapshot_->clone(); }

 private:
  base::Sender<EngineCommand> commands_;
  std::shared_ptr<SharedSnapshot> snapshot_;
  base::JoinHandle thread_;
};

}  // namespace quorel::core
