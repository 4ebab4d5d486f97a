#pragma once
// The worker loop of the engine thread: a fixed 10 ms grid of ticks, with commands handled as soon
// as they arrive, at most 16 between two looks at the deadline.

#include <cstddef>

#include "quorel/base/channel.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/engine/commands.hpp"

namespace quorel::core {

inline constexpr base::Duration kTickPeriod = base::Duration::from_millis(10);
inline constexpr std::size_t kCommandsPerWakeup = 16;
inline constexpr base::Duration kEventDrainTime = base::Duration::from_millis(100);

// What the loop drives. The engine is the one real body; tests drive the loop with their own.
class LoopBody {
 public:
  virtual ~LoopBody() = default;
  virtual void handle_command(EngineCommand command) = 0;
  virtual void publish() = 0;
  virtual void tick() = 0;
  virtual bool stopped() const = 0;
};

// Runs until the body has stopped or the command channel has no senders left (which counts as a
// Shutdown command). The grid reads `clock`, so tests run it in virtual time. Missed ticks are
// skipped, never caught up in a burst.
void run_engine_loop(LoopBody& body, base::Receiver<EngineCommand>& commands,
                     const base::Clock& clock);

}  // namespace quorel::core
