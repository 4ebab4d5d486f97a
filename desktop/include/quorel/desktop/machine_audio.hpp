#pragma once
// The sound of this machine: the audio context over the user's PulseAudio server (PulseAudio, or
// PipeWire's PulseAudio server), and the virtual cable made of that server's own modules.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorel/base/clock.hpp"
#include "quorel/base/thread.hpp"

#include "quorel/audio/context.hpp"
#include "quorel/desktop/cable_setup/types.hpp"
#include "quorel/platform/coreaudio/pulse_audio.hpp"
#include "quorel/platform/icons.hpp"

namespace quorel::desktop {

// The audio context of this machine, made once, over the PulseAudio binding. Without a server at
// start it lists no devices, and connects by itself once one answers; devices, watchers and
// streams then follow as after a restart of the server.
audio::ContextRef machine_audio_context();

// The audio context over the server `options` name. Without a way to reach any server (no main
// loop), an audio world without devices, where every device call answers the usual device errors.
// Tests build their own this way.
audio::ContextRef pulse_audio_context(platform::coreaudio::pulse::PulseOptions options);

// Warns when no sound server answers (now, at start): called once the logger is there, which the
// machine's context is made before.
void warn_without_sound_server(const audio::ContextRef& ctx);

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

// What the program remembers of the cable across restarts of the server: the cable's modules go
// with the server, and the cable is set up again when it was there before the server went away.
// One that the user unloaded while the server ran stays gone: an absence that lasts `kGrace` on
// the same connection counts as the user's (a server shutting down may unload its modules before
// it closes the connection).
class CableMemory {
 public:
  static constexpr base::Duration kGrace = base::Duration::from_secs(2);
  // One look at the server: its connection (0 while none, PulseAudio::connection) and whether the
  // cable is there. True when the cable is to be set up again now.
  bool observe(std::uint64_t connection, bool present, base::Instant now);
  // When an absence seen on this connection counts as the user's, unless a look before says
  // otherwise: the one look that nothing else asks for.
  std::optional<base::Instant> grace_ends() const;

 private:
  std::uint64_t connection_ = 0;
  bool wanted_ = false;
  std::optional<base::Instant> absent_since_;
};

// Looks at the server on the thread "quorel-cable-keeper" and sets the cable up again as
// `CableMemory` says. It looks when the server's devices or its connection changed, when the
// grace of an absence runs out, and `kRetryInterval` after a look that could not read the
// devices; else it sleeps. Only over the PulseAudio binding.
class CableKeeper {
 public:
  static constexpr base::Duration kRetryInterval = base::Duration::from_secs(1);
  // Null without the binding under `ctx` or without a thread.
  static std::unique_ptr<CableKeeper> start(audio::ContextRef ctx,
                                            std::shared_ptr<const base::Clock> clock);
  ~CableKeeper();  // stops and joins the thread
  // The looks at the server taken so far.
  std::uint64_t looks() const;
  CableKeeper(const CableKeeper&) = delete;
  CableKeeper& operator=(const CableKeeper&) = delete;

  struct Shared;

 private:
  CableKeeper(std::shared_ptr<Shared> shared,
              std::shared_ptr<platform::coreaudio::pulse::PulseAudio> pulse)
      : shared_(std::move(shared)), pulse_(std::move(pulse)) {}
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<platform::coreaudio::pulse::PulseAudio> pulse_;
  base::JoinHandle thread_;
};

// The cable installer of this machine: the server's modules over the PulseAudio binding, else one
// that cannot install anything.
std::unique_ptr<cable_setup::CableInstaller> machine_cable_installer();

// Keeps the machine's cable across restarts of the server, for the rest of the process.
void keep_machine_cable();

}  // namespace quorel::desktop
