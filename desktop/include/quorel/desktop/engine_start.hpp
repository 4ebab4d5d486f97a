#pragma once
// The engine start: composes the translation engine out of the services of the other libraries,
// starts it on "quorel-engine" and waits until it has published its first snapshot.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "quorel/audio/context.hpp"
#include "quorel/base/channel.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/core/engine/commands.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/core/engine/thread.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/desktop/commands/api_key.hpp"
#include "quorel/desktop/voices.hpp"
#include "quorel/desktop/machine_audio.hpp"
#include "quorel/gemini/config.hpp"
#include "quorel/gemini/model_slot.hpp"
#include "quorel/gemini/runtime.hpp"
#include "quorel/store/credential_vault.hpp"
#include "quorel/store/embedded_documents.hpp"
#include "quorel/store/files.hpp"

namespace quorel::desktop {

inline constexpr std::size_t kClientWorkers = 2;

// What the start hands to the set-up hook. Released in the reverse order of the members: the
// engine first (Shutdown, then the join of "quorel-engine", whose end releases the watchers, the
// volume thread and the usage writer), the client runtime last.
struct EngineStart {
  base::Sender<core::EngineCommand> commands;
  std::shared_ptr<core::SharedSnapshot> snapshot;
  base::Receiver<core::EngineEvent> events;
  std::unique_ptr<gemini::ClientRuntime> runtime;
  std::unique_ptr<core::EngineHandle> engine;
  // The voice list and preview player, over the same key source as the live connector; the
  // set-up hook registers it as application state.
  std::shared_ptr<Voices> voices;
  // The key verification's client settings: the same endpoints and trusted roots; the set-up
  // hook registers it beside the `Shell`.
  std::shared_ptr<KeyVerifier> key_verifier;
};

using EngineSpawner = std::function<std::expected<base::JoinHandle, base::SpawnError>(
    core::EngineThreadContext context)>;

// What the start is built over. The machine's own for the program; tests hand in an in-memory
// vault, the audio simulator, loopback endpoints and their test root.
struct EngineServices {
  std::shared_ptr<store::CredentialVault> vault;
  audio::ContextRef audio;
  gemini::Endpoints endpoints;
  // Trusted beside the compiled-in roots (DER certificates).
  std::vector<std::vector<std::uint8_t>> extra_roots;
  // The compiled-in documents and the engine thread's starter, replaceable so that tests reach
  // the start's failures.
  std::string_view pricing_document = store::embedded_pricing_document();
  std::string_view voice_sentences_document = store::embedded_voice_sentences_document();
  EngineSpawner spawn_engine = core::spawn_engine_thread;
};

// Starts render streams on `audio`'s playback devices: the voice preview player's opener.
StreamFactory render_stream_factory(audio::ContextRef audio);

// The machine's services: the desktop's credential vault, the machine's audio context and the
// service's own endpoints.
EngineServices machine_engine_services();

// Blocks until the engine is ready or gone. On failure everything started here has stopped again.
std::expected<EngineStart, core::ErrorCode> start_engine(
    const store::Path& data_folder, std::shared_ptr<gemini::ModelSlot> model_slot);
std::expected<EngineStart, core::ErrorCode> start_engine(
    const store::Path& data_folder, std::shared_ptr<gemini::ModelSlot> model_slot,
    EngineServices services);

}  // namespace quorel::desktop
