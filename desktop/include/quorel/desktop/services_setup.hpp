#pragma once
// The desktop services' part of the set-up hook: the language catalog service, registered, with
// its one download; the translation model service with its refresh loop; the voices registered
// and ended by the shutdown. And the voice bodies' view of the `Shell`.

#include <memory>
#include <string>
#include <utility>

#include "quorel/base/clock.hpp"
#include "quorel/desktop/commands/command_error.hpp"
#include "quorel/desktop/remote_catalogs.hpp"
#include "quorel/desktop/shell/setup.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/desktop/voices.hpp"
#include "quorel/gemini/http_agent.hpp"

namespace quorel::desktop {

// The program passes the defaults; tests their loopback host, its root and a clock of their own.
struct DesktopServicesOptions {
  std::string raw_file_host = std::string(kRawFileHost);
  gemini::HttpAgentOptions agent;
  std::shared_ptr<const base::Clock> model_clock = base::system_clock();
};

// Fills the hook's `languages`, `model` and `register_voices` slots and the shutdown's
// `advance_voice_generation` step.
void add_desktop_services(SetupServices& services, DesktopServicesOptions options = {});

// The key slot in use (from the engine's snapshot) and a copy of that slot's counters, read
// under their lock.
std::pair<core::KeySlot, KeyVersion> active_key_entry(const Shell& shell);

// A voice body's failure as the command answers it.
CommandError command_error(const VoiceError& error);

// What the voice bodies read and send through the `Shell`.
class ShellVoiceHost final : public VoiceHost {
 public:
  explicit ShellVoiceHost(std::shared_ptr<const Shell> shell) : shell_(std::move(shell)) {}

  core::EngineSnapshot snapshot() const override;
  KeyStamp active_key_entry() const override;
  bool send_command(core::EngineCommand command) const override;

 private:
  std::shared_ptr<const Shell> shell_;
};

}  // namespace quorel::desktop
