// The uplink inside the running engine: the user's speech on the microphone opens a session and
// reaches it, and the listened application is turned down while its translation plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "engine_rig.hpp"

namespace quorel::core {
namespace {

using namespace engine_test;
using Call = testing::FakeAppVolume::Call;

std::vector<float> tone_frame(float amplitude) {
  std::vector<float> v(kFrameSamples);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 *
                                                   static_cast<double>(i) / 48'000.0));
  }
  return v;
}

// Half a second of quiet fills the pre-roll, then the user speaks.
void start_speaking(Rig& r, testing::FakeStreamState& mic) {
  for (int k = 0; k < 50; ++k) {
    mic.push(std::vector<float>(kFrameSamples, 0.0f));
    r.tick();
  }
  for (int k = 0; k < 3; ++k) {
    mic.push(tone_frame(0.3f));
    r.tick();
  }
}

TEST(UplinkEngine, SpeechOnTheMicrophoneOpensASessionAndReachesIt) {
  Settings s = with_languages();
  s.call_scope = CallScope::Mine;  // the user's voice into the cable only
  Rig r(s);
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  const auto mic = r.services.audio_devices->stream("mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(r.live->opened(), 0u) << "dormant until the user speaks";

  start_speaking(r, *mic);
  ASSERT_EQ(r.live->opened(), 1u);
  EXPECT_EQ(r.state(Direction::Outbound), SessionState::connecting());
  FakeLiveSession& session = r.live->last();
  EXPECT_TRUE(session.sent().empty()) << "held until the session is ready";

  r.live->last().ready();
  const auto cable = r.services.audio_devices->stream("cable-out");
  std::size_t fed = 0;
  for (int k = 0; k < 30; ++k) {
    mic->push(tone_frame(0.3f));
    fed = cable->written.size();
    cable->play(kFrameSamples);
    r.tick();
  }
  EXPECT_EQ(r.state(Direction::Outbound), SessionState::streaming());
  ASSERT_GE(session.sent().size(), 3u);
  for (const auto& chunk : session.sent()) EXPECT_EQ(chunk.size(), kChunkSamples);
  // The first chunk began in the pre-roll: quiet first, then the speech.
  EXPECT_EQ(session.sent()[0].front(), 0);
  EXPECT_EQ(r.direction(Direction::Outbound).usage.sent_audio,
            (100_ms).saturating_mul(session.sent().size()));
  // The cable is fed every tick with a drift-corrected frame.
  std::lock_guard lock(cable->mutex);
  EXPECT_GE(cable->written.size() - fed, kFrameSamples - 1);
}

// The non-zero samples `session` was sent while the user kept speaking into the microphone and a
// second of translation from `translating` played on `output`.
std::size_t heard_while_translation_plays(Rig& r, FakeLiveSession& translating,
                                          const std::function<FakeLiveSession&()>& session,
                                          const std::string& output) {
  const auto mic = r.services.audio_devices->stream("mic");
  const auto out = r.services.audio_devices->stream(output);
  EXPECT_NE(out, nullptr) << output;
  if (!mic || !out) return 0;
  translating.audio(speech(24'000));
  r.tick();
  const std::size_t before = session().sent().size() + 2;  // past what was on its way
  for (int k = 0; k < 60; ++k) {
    mic->push(tone_frame(0.3f));
    out->play(kFrameSamples);
    r.tick();
  }
  std::size_t heard = 0;
  const auto& sent = session().sent();
  for (std::size_t i = before; i < sent.size(); ++i) {
    heard += static_cast<std::size_t>(
        std::count_if(sent[i].begin(), sent[i].end(), [](std::int16_t v) { return v != 0; }));
  }
  return heard;
}

// Speak mode with the echo guard on: the user speaks, the session opens and is ready.
FakeLiveSession& speaking_to(Rig& r) {
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  start_speaking(r, *r.services.audio_devices->stream("mic"));
  [&] { ASSERT_EQ(r.live->opened(), 1u); }();
  r.live->last().ready();
  r.tick();
  return r.live->last();
}

Settings speaking(SpeakOutput output) {
  Settings s = with_languages();
  s.start_mode = StartMode::Speak;
  s.speak_output = std::move(output);
  s.speak_echo_guard = true;
  return s;
}

TEST(UplinkEngine, TheEchoGuardClosesTheMicrophoneOnlyWhileItsTranslationIsHeard) {
  struct Case {
    const char* name;
    const char* chosen;
    bool unplug_cable;
    const char* heard_on;
    bool closes;
  };
  const Case cases[] = {
      {"into the cable from the start: nobody hears it here", "cable-out", false, "cable-out",
       false},
      {"on the speakers", "speakers", false, "speakers", true},
      {"the cable unplugged: the translation moves to the speakers", "cable-out", true, "speakers",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(speaking(SpeakOutput::device(c.chosen)));
    FakeLiveSession& s = speaking_to(r);
    if (c.unplug_cable) {
      r.services.audio_devices->set_devices(
          {{"mic", "Microphone", DeviceFlow::Capture, true, DeviceKind::Physical},
           {"speakers", "Speakers", DeviceFlow::Render, true, DeviceKind::Physical}});
      r.services.virtual_mic->set(std::nullopt);
      r.services.audio_devices->notify_change();
      r.tick();
    }
    const std::size_t heard = heard_while_translation_plays(
        r, s, [&]() -> FakeLiveSession& { return s; }, c.heard_on);
    EXPECT_EQ(heard == 0, c.closes) << heard;
  }
}

TEST(UplinkEngine, ACallScopeWideningToTheUsersVoiceClosesTheMicrophoneInSpeakerMode) {
  Settings s = with_languages();
  s.start_mode = StartMode::Call;
  s.call_scope = CallScope::Other;
  s.call_app = "C:\\Apps\\call.exe";
  s.speaker_mode = true;
  Rig r(s);
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  r.run(EngineCommand::SetCallScope{CallScope::Both});
  // The other side speaks: their session opens, then the user's.
  const auto app = r.services.app_audio->stream("C:\\Apps\\call.exe");
  const auto mic = r.services.audio_devices->stream("mic");
  ASSERT_NE(app, nullptr);
  ASSERT_NE(mic, nullptr);
  for (int k = 0; k < 53; ++k) {
    const std::vector<float> frame =
        k < 50 ? std::vector<float>(kFrameSamples, 0.0f) : tone_frame(0.3f);
    app->push(frame);
    mic->push(frame);
    r.tick();
  }
  ASSERT_EQ(r.live->opened(), 2u);
  FakeLiveSession* theirs = nullptr;
  FakeLiveSession* mine = nullptr;
  for (const auto& session : r.live->sessions()) {
    session->ready();
    (session->request().target_language == "de" ? mine : theirs) = session.get();
  }
  r.tick();
  ASSERT_TRUE(theirs && mine);
  EXPECT_EQ(heard_while_translation_plays(
                r, *theirs, [&]() -> FakeLiveSession& { return *mine; }, "speakers"),
            0u);
}

Settings listening_at_a_quarter() {
  Settings s = listening();
  s.original_volume_percent = 25;
  return s;
}

// Half a second of translated speech plays; returns the compensation applied meanwhile to the
// application's captured sound.
float duck(Rig& r) {
  r.services.app_volume->set_levels("C:\\Apps\\player.exe", AppLevels{{}, 0.8f});
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  FakeLiveSession& session = r.live->last();
  session.ready();
  r.tick();
  for (int k = 0; k < 5; ++k) session.audio(speech(2400));
  const auto speakers = r.services.audio_devices->stream("speakers");
  const auto app = r.services.app_audio->stream("C:\\Apps\\player.exe");
  float compensation = 0.0f;
  for (int k = 0; k < 80; ++k) {
    speakers->play(kFrameSamples);
    // While it is turned down, the application's captured sound is raised to its own level.
    if (k == 70) app->push(std::vector<float>(kFrameSamples, 0.1f));
    r.tick();
    if (k == 70) compensation = r.direction(Direction::Inbound).uplink.compensator().target();
  }
  return compensation;
}

bool restored_to_prior(const Rig& r) {
  for (const Call& c : r.services.app_volume->calls()) {
    if (c.kind == Call::Kind::Restore && c.levels == AppLevels{{}, 0.8f}) return true;
  }
  return false;
}

TEST(UplinkEngine, TheListenedApplicationIsTurnedDownWhileItsTranslationPlays) {
  Rig r(listening_at_a_quarter());
  const float compensation = duck(r);
  std::vector<Call> plans;
  for (const Call& c : r.services.app_volume->calls()) {
    if (c.kind == Call::Kind::ApplyDetached) plans.push_back(c);
  }
  ASSERT_FALSE(plans.empty());
  EXPECT_NEAR(plans.back().levels.default_level, 0.8f * 0.25f, 1e-4f);
  ASSERT_EQ(r.services.volume_journal->stored().size(), 1u) << "journaled before the first change";
  EXPECT_FLOAT_EQ(compensation, 1.0f / 0.25f);

  // Switching translation off gives the application its volume back.
  r.run(EngineCommand::SetTranslationEnabled{false});
  EXPECT_TRUE(restored_to_prior(r));
  EXPECT_TRUE(r.services.volume_journal->stored().empty());
  EXPECT_EQ(r.direction(Direction::Inbound).uplink.compensator().points(), 0u);
}

TEST(UplinkEngine, AnEngineReleasedWithoutShutdownStillGivesTheVolumeBack) {
  Rig r(listening_at_a_quarter());
  duck(r);
  ASSERT_FALSE(restored_to_prior(r));
  r.engine.reset();
  EXPECT_TRUE(restored_to_prior(r));
  EXPECT_TRUE(r.services.volume_journal->stored().empty());
}

}  // namespace
}  // namespace quorel::core
