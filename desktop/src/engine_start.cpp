#include "quorel/desktop/engine_start.hpp"

#include <exception>
#include <utility>

#include "quorel/audio/app_volume.hpp"
#include "quorel/audio/probes.hpp"
#include "quorel/audio/render.hpp"
#include "quorel/audio/watchers.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/core/engine/active_key_store.hpp"
#include "quorel/core/engine/config.hpp"
#include "quorel/core/engine/event_forwarder.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/gemini/connector.hpp"
#include "quorel/gemini/transport.hpp"
#include "quorel/gemini/voice_preview.hpp"
#include "quorel/gemini/voices.hpp"
#include "quorel/store/credential_store.hpp"
#include "quorel/store/deferred_usage.hpp"
#include "quorel/store/local_calendar.hpp"
#include "quorel/store/settings_file.hpp"
#include "quorel/store/usage_file.hpp"
#include "quorel/store/volume_restore_file.hpp"

namespace quorel::desktop {

namespace {

using core::ErrorCode;

// The runtime, with its websocket's TLS settings (null: the compiled-in roots).
std::unique_ptr<gemini::ClientRuntime> build_runtime(std::shared_ptr<gemini::TlsSettings> tls) {
  // The constructor reports failure by throwing; null lets start_engine answer with an error code
  // like its other steps.
  try {
    gemini::ClientRuntime::Options options;
    options.workers = kClientWorkers;
    options.tls = std::move(tls);
    return std::make_unique<gemini::ClientRuntime>(std::move(options));
  } catch (const std::exception&) {
    return nullptr;  // a worker thread could not be started
  }
}

}  // namespace

StreamFactory render_stream_factory(audio::ContextRef audio) {
  // The closure holds its own reference to the context, so the factory can be called long after
  // this function returns. The device is chosen at each call.
  return [audio = std::move(audio)](std::string_view device_id) {
    return audio::start_render_stream(audio, device_id);
  };
}

// Fields not set here, such as the two documents, the extra roots and spawn_engine, keep the
// defaults of EngineServices.
EngineServices machine_engine_services() {
  EngineServices s;
  s.vault = store::secret_service_vault();
  s.audio = machine_audio_context();
  s.endpoints = gemini::gemini_endpoints();
  return s;
}

std::expected<EngineStart, ErrorCode> start_engine(const store::Path& data_folder,
                                                   std::shared_ptr<gemini::ModelSlot> model_slot) {
  return start_engine(data_folder, std::move(model_slot), machine_engine_services());
}

std::expected<EngineStart, ErrorCode> start_engine(const store::Path& data_folder,
                                                   std::shared_ptr<gemini::ModelSlot> model_slot,
                                                   EngineServices services) {
  // Everything below is released in the reverse order of its making on every early return, which
  // stops the threads started so far.
  // The compiled-in roots, and the extra ones beside them when there are any (an extra root that
  // does not read fails the start). The websocket and the REST clients share them.
  std::shared_ptr<gemini::TlsSettings> tls;
  if (!services.extra_roots.empty()) {
    tls = gemini::TlsSettings::build(*gemini::tls_provider(), services.extra_roots);
    if (!tls) return std::unexpected(ErrorCode::Internal);
  }
  // Made before the connector that takes its session spawner, so an early return destroys the
  // connector first.
  auto runtime = build_runtime(tls);
  if (!runtime) return std::unexpected(ErrorCode::Internal);

  auto credentials = std::make_shared<store::CredentialStore>(services.vault);
  // The key source and the engine's config share this one cell, as they do the credentials. With
  // separate cells, the clients would not see the key the engine works with.
  auto key_cell = std::make_shared<core::KeyCell>();
  auto key_source = std::make_shared<core::ActiveKeyStore>(credentials, key_cell);

  const auto config_defaults = gemini::gemini_config_defaults();
  const gemini::HttpAgentOptions rest_agent{nullptr, tls};
  auto key_verifier =
      std::make_shared<KeyVerifier>(services.endpoints, config_defaults, rest_agent);
  auto voice_list = std::make_shared<gemini::VoiceListClient>(key_source, services.endpoints,
                                                              config_defaults, rest_agent);
  auto voice_preview = std::make_shared<gemini::VoicePreviewClient>(key_source, services.endpoints,
                                                                    config_defaults, rest_agent);

  // A document that does not read fails the whole start, here before any audio watch has begun.
  auto sentences = store::read_voice_sentences(services.voice_sentences_document);
  if (!sentences) return std::unexpected(ErrorCode::Internal);
  auto voices =
      std::make_shared<Voices>(std::move(voice_list), std::move(voice_preview),
                               render_stream_factory(services.audio), std::move(*sentences));

  // The device watch is required, and its own error code is passed on instead of Internal.
  auto devices = audio::start_device_watch(services.audio);
  if (!devices) return std::unexpected(devices.error());
  std::shared_ptr<core::AppAudio> app_audio;
  // Without an app watch the engine still runs: the error is dropped and a NoAppAudio takes its
  // place, so the config never holds a null here. The app volume below is handled the same way.
  if (auto watch = audio::start_app_watch(services.audio)) {
    app_audio = std::move(*watch);
  } else {
    app_audio = std::make_shared<core::NoAppAudio>();
  }
  std::shared_ptr<core::AppVolume> app_volume;
  if (auto volume = audio::start_app_volume(services.audio)) {
    app_volume = std::move(*volume);
  } else {
    app_volume = std::make_shared<core::NoAppVolume>();
  }

  auto clock = std::make_shared<base::SteadyClock>();
  // The model slot is the caller's shared object, so the connector and the caller refer to the
  // same slot.
  auto connector = std::make_shared<gemini::GeminiLiveConnector>(
      runtime->session_spawner(), services.endpoints, config_defaults, key_source,
      std::move(model_slot));

  auto virtual_mic = std::make_shared<audio::WinVirtualMicProbe>(services.audio);
  auto settings_file = std::make_shared<store::SettingsFile>(data_folder);
  auto volume_journal = std::make_shared<store::VolumeRestoreFile>(data_folder);
  std::shared_ptr<core::DeferredUsage> usage =
      store::DeferredUsage::start(std::make_shared<store::UsageFile>(data_folder));
  auto calendar = std::make_shared<store::LocalCalendar>();

  auto pricing = store::read_pricing(services.pricing_document);
  if (!pricing) return std::unexpected(ErrorCode::Internal);

  // The moves leave these locals empty. The runtime, the voices and the key verifier stay out of
  // the config because they go to the caller in EngineStart.
  core::EngineConfig config{
      .pricing = std::move(*pricing),
      .clock = std::move(clock),
      .connector = std::move(connector),
      .audio_devices = std::move(*devices),
      .app_audio = std::move(app_audio),
      .virtual_mic = std::move(virtual_mic),
      .credentials = std::move(credentials),
      .key_cell = std::move(key_cell),
      .settings_file = std::move(settings_file),
      .app_volume = std::move(app_volume),
      .volume_journal = std::move(volume_journal),
      .usage_store = std::move(usage),
      .calendar = std::move(calendar),
  };

  auto [command_tx, command_rx] = base::channel<core::EngineCommand>();
  auto [event_forwarder, event_rx] = core::engine_event_channel();
  // One snapshot object is shared by the engine's context, the EngineStart and the engine handle.
  auto snapshot = std::make_shared<core::SharedSnapshot>();
  auto [ready_tx, ready_rx] = base::channel<core::EngineReady>();

  core::EngineThreadContext context{
      .events = std::move(event_forwarder),
      .ready = std::move(ready_tx),
      .commands = std::move(command_rx),
      .config = std::move(config),
      .timings = core::default_engine_timings(),
      .snapshot = snapshot,
  };
  // The context takes the ready sender with it, so none is left here to hold the wait below open
  // if the engine ends early.
  auto thread = services.spawn_engine(std::move(context));
  if (!thread) return std::unexpected(ErrorCode::Internal);

  if (!ready_rx.recv()) {
    // The thread is joined before returning, since the return destroys the runtime and other
    // locals the engine may still be using.
    thread->join();
    return std::unexpected(ErrorCode::Internal);
  }

  // Members are initialised in the order written: commands copies command_tx before engine moves
  // it away. Were engine to come first, commands would be given a moved-from sender.
  EngineStart start{
      .commands = command_tx,
      .snapshot = snapshot,
      .events = std::move(event_rx),
      .runtime = std::move(runtime),
      .engine =
          std::make_unique<core::EngineHandle>(std::move(command_tx), snapshot, std::move(*thread)),
      .voices = std::move(voices),
      .key_verifier = std::move(key_verifier),
  };
  return start;
}

}  // namespace quorel::desktop
