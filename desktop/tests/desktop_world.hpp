#pragma once
// What the engine start's tests build on: a temporary data folder, an in-memory vault holding a
// test key, and a simulated audio world in real time (the steady clock) with a physical default
// microphone, headphones and both ends of the virtual cable. Plus a look at the process's
// threads, to see which ones a start leaves running.

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorel/audio/context.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/platform/coreaudio/sim_audio.hpp"
#include "quorel/platform/priority.hpp"
#include "quorel/platform/process.hpp"
#include "quorel/platform/registry.hpp"
#include "quorel/store/credential_store.hpp"

namespace quorel::desktop::world {

namespace ca = platform::coreaudio;
using namespace base::literals;

inline constexpr std::string_view kApiKey = "AIzaDesktopTestKey-0123456789abcdef";

// Endpoint ids, as the system spells them.
inline constexpr std::string_view kMic = "{0.0.1.00000000}.{mic}";
inline constexpr std::string_view kHeadphones = "{0.0.0.00000000}.{headphones}";
inline constexpr std::string_view kCableIn = "{0.0.0.00000000}.{cable-input}";
inline constexpr std::string_view kCableOut = "{0.0.1.00000000}.{cable-output}";

inline std::u16string u16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The names of this process's threads as the system knows them (cut to 15 bytes).
inline std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  closedir(dir);
  return names;
}

inline std::size_t threads_named(std::string_view name) {
  return thread_names().count(std::string(name.substr(0, 15)));
}

// The threads an engine start runs, beside the client workers.
inline constexpr std::string_view kStartThreads[] = {"quorel-engine", "quorel-device-watch",
                                                     "quorel-app-watch", "quorel-app-volume",
                                                     "quorel-usage"};

// Every "quorel-" thread of this process, by name, but for two that live as long as the process:
// the HTTP agents' timer thread (the voice clients' agents start it once) and the sound server
// connection's loop (the machine form connects once).
inline std::multiset<std::string> quorel_threads() {
  std::multiset<std::string> out;
  for (const auto& n : thread_names()) {
    if (n.starts_with("quorel-") && n != "quorel-timers" && n != "quorel-pulse") out.insert(n);
  }
  return out;
}

// Waits on a condition in real time, bounded: checks it every 5 ms until it holds.
template <class Pred>
bool eventually(const base::Clock& clock, base::Duration limit, Pred pred) {
  const auto deadline = clock.elapsed() + limit;
  while (!pred()) {
    if (clock.elapsed() >= deadline) return pred();
    clock.sleep_for(5_ms);
  }
  return true;
}

// A joined thread can stay listed by the system for a moment after its join returned: waits,
// bounded, until no thread of the process is named `name` (cut to 15 bytes).
inline bool thread_ended(const base::Clock& clock, std::string_view name,
                         base::Duration limit = 2_s) {
  return eventually(clock, limit, [&] { return threads_named(name) == 0; });
}

// Every "quorel-" thread has ended, bounded as above.
inline bool quorel_threads_ended(const base::Clock& clock, base::Duration limit = 2_s) {
  return eventually(clock, limit, [] { return quorel_threads().empty(); });
}

struct TempFolder {
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorel-desktop-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path path;
};

struct DesktopWorld {
  explicit DesktopWorld(core::KeySlot key_slot = core::KeySlot::Free) {
    sim->add_endpoint(ca::SimEndpoint::capture(u16(kMic)).named(u"Microphone (USB Audio)").mix(1));
    sim->add_endpoint(ca::SimEndpoint::render(u16(kHeadphones)).named(u"Headphones (USB Audio)"));
    sim->add_endpoint(ca::SimEndpoint::render(u16(kCableIn))
                          .named(u"CABLE Input (VB-Audio Virtual Cable)")
                          .matching(u"VBAudioVACWDM")
                          .device_format(2));
    sim->add_endpoint(ca::SimEndpoint::capture(u16(kCableOut))
                          .named(u"CABLE Output (VB-Audio Virtual Cable)")
                          .matching(u"VBAudioVACWDM")
                          .device_format(2));
    for (const auto role : {ca::Role::Console, ca::Role::Multimedia, ca::Role::Communications}) {
      sim->set_default(ca::DataFlow::Capture, role, u16(kMic));
      sim->set_default(ca::DataFlow::Render, role, u16(kHeadphones));
    }
    sim->set_render_period(u16(kHeadphones), 10_ms);
    sim->set_render_period(u16(kCableIn), 10_ms);
    processes->add({4242, 1, u"C:\\Program Files\\Quorel\\quorel.exe", 1});
    processes->set_current(4242);
    sim->set_process_id(4242);

    const auto written = store::CredentialStore(vault).write_key(
        key_slot, std::span(reinterpret_cast<const std::uint8_t*>(kApiKey.data()), kApiKey.size()));
    if (!written) throw std::runtime_error("the test key could not be stored");
  }

  // The second form's services over this world; the live endpoint is given by the test.
  EngineServices services(std::string live_url = "wss://127.0.0.1:9/ws",
                          std::vector<std::vector<std::uint8_t>> roots = {}) const {
    EngineServices s;
    s.vault = vault;
    s.audio =
        audio::AudioContext::create(sim, clock, platform::noop_priority(), processes, registry);
    s.endpoints.live_websocket = std::move(live_url);
    s.endpoints.voices = "https://127.0.0.1:9/v1beta/voices";  // no test here asks for voices
    s.extra_roots = std::move(roots);
    return s;
  }

  std::shared_ptr<base::SteadyClock> clock = std::make_shared<base::SteadyClock>();
  std::shared_ptr<ca::SimAudio> sim = std::make_shared<ca::SimAudio>(clock);
  std::shared_ptr<platform::process::SimProcesses> processes =
      std::make_shared<platform::process::SimProcesses>();
  std::shared_ptr<platform::registry::SimRegistry> registry =
      std::make_shared<platform::registry::SimRegistry>();
  std::shared_ptr<store::MemoryVault> vault = std::make_shared<store::MemoryVault>();
  TempFolder data;
};

}  // namespace quorel::desktop::world
