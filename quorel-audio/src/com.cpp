#include "quorel/audio/com.hpp"

#include "quorel/audio/audio_error.hpp"
#include "quorel/audio/context.hpp"
#include "quorel/audio/detached.hpp"
#include "quorel/audio/processes.hpp"

namespace quorel::audio {

std::expected<std::shared_ptr<ca::DeviceEnumerator>, ErrorCode> create_enumerator(
    ca::AudioSystem& system) {
  auto e = present(system.create_device_enumerator());
  if (!e) return std::unexpected(error_code_from_hresult(e.error()));
  return std::move(*e);
}

std::shared_ptr<const AudioContext> AudioContext::create(
    std::shared_ptr<platform::coreaudio::AudioSystem> system,
    std::shared_ptr<const base::Clock> clock, std::shared_ptr<platform::ProcessPriority> priority,
    std::shared_ptr<platform::process::ProcessTable> processes,
    std::shared_ptr<platform::registry::Registry> registry) {
  auto ctx = std::make_shared<AudioContext>();
  ctx->system = std::move(system);
  ctx->detached = std::make_shared<DetachedRegistry>(clock);
  ctx->clock = std::move(clock);
  ctx->priority = std::move(priority);
  ctx->processes = std::move(processes);
  ctx->registry = std::move(registry);
  ctx->loopback = std::make_shared<LoopbackProbeState>();
  ctx->own_processes = std::make_shared<OwnProcessList>();
  return ctx;
}

}  // namespace quorel::audio
