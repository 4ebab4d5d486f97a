// Devices, streams and application volume, as far as the engine core needs them.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::install_change_listeners() {
  // Called on the audio layer's watcher threads: it only sets the flag the next tick takes.
  auto flag = devices_changed_;
  auto listener = std::make_shared<const std::function<void()>>([flag] { flag->store(true); });
  config_.audio_devices->set_change_listener(listener);
  config_.app_audio->set_change_listener(listener);
}

bool Engine::devices_incomplete() const {
  // True while a stream the assembly needs is not open or the volume journal is not settled;
  // comes with the streams and the application volume state.
  return false;
}

void Engine::refresh_devices() {
  // Reads the device and application lists, chooses the devices, opens and releases the streams
  // and queues DevicesChanged; comes with the device handling.
}

void Engine::check_streams(Direction) {
  // Failed streams become events and are released; comes with the streams.
}

void Engine::release_streams(Direction) {}

void Engine::clear_render_error(Direction) {}

bool Engine::voice_output_resolves_to_cable(const Assembly&) const {
  // Resolves the voice output against the render devices; comes with the device choice.
  return false;
}

bool Engine::direction_has_stream(Direction) const {
  // A capture or a render stream is open for the direction; comes with the streams.
  return false;
}

std::optional<ErrorCode> Engine::restore_lowered_app_volumes() {
  // Restores every application volume the engine lowered and updates the restore journal; a
  // failure is app_volume_unavailable or volume_journal_unavailable. Comes with the application
  // volume state.
  return std::nullopt;
}

std::optional<ErrorCode> Engine::restore_volume_journal() {
  // Hands back volumes a previous run left lowered; comes with the application volume state.
  return std::nullopt;
}

void Engine::app_volume_step() {
  // Ducks the listened application while its translation plays; comes with the application
  // volume state.
}

void Engine::release_app_volumes_on_drop() {
  // Saved application volumes are handed back before the services go; comes with the
  // application volume state.
}

}  // namespace quorel::core
