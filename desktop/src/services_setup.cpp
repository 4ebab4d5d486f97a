/*
 * Fills the setup slots with the desktop's own services: the language catalog, the translation
 * model and the voices. The first two are factories that build a service when called and hand back
 * its work as a closure that keeps the service alive. The voices are built by the engine start
 * instead, so a holder shared by two hooks carries them from registration to shutdown. The
 * remaining functions read the shell's snapshot and key versions, send engine commands and turn
 * voice errors into command errors.
 */
#include "quorel/desktop/services_setup.hpp"

#include <mutex>

#include "quorel/desktop/language_catalog.hpp"
#include "quorel/desktop/translation_model.hpp"

namespace quorel::desktop {

namespace {

// The voices once the engine start built them, for the shutdown step that ends their preview.
// The loop thread writes it; the shutdown may read it from the update's install thread.
struct VoicesHolder {
  std::mutex mutex;
  std::shared_ptr<Voices> voices;
};

}  // namespace

void add_desktop_services(SetupServices& services, DesktopServicesOptions options) {
  services.languages = [options](shell::AppHandle& app, const store::Path& languages_file) {
    auto service = std::make_shared<LanguageCatalogService>(languages_file);
    app.manage(service);
    EmitToAllWindows emit = [app](std::string_view event, std::string_view payload) {
      return app.emit(event, std::string(payload)).has_value();
    };
    LanguagesDownload download{options.raw_file_host, options.agent};
    return std::function<void()>(
        [emit = std::move(emit), service = std::move(service), download = std::move(download)] {
          languages_download_thread(emit, *service, download);
        });
  };

  services.model = [options](const store::Path& model_file) {
    auto service = std::make_shared<TranslationModelService>(model_file);
    ModelRefresh refresh{options.raw_file_host, options.agent, options.model_clock};
    // Taken before `service` is moved into the closure below, which leaves the local pointer
    // empty.
    auto slot = service->model_slot();
    // The loop owns the service from here on; only the slot is shared with the connector.
    return std::pair{std::move(slot), std::function<void()>([service = std::move(service),
                                                             refresh = std::move(refresh)] {
                       model_refresh_loop(*service, refresh);
                     })};
  };

  // Both hooks capture this one holder, so the shutdown step sees voices that were registered
  // after this function returned.
  auto holder = std::make_shared<VoicesHolder>();
  services.register_voices = [holder](shell::AppHandle& app, EngineStart& start) {
    if (!start.voices) return;
    app.manage(start.voices);
    std::lock_guard lock(holder->mutex);
    holder->voices = start.voices;
  };
  services.shutdown_steps.advance_voice_generation = [holder] {
    // Copied under the lock and used after its release, so `advance_generation` does not run with
    // the mutex held. Without registered voices the pointer is null and the step does nothing.
    std::shared_ptr<Voices> voices;
    {
      std::lock_guard lock(holder->mutex);
      voices = holder->voices;
    }
    if (voices) voices->advance_generation();
  };
}

std::pair<core::KeySlot, KeyVersion> active_key_entry(const Shell& shell) {
  const core::KeySlot slot = shell.snapshot->clone().settings.active_key;
  return {slot, shell.key_versions->get(slot)};
}

CommandError command_error(const VoiceError& error) {
  switch (error.kind) {
    case VoiceError::Kind::InvalidArgument:
      return CommandError::invalid_argument();
    case VoiceError::Kind::EngineStopped:
      return CommandError::engine_stopped();
    case VoiceError::Kind::Code:
      break;
  }
  // The switch has no default, so a compiler can warn about a kind added later, which would
  // otherwise end up here.
  return CommandError::core(error.code);
}

core::EngineSnapshot ShellVoiceHost::snapshot() const { return shell_->snapshot->clone(); }

KeyStamp ShellVoiceHost::active_key_entry() const {
  // Qualified because the member of the same name hides the free function.
  const auto [slot, version] = desktop::active_key_entry(*shell_);
  return {slot, version.changes, version.stores};
}

bool ShellVoiceHost::send_command(core::EngineCommand command) const {
  auto commands = shell_->commands;  // a sender of its own: sending needs it mutable
  return commands.try_send(std::move(command)) == base::SendStatus::Ok;
}

}  // namespace quorel::desktop
