#pragma once
// The sound of this machine: the audio context over the user's PulseAudio server (PulseAudio, or
// PipeWire's PulseAudio server), and the virtual cable made of that server's own modules.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorel/audio/context.hpp"
#include "quorel/desktop/cable_setup/types.hpp"
#include "quorel/platform/coreaudio/pulse_audio.hpp"
#include "quorel/platform/icons.hpp"

namespace quorel::desktop {

// The audio context of this machine, made once: the PulseAudio binding when a server answers at
// start; otherwise a warning and an audio world without devices, so every device call answers the
// usual device errors.
audio::ContextRef machine_audio_context();

// The audio context over the server `options` name; without a server, the empty world and the
// warning. Tests build their own this way.
audio::ContextRef pulse_audio_context(platform::coreaudio::pulse::PulseOptions options);

// The PulseAudio binding under a context; null when the context runs over something else.
std::shared_ptr<platform::coreaudio::pulse::PulseAudio> pulse_of(const audio::ContextRef& ctx);

// The names the sound server gives the streams of an application, by its id; none without a
// server.
platform::icons::StreamNamesOf machine_stream_names();

namespace pulse_cable {

using cable_setup::CablePresence;
using cable_setup::CableSetupError;

// The cable on a PulseAudio server: a null sink "quorel_cable" and a source remapped from its
// monitor, "Quorel cable microphone", which any call program can pick as its microphone. Presence
// is the device probe alone (never Hidden); the set-up loads the modules into the user's server,
// where they last while it runs. Nothing is shipped for it, so it always counts as shipped.
class PulseCableInstaller final : public cable_setup::CableInstaller {
 public:
  explicit PulseCableInstaller(audio::ContextRef ctx) : ctx_(std::move(ctx)) {}
  bool ships_itself() const override { return true; }

  cable_setup::CableResult<CablePresence> presence() override;
  // The pack and the owner window are not used: there is nothing to unpack or to elevate.
  cable_setup::CableResult<void> run_setup(const std::filesystem::path& pack,
                                           cable_setup::OwnerWindow owner_window) override;
  // Unloads the cable's modules; false when the server could not be asked.
  bool remove();

 private:
  audio::ContextRef ctx_;
};

// The module arguments of the cable's two ends.
std::string cable_sink_arguments();
std::string cable_source_arguments();

}  // namespace pulse_cable

// The cable installer of this machine: the server's modules when a PulseAudio server answers,
// else one that cannot install anything.
std::unique_ptr<cable_setup::CableInstaller> machine_cable_installer();

}  // namespace quorel::desktop
