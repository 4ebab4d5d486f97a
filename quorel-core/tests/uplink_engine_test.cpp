// The uplink inside the running engine: the user's speech on the microphone opens a session and
// reaches it, and the listened application is turned down while its translation plays.

#include <gtest/gtest.h>

#include <cmath>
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

TEST(UplinkEngine, SpeechOnTheMicrophoneOpensASessionAndReachesIt) {
  Settings s = with_languages();
  s.call_scope = CallScope::Mine;  // the user's voice into the cable only
  Rig r(s);
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  const auto mic = r.services.audio_devices->stream("mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(r.live->opened(), 0u) << "dormant until the user speaks";

  // Half a second of quiet fills the pre-roll, then the user speaks.
  for (int k = 0; k < 50; ++k) {
    mic->push(std::vector<float>(kFrameSamples, 0.0f));
    r.tick();
  }
  for (int k = 0; k < 3; ++k) {
    mic->push(tone_frame(0.3f));
    r.tick();
  }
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
