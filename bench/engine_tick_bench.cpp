// One whole engine tick in call mode, both directions streaming over fake streams and fake
// sessions: the microphone into the cable and the call application's sound to the speakers, each
// playing translated speech while the user and the other party talk. The argument is the number
// of captured frames waiting per direction: 1 is the normal tick, 20 the most the uplink reads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <span>
#include <random>
#include <vector>

#include "quorel/core/engine/engine.hpp"
#include "quorel/testing/fake_engine.hpp"
#include "quorel/testing/fake_live.hpp"

namespace quorel::core {
namespace {

using namespace base::literals;

constexpr const char* kCallApp = "C:\\Apps\\call.exe";

// Speech-like noise: loud frames with a quiet one every tenth, so the detector keeps hearing it.
std::vector<float> talk(std::size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> v(frames * kFrameSamples);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = (i / kFrameSamples) % 10 == 9 ? 0.0f : d(rng);
  }
  return v;
}

std::vector<std::int16_t> translated_block(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 6000.0f);
  std::vector<std::int16_t> v(n);
  for (auto& x : v) x = static_cast<std::int16_t>(std::clamp(d(rng), -32000.0f, 32000.0f));
  return v;
}

struct CallEngine {
  CallEngine() {
    services.clock = clock;
    services.audio_devices->set_devices(
        {{"mic", "Microphone", DeviceFlow::Capture, true, DeviceKind::Physical},
         {"speakers", "Speakers", DeviceFlow::Render, true, DeviceKind::Physical},
         {"cable-out", "CABLE Input", DeviceFlow::Render, false, DeviceKind::Virtual}});
    services.virtual_mic->set(std::optional<VirtualMicInfo>({"cable-out", false}));
    services.app_audio->set_apps({{kCallApp, "Call", false}});
    services.credentials->put(KeySlot::Free, "free-key");
    Settings s;
    s.languages = LanguagePair{"en", "de"};
    s.call_scope = CallScope::Both;
    s.call_app = kCallApp;
    services.settings_file->store(s);
    EngineConfig config = services.config();
    config.connector = live;
    engine.emplace(std::move(config), default_engine_timings());
    engine->handle_command(EngineCommand::SetTranslationEnabled{true});

    mic = services.audio_devices->stream("mic");
    app = services.app_audio->stream(kCallApp);
    cable = services.audio_devices->stream("cable-out");
    speakers = services.audio_devices->stream("speakers");
  }

  // Both sides talk until both sessions are open, ready and streaming.
  void warm_up(std::size_t frames) {
    for (int k = 0; k < 300; ++k) {
      for (auto& s : live->sessions()) {
        if (s->phase() == SessionPhase::Connecting) s->ready();
      }
      feed(frames);
      tick();
    }
    drain();
  }
  // What the streams and sessions bring in one tick: captured speech on both sides, 10 ms of
  // translated speech from each session, the devices playing what was written.
  void feed(std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f, next = (next + 1) % kTalkFrames) {
      const std::size_t at = next * kFrameSamples;
      mic->push(std::span<const float>(mic_audio.data() + at, kFrameSamples));
      app->push(std::span<const float>(app_audio.data() + at, kFrameSamples));
    }
    for (auto& s : live->sessions()) {
      if (s->phase() == SessionPhase::Ready) s->audio(reply);
    }
    cable->play(cable->ring_capacity);
    speakers->play(speakers->ring_capacity);
  }
  void tick() {
    clock->advance(10_ms);
    engine->tick();
    drain();
  }
  // Publishes and throws the events away, as a bridge that keeps up would take them.
  void drain() {
    engine->publish(shared, channel.first);
    while (channel.second.try_recv()) {
    }
  }

  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<testing::FakeLiveConnector> live =
      std::make_shared<testing::FakeLiveConnector>();
  testing::FakeEngineServices services;
  std::optional<Engine> engine;
  SharedSnapshot shared;
  std::pair<EventForwarder, base::Receiver<EngineEvent>> channel = engine_event_channel();
  std::shared_ptr<testing::FakeStreamState> mic, app, cable, speakers;
  static constexpr std::size_t kTalkFrames = 1000;
  std::vector<float> mic_audio = talk(kTalkFrames, 1);
  std::vector<float> app_audio = talk(kTalkFrames, 2);
  std::size_t next = 0;
  std::vector<std::int16_t> reply = translated_block(240, 3);
};

void BM_EngineTickCallMode(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  CallEngine e;
  e.warm_up(frames);
  if (e.live->opened() < 2) state.SkipWithError("both sessions should be open");
  for (auto _ : state) {
    state.PauseTiming();
    e.feed(frames);
    e.clock->advance(10_ms);
    state.ResumeTiming();
    e.engine->tick();
    state.PauseTiming();
    e.drain();
    state.ResumeTiming();
  }
  state.counters["sessions"] = static_cast<double>(e.live->opened());
}
BENCHMARK(BM_EngineTickCallMode)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorel::core
