#pragma once
// An engine on the test's thread over fake services and a scriptable live connector, in virtual
// time: the test runs commands and ticks, plays the sessions' side, and reads back events and the
// published snapshot. EngineProbe stands in for the parts of a direction that the uplink drives.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorel/core/engine/engine.hpp"
#include "quorel/testing/fake_engine.hpp"
#include "quorel/testing/fake_live.hpp"

namespace quorel::core {

struct EngineProbe {
  static DirectionBlock& direction(Engine& e, Direction d) { return e.block(d); }
  static const RecordingRef& finished_recording(const Engine& e) { return e.finished_recording_; }
  static TrialOutcome shown_outcome(const Engine& e) { return e.last_trial_outcome_; }
  static const Assembly& assembly(const Engine& e) { return e.assembly_; }
  static std::uint64_t& month_cost(Engine& e) { return e.usage_.edit_periods().month.cost_usd_micros; }
  // The user starts speaking, as the uplink tells it: the sentence player, then the machine.
  static void speech_started(Engine& e, Direction d) {
    DirectionBlock& b = e.block(d);
    const base::Instant now = e.config_.clock->elapsed();
    if (b.sentence) b.sentence->user_activity(UserActivity::SpeechBegan, now);
    e.tell_speech_started(d, now);
    e.pump_machine(d);
  }
  static void speech_ended(Engine& e, Direction d) {
    DirectionBlock& b = e.block(d);
    const base::Instant now = e.config_.clock->elapsed();
    if (b.sentence) b.sentence->user_activity(UserActivity::SpeechEnded, now);
    b.told_speaking = false;
    b.machine->feed(MachineInput::SpeechEnded{});
    e.pump_machine(d);
  }
  // One frame of the outbound sentence player, as the uplink's after-frame step plays it.
  static void play_sentence_frame(Engine& e) {
    std::array<float, kFrameSamples> frame;
    if (e.outbound_.sentence) e.outbound_.sentence->step(e.config_.clock->elapsed(), frame);
  }
};

namespace engine_test {

using namespace base::literals;
using testing::FakeLiveConnector;
using testing::FakeLiveSession;

// Event kinds by position.
enum Kind : std::uint8_t {
  kTranslationEnabledChanged = 0,
  kTranslationElapsed = 1,
  kSettingsChanged = 2,
  kStateChanged = 3,
  kOutputRouteChanged = 4,
  kError = 5,
  kDevicesChanged = 6,
  kUsageChanged = 7,
  kSavedUsageChanged = 8,
  kSpendingAlert = 9,
  kApiKeyPresenceChanged = 10,
  kApiKeysChanged = 11,
  kKeyInUseChanged = 12,
  kLevels = 14,
  kModeChanged = 16,
  kTryVoiceChanged = 17,
  kRecordingChanged = 18,
  kPlaybackSummary = 19,
};

inline Settings with_languages(Settings s = {}) {
  s.languages = LanguagePair{"en", "de"};
  return s;
}

// Listen mode on a chosen application.
inline Settings listening(Settings s = with_languages()) {
  s.start_mode = StartMode::Listen;
  s.listen_app = "C:\\Apps\\player.exe";
  return s;
}

inline std::vector<std::int16_t> speech(std::size_t n, std::int16_t v = 4000) {
  return std::vector<std::int16_t>(n, v);
}

struct Rig {
  // The services are scripted before `start` builds the engine.
  explicit Rig(std::optional<Settings> stored = with_languages(), bool free_key = true) {
    services.clock = clock;
    services.settings_file->store(std::move(stored));
    // A machine with a microphone, speakers, the cable and the applications the tests name.
    services.audio_devices->set_devices(
        {{"mic", "Microphone", DeviceFlow::Capture, true, DeviceKind::Physical},
         {"speakers", "Speakers", DeviceFlow::Render, true, DeviceKind::Physical},
         {"cable-out", "CABLE Input", DeviceFlow::Render, false, DeviceKind::Virtual}});
    services.virtual_mic->set(std::optional<VirtualMicInfo>({"cable-out", false}));
    services.app_audio->set_apps({{"C:\\Apps\\call.exe", "Call", false},
                                  {"C:\\Apps\\player.exe", "Player", false}});
    if (free_key) services.credentials->put(KeySlot::Free, "free-key");
  }
  void start() {
    EngineConfig config = services.config();
    config.connector = live;
    engine.emplace(std::move(config), default_engine_timings());
    publish();
    events();
  }

  void run(EngineCommand c) {
    engine->handle_command(std::move(c));
    publish();
  }
  void tick(base::Duration step = 10_ms) {
    clock->advance(step);
    engine->tick();
    publish();
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }
  void publish() { engine->publish(shared, forwarder); }

  // Everything queued since the last call.
  std::vector<EngineEvent> events() {
    std::vector<EngineEvent> out;
    while (auto e = receiver.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  std::vector<std::uint8_t> kinds() {
    std::vector<std::uint8_t> out;
    for (const auto& e : events()) out.push_back(e.index());
    return out;
  }
  // The kinds without the state and route changes of the machines.
  std::vector<std::uint8_t> kinds_but_machine() {
    std::vector<std::uint8_t> out;
    for (const auto& e : events()) {
      if (!e.is<EngineEvent::StateChanged>() && !e.is<EngineEvent::OutputRouteChanged>()) {
        out.push_back(e.index());
      }
    }
    return out;
  }
  std::vector<ErrorCode> errors() {
    std::vector<ErrorCode> out;
    for (const auto& e : events()) {
      if (const auto* err = e.get_if<EngineEvent::Error>()) out.push_back(err->code);
    }
    return out;
  }

  const EngineSnapshot& snapshot() const { return engine->snapshot(); }
  const Settings& settings() const { return engine->snapshot().settings; }
  SessionState state(Direction d) const {
    return d == Direction::Outbound ? shared.clone().outbound.state : shared.clone().inbound.state;
  }
  const SessionMachine* machine(Direction d) const { return engine->session_machine(d); }
  DirectionBlock& direction(Direction d) { return EngineProbe::direction(*engine, d); }

  std::shared_ptr<testing::JumpClock> clock = std::make_shared<testing::JumpClock>();
  std::shared_ptr<FakeLiveConnector> live = std::make_shared<FakeLiveConnector>();
  testing::FakeEngineServices services;
  std::optional<Engine> engine;
  SharedSnapshot shared;
  std::pair<EventForwarder, base::Receiver<EngineEvent>> channel = engine_event_channel();
  EventForwarder& forwarder = channel.first;
  base::Receiver<EngineEvent>& receiver = channel.second;
};

}  // namespace engine_test
}  // namespace quorel::core
