#include "quorel/core/engine/loop.hpp"

#include "quorel/base/panic.hpp"

namespace quorel::core {

namespace {

base::Instant tick_after(base::Instant now) {
  const auto at = now.checked_add(kTickPeriod);
  base::check(at.has_value(), "engine: tick deadline out of range");
  return *at;
}

}  // namespace

void run_engine_loop(LoopBody& body, base::Receiver<EngineCommand>& commands,
                     const base::Clock& clock) {
  base::Instant deadline = tick_after(clock.elapsed());
  for (;;) {
    auto received = commands.recv_until(clock, deadline);
    if (received) {
      EngineCommand command = std::move(*received);
      for (std::size_t handled = 1;; ++handled) {
        body.handle_command(std::move(command));
        body.publish();
        if (body.stopped()) return;  // later commands stay in the channel
        if (handled == kCommandsPerWakeup) break;
        auto more = commands.try_recv();
        if (!more) break;
        command = std::move(*more);
      }
      // More commands may arrive before the tick is due.
      if (clock.elapsed() < deadline) continue;
    } else if (received.error() == base::RecvError::Disconnected) {
      body.handle_command(EngineCommand::Shutdown{});
      body.publish();
      return;
    }

    body.tick();
    body.publish();

    // Stay on the grid while the engine keeps up; when it fell behind, start again from now.
    const base::Instant now = clock.elapsed();
    const base::OptInstant next = deadline.checked_add(kTickPeriod);
    deadline = next && *next >= now ? *next : tick_after(now);
  }
}

}  // namespace quorel::core
