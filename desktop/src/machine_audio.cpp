/*
 * Connects to the PulseAudio server and looks after a virtual cable on it, made of a null sink and
 * a microphone remapped from that sink's monitor. The process shares one audio context, and
 * pulse_of finds the Pulse system in a context or gives null when there is none.
 * PulseCableInstaller detects, loads and unloads the cable. CableKeeper runs a thread that server
 * notifications wake; it passes each usable look to CableMemory, which decides whether the cable
 * was lost with a server and has to be loaded again.
 */
#include "quorel/desktop/machine_audio.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "quorel/audio/identity.hpp"
#include "quorel/audio/probes.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/desktop/cable_setup/service.hpp"
#include "quorel/platform/coreaudio/sim_audio.hpp"
#include "quorel/platform/priority.hpp"
#include "quorel/platform/process.hpp"
#include "quorel/platform/registry.hpp"

namespace quorel::desktop {

namespace ca = platform::coreaudio;
namespace pa = platform::coreaudio::pulse;

namespace {

constexpr std::string_view kAudioTarget = "quorel_desktop::machine_audio";
constexpr std::string_view kPresenceTarget = "quorel_desktop::cable_setup::presence";
constexpr std::string_view kSetupTarget = "quorel_desktop::cable_setup::pulse";

}  // namespace

audio::ContextRef pulse_audio_context(pa::PulseOptions options) {
  std::shared_ptr<const base::Clock> clock = options.clock;
  // One clock serves the connection, the simulated system and the context, so their instants can
  // be compared.
  if (!clock) clock = std::make_shared<base::SteadyClock>();
  options.clock = clock;
  // Set whatever the caller asked for. A system that is returned may therefore still be without a
  // server, which is why warn_without_sound_server asks connected().
  options.wait_for_server = true;
  std::shared_ptr<ca::AudioSystem> system = pa::PulseAudio::connect(std::move(options));
  if (!system) {
    base::log::warn(kAudioTarget, "audio: no sound server can be reached; no audio devices");
    // The simulated system keeps the context's system non-null; pulse_of then gives null for it,
    // and the cable code stands aside.
    system = std::make_shared<ca::SimAudio>(clock);
  }
  // No registry on Linux: no browsers are known.
  return audio::AudioContext::create(std::move(system), clock, platform::noop_priority(),
                                     std::make_shared<platform::process::LinuxProcesses>(),
                                     std::make_shared<platform::registry::SimRegistry>());
}

audio::ContextRef machine_audio_context() {
  // Built on the first call, with thread-safe initialisation, and shared by every later one until
  // the program ends.
  static const audio::ContextRef context = pulse_audio_context({});
  return context;
}

std::shared_ptr<pa::PulseAudio> pulse_of(const audio::ContextRef& ctx) {
  return ctx ? std::dynamic_pointer_cast<pa::PulseAudio>(ctx->system) : nullptr;
}

void warn_without_sound_server(const audio::ContextRef& ctx) {
  const auto pulse = pulse_of(ctx);
  // Only a Pulse system still waiting for its server is reported here; having no Pulse system at
  // all was logged when the context was made.
  if (pulse && !pulse->connected()) {
    base::log::warn(kAudioTarget,
                    "audio: no sound server answered; no audio devices until one does");
  }
}

namespace pulse_cable {

// The space after the sink name matters beyond the syntax: find_cable_modules searches for the
// name with that space. The nested quotes keep a description with spaces in one value.
std::string cable_sink_arguments() {
  // No rewinds: the monitor, and the microphone made of it, then deliver without delay.
  return "sink_name=" + std::string(pa::kCableSinkName) +
         " rate=48000 norewinds=1 sink_properties='device.description=\"" +
         std::string(pa::kCableDescription) + "\"'";
}

// The master is the sink's monitor, so the sink must be loaded before this module.
std::string cable_source_arguments() {
  return "source_name=" + std::string(pa::kCableSourceName) +
         " master=" + std::string(pa::kCableSinkName) +
         ".monitor source_properties='device.description=\"" +
         std::string(pa::kCableSourceDescription) + "\"'";
}

namespace {

// The modules of the cable's ends that the server has loaded.
struct CableModules {
  std::optional<std::uint32_t> sink;
  std::optional<std::uint32_t> source;
};

// Finds the cable by module name and by the name in its arguments. The trailing space in each key
// stops a longer name from matching: a key "sink_name=cable " does not match "sink_name=cable2
// rate=48000". If an end is loaded twice, the later module in the list is the one kept.
CableModules find_cable_modules(const std::vector<pa::PulseModule>& modules) {
  const std::string sink_key = "sink_name=" + std::string(pa::kCableSinkName) + " ";
  const std::string source_key = "source_name=" + std::string(pa::kCableSourceName) + " ";
  CableModules found;
  for (const auto& m : modules) {
    if (m.name == "module-null-sink" && m.argument.find(sink_key) != std::string::npos) {
      found.sink = m.index;
    }
    if (m.name == "module-remap-source" && m.argument.find(source_key) != std::string::npos) {
      found.source = m.index;
    }
  }
  return found;
}

}  // namespace

// Goes by the devices the probe sees, not by the module list. A failed read is an error and not
// Absent; the keeper relies on this so as not to take it for a removed cable.
cable_setup::CableResult<CablePresence> PulseCableInstaller::presence() {
  audio::WinVirtualMicProbe probe(ctx_);
  const auto found = probe.probe();
  if (!found) {
    base::log::warn(kPresenceTarget, "vb-cable: devices not read: {}",
                    core::error_code_camel_name(found.error()));
    return std::unexpected(CableSetupError::Failed);
  }
  return *found ? CablePresence::Ready : CablePresence::Absent;
}

// Loads only the ends that are missing, so a complete cable is left as it is and counts as
// success. The path and the owner window have no use here.
cable_setup::CableResult<void> PulseCableInstaller::run_setup(const std::filesystem::path&,
                                                              cable_setup::OwnerWindow) {
  const auto failed = std::unexpected(CableSetupError::Failed);
  const auto pulse = pulse_of(ctx_);
  if (!pulse) return failed;
  const auto modules = pulse->list_modules();
  if (!modules) return failed;
  const CableModules present = find_cable_modules(*modules);
  // Set only when this call loads the sink, so undoing a failure never unloads a sink that was
  // there before.
  std::optional<std::uint32_t> sink_module;
  if (!present.sink) {
    const auto index = pulse->load_module("module-null-sink", cable_sink_arguments());
    if (!index) {
      base::log::warn(kSetupTarget, "vb-cable: cable sink not loaded: {}",
                      ca::hresult_text(index.error()));
      return failed;
    }
    sink_module = *index;
  }
  if (!present.source) {
    const auto index = pulse->load_module("module-remap-source", cable_source_arguments());
    if (!index) {
      base::log::warn(kSetupTarget, "vb-cable: cable microphone not loaded: {}",
                      ca::hresult_text(index.error()));
      // Half a cable is none: the sink loaded here goes again.
      if (sink_module) (void)pulse->unload_module(*sink_module);
      return failed;
    }
  }
  return {};
}

bool PulseCableInstaller::remove() {
  const auto pulse = pulse_of(ctx_);
  if (!pulse) return false;
  const auto modules = pulse->list_modules();
  if (!modules) return false;
  const CableModules present = find_cable_modules(*modules);
  // Stays true when nothing is loaded, so removing an absent cable succeeds.
  bool ok = true;
  // The microphone first: it records the sink's monitor.
  for (const auto& index : {present.source, present.sink}) {
    // The unload stands before "&& ok" so that it runs even after a failure: if the microphone's
    // unload fails, the sink is still tried and the result is false.
    if (index) ok = ca::succeeded(pulse->unload_module(*index)) && ok;
  }
  return ok;
}

}  // namespace pulse_cable

// Takes one look and returns true when the cable has to be set up again. Connection 0 means no
// server; any other number tells one connection from the next.
bool CableMemory::observe(std::uint64_t connection, bool present, base::Instant now) {
  if (connection == 0) {
    // The server is away: what was wanted stays so, an absence just before included.
    absent_since_.reset();
    return false;
  }
  if (connection != connection_) {
    // Example: connection 1 has the cable, looks at 0 leave connection_ at 1, and connection 2
    // comes without it. The numbers differ, connection_ is not 0 and wanted_ is still true, so the
    // cable is asked for again. Had it been given up on connection 1, the answer would be false.
    const bool again = connection_ != 0 && wanted_ && !present;
    connection_ = connection;
    absent_since_.reset();
    // A first look, or a server that answers late: the cable is what the server has.
    if (!again) wanted_ = present;
    return again;
  }
  if (present) {
    wanted_ = true;
    absent_since_.reset();
  } else if (wanted_) {
    // The first absent look starts the count and later ones only compare with it, so repeated
    // looks do not extend the grace. Once it has run out on the same connection, the absence
    // counts as intended.
    if (!absent_since_) {
      absent_since_ = now;
    } else if (base::since(now, *absent_since_) >= kGrace) {
      wanted_ = false;
    }
  }
  return false;
}

// Gives the keeper a time to wake, since the mere passing of the grace brings no notification.
// There is none while the cable is present or no longer wanted.
std::optional<base::Instant> CableMemory::grace_ends() const {
  if (!wanted_ || !absent_since_) return std::nullopt;
  return *absent_since_ + kGrace;
}

// What the keeper, its thread and the server's callbacks share. The mutex guards stop and changed;
// looks is atomic because it is read without the lock.
struct CableKeeper::Shared : ca::NotificationClient, pa::ConnectionWatcher {
  std::shared_ptr<const base::Clock> clock;
  std::shared_ptr<ca::DeviceEnumerator> devices;
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  bool changed = true;  // the first look is due at once
  std::atomic<std::uint64_t> looks{0};

  // On libpulse's thread: only marks that a look is due.
  void poke() {
    {
      std::lock_guard lock(mutex);
      changed = true;
    }
    clock->notify_all(cv);
  }
  void on_device_state_changed(std::u16string_view, std::uint32_t) override { poke(); }
  void on_device_added(std::u16string_view) override { poke(); }
  void on_device_removed(std::u16string_view) override { poke(); }
  // A new default device neither adds nor removes the cable, so no look is due.
  void on_default_device_changed(ca::DataFlow, ca::Role, std::u16string_view) override {}
  void on_property_value_changed(std::u16string_view, ca::PropertyKey) override { poke(); }
  void on_connection_changed(std::uint64_t) override { poke(); }
};

// Gives null when the context has no Pulse system or a step fails, after undoing the registrations
// made so far. The callbacks are registered before the thread starts, so an early change is kept
// in the flag.
std::unique_ptr<CableKeeper> CableKeeper::start(audio::ContextRef ctx,
                                                std::shared_ptr<const base::Clock> clock) {
  const auto pulse = pulse_of(ctx);
  if (!pulse) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->clock = std::move(clock);
  auto devices = pulse->create_device_enumerator();
  if (!devices || !ca::succeeded(pulse->register_connection_watcher(shared))) return nullptr;
  if (!ca::succeeded((*devices)->register_endpoint_notification_callback(shared))) {
    (void)pulse->unregister_connection_watcher(shared);
    return nullptr;
  }
  // Kept because the callback has to be unregistered from the same enumerator later.
  shared->devices = *devices;
  auto thread = base::spawn("quorel-cable-keeper", base::kStack2MiB, [shared, pulse, ctx] {
    pulse_cable::PulseCableInstaller installer(ctx);
    CableMemory memory;
    std::unique_lock lock(shared->mutex);
    while (!shared->stop) {
      // Cleared before the look, not after: a change that arrives during it sets the flag again
      // and the wait below ends at once.
      shared->changed = false;
      // The look talks to the server while poke needs this mutex on libpulse's thread; holding it
      // would block that thread.
      lock.unlock();
      // The connection read on both sides: a look that spans a reconnection is not one (the
      // change it missed marks the next look as due).
      const std::uint64_t connection = pulse->connection();
      // With no server the probe is skipped. That counts as a read, so the memory still learns of
      // connection 0.
      const auto presence = connection == 0 ? std::nullopt : std::optional(installer.presence());
      const bool read = !presence || presence->has_value();
      if (connection == pulse->connection() && read) {
        const bool present = presence && **presence == CablePresence::Ready;
        if (memory.observe(connection, present, shared->clock->elapsed())) {
          base::log::info(kSetupTarget, "vb-cable: setting the cable up again on the new server");
          if (!installer.run_setup({}, std::nullopt)) {
            base::log::warn(kSetupTarget, "vb-cable: the cable was not set up again");
          }
        }
      }
      ++shared->looks;
      std::optional<base::Instant> next = memory.grace_ends();
      if (!read) {
        // A failed read may be followed by no notification, so a retry time is added. With no
        // grace running, max stands in for it and the retry time is the earlier.
        next = std::min(next.value_or(base::Instant::max()),
                        shared->clock->elapsed() + kRetryInterval);
      }
      lock.lock();
      // With neither a grace nor a retry pending, only a notification or the stop ends the wait.
      shared->clock->wait_until(lock, shared->cv, next.value_or(base::Instant::max()),
                                [&] { return shared->stop || shared->changed; });
    }
  });
  if (!thread) {
    base::log::warn(kSetupTarget, "vb-cable: no thread to keep the cable");
    (void)shared->devices->unregister_endpoint_notification_callback(shared);
    (void)pulse->unregister_connection_watcher(shared);
    return nullptr;
  }
  std::unique_ptr<CableKeeper> keeper(new CableKeeper(std::move(shared), pulse));
  keeper->thread_ = std::move(*thread);
  return keeper;
}

// The flag is set under the lock so that the thread cannot miss it between its check and its
// sleep. A look in progress finishes before the join returns, and the callbacks are unregistered
// only after that.
CableKeeper::~CableKeeper() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->clock->notify_all(shared_->cv);
  thread_.join();
  (void)shared_->devices->unregister_endpoint_notification_callback(shared_);
  (void)pulse_->unregister_connection_watcher(shared_);
}

std::uint64_t CableKeeper::looks() const { return shared_->looks.load(); }

void keep_machine_cable() {
  // Later calls do nothing, even if the first gave null. The context is complete before the keeper
  // is, so at exit the keeper is destroyed first.
  static const std::unique_ptr<CableKeeper> keeper =
      CableKeeper::start(machine_audio_context(), std::make_shared<base::SteadyClock>());
}

std::unique_ptr<cable_setup::CableInstaller> machine_cable_installer() {
  auto ctx = machine_audio_context();
  if (pulse_of(ctx)) return std::make_unique<pulse_cable::PulseCableInstaller>(std::move(ctx));
  return std::make_unique<cable_setup::UnavailableCableInstaller>();
}

// For an app's normalised identity, gives the icon and binary names of its streams, one entry per
// stream, repeats included. The streams are read anew at each call.
platform::icons::StreamNamesOf machine_stream_names() {
  return [](std::string_view id) {
    std::vector<platform::icons::StreamNames> out;
    const auto pulse = pulse_of(machine_audio_context());
    if (!pulse) return out;
    for (const pa::PulseStreamNames& s : pulse->stream_names()) {
      // A stream without a process id, or whose executable cannot be found, is passed over. The
      // path is normalised before comparing, so id must be in that form too.
      const auto exe = s.pid == 0 ? std::nullopt : platform::process::linux_exe_path(s.pid);
      if (exe && audio::normalize_identity(base::utf8_to_utf16_lossy(*exe)) == id) {
        out.push_back({s.icon_name, s.binary});
      }
    }
    return out;
  };
}

}  // namespace quorel::desktop
