#include "quorel/core/engine/thread.hpp"

#include <optional>
#include <utility>

#include "quorel/core/engine/engine.hpp"
#include "quorel/core/engine/loop.hpp"

namespace quorel::core {

namespace {

constexpr std::uint32_t kTimerPeriodMs = 1;

// Undoes the timer period, then the scheduler registration: at the end of the thread, or while a
// fatal error unwinds it.
class EngineThreadGuard {
 public:
  EngineThreadGuard(ThreadScheduling& scheduling, ThreadScheduling::ProAudio pro_audio,
                    bool timer_raised)
      : scheduling_(scheduling), pro_audio_(pro_audio), timer_raised_(timer_raised) {}
  EngineThreadGuard(const EngineThreadGuard&) = delete;
  EngineThreadGuard& operator=(const EngineThreadGuard&) = delete;
  ~EngineThreadGuard() { release(); }

  void release() {
    if (std::exchange(timer_raised_, false)) scheduling_.time_end_period(kTimerPeriodMs);
    if (std::exchange(pro_audio_.registered, false)) scheduling_.revert_pro_audio(pro_audio_.task);
  }

 private:
  ThreadScheduling& scheduling_;
  ThreadScheduling::ProAudio pro_audio_;
  bool timer_raised_;
};

}  // namespace

void engine_thread_main(EngineThreadContext context) {
  std::shared_ptr<ThreadScheduling> scheduling = std::move(context.scheduling);
  const bool timer_raised = scheduling->time_begin_period(kTimerPeriodMs);
  EngineThreadGuard guard(*scheduling, scheduling->register_pro_audio(), timer_raised);

  std::shared_ptr<base::Clock> clock = context.config.clock;
  std::optional<Engine> engine;
  engine.emplace(std::move(context.config), context.timings);
  engine->publish(*context.snapshot, context.events);
  context.ready.send(EngineReady{});  // a starter that stopped waiting is ignored
  engine->run(context.commands, *context.snapshot, context.events);
  context.events.drain(*context.snapshot, kEventDrainTime, *clock);
  engine.reset();
  guard.release();

  // In this order: the snapshot reference, the event sender (the bridge sees the channel close
  // once it is empty), the ready sender, then the command receiver with what is still queued.
  context.snapshot.reset();
  { EventForwarder gone = std::move(context.events); }
  { base::Sender<EngineReady> gone = std::move(context.ready); }
  { base::Receiver<EngineCommand> gone = std::move(context.commands); }
}

std::expected<base::JoinHandle, base::SpawnError> spawn_engine_thread(EngineThreadContext context) {
  // The body must be copyable; the context moves in once, on the new thread.
  auto shared = std::make_shared<EngineThreadContext>(std::move(context));
  return base::spawn("quorel-engine", base::kStack2MiB,
                     [shared] { engine_thread_main(std::move(*shared)); });
}

bool send_engine_command(base::Sender<EngineCommand>& commands, EngineCommand command) {
  return commands.try_send(std::move(command)) == base::SendStatus::Ok;
}

EngineHandle::EngineHandle(base::Sender<EngineCommand> commands,
                           std::shared_ptr<SharedSnapshot> snapshot, base::JoinHandle thread)
    : commands_(std::move(commands)), snapshot_(std::move(snapshot)), thread_(std::move(thread)) {}

EngineHandle::~EngineHandle() {
  if (commands_) send_engine_command(commands_, EngineCommand::Shutdown{});
  // A thread that ended by a fatal error was reported there; its outcome is ignored here.
  if (thread_.joinable()) thread_.join();
}

}  // namespace quorel::core
