// Settings commands on a running engine: the save-store-announce order, unchanged values, the
// live and speak locks, and the assembly's effect on the directions.

#include <gtest/gtest.h>

#include <functional>

#include "engine_rig.hpp"

namespace quorel::core {
namespace {

using namespace engine_test;

// Each row gets its own rig and sends its command twice, first with a failing save and then with a
// working one. The rows differ in the follow-up work a change sets off, yet must give the same two
// events in the same order.
TEST(SettingsCommands, AFailedSaveIsReportedFirstAndTheChangeKeptAnUnchangedValueDoesNothing) {
  struct Case {
    const char* what;
    // A factory and not a stored command, because the rig's run takes the command by value and
    // moves it on, and each row needs it twice.
    std::function<EngineCommand()> command;
    std::function<bool(const Settings&)> applied;
  };
  const Case cases[] = {
      {"theme", [] { return EngineCommand::SetTheme{Theme::Dark}; },
       [](const Settings& s) { return s.theme == Theme::Dark; }},
      {"languages (rebuilds the directions)",
       [] { return EngineCommand::SetLanguages{LanguagePair{"en", "fr"}}; },
       [](const Settings& s) { return s.languages->theirs == "fr"; }},
      {"call scope (applies the assembly)", [] { return EngineCommand::SetCallScope{CallScope::Both}; },
       [](const Settings& s) { return s.call_scope == CallScope::Both; }},
      {"translation volume", [] { return EngineCommand::SetTranslationVolume{40}; },
       [](const Settings& s) { return s.translation_volume_percent == 40; }},
  };
  for (const auto& c : cases) {
    Rig r;
    r.start();
    // Scripted after start, so the failure meets the command's save while the engine already runs
    // on good settings.
    r.services.settings_file->fail_save(ErrorCode::SettingsUnavailable);
    const Settings on_file = *r.services.settings_file->stored();

    r.run(c.command());
    const auto events = r.events();
    std::vector<std::uint8_t> kinds;
    // Some rows also move the session machines, and leaving those events out lets one expected
    // list serve all rows. The rig's kinds_but_machine filters the same way but drains the queue,
    // and the events themselves are still needed below.
    for (const auto& e : events) {
      if (!e.is<EngineEvent::StateChanged>() && !e.is<EngineEvent::OutputRouteChanged>()) {
        kinds.push_back(e.index());
      }
    }
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{kError, kSettingsChanged})) << c.what;
    // Read from the unfiltered list, so the error has to come before the machines' events as well
    // as before the settings event.
    EXPECT_EQ(events.front().get_if<EngineEvent::Error>()->code, ErrorCode::SettingsUnavailable);
    EXPECT_FALSE(events.front().get_if<EngineEvent::Error>()->direction.has_value());
    EXPECT_TRUE(c.applied(r.settings())) << c.what << ": kept in memory";
    EXPECT_TRUE(c.applied(r.shared.clone().settings)) << c.what << ": and published";
    EXPECT_EQ(*r.services.settings_file->stored(), on_file) << c.what << ": the file is as it was";
    // The failed attempt is counted too. The count staying at 1 after the repeat therefore means
    // that no second save was even tried.
    EXPECT_EQ(r.services.settings_file->saves().size(), 1u);

    // The same value again: nothing saved, nothing announced, no follow-up.
    r.services.settings_file->fail_save(std::nullopt);
    // The rig publishes after each command, so an equal count shows that publishing an unchanged
    // snapshot writes nothing.
    const auto published = r.shared.writes();
    r.run(c.command());
    EXPECT_TRUE(r.events().empty()) << c.what;
    EXPECT_EQ(r.services.settings_file->saves().size(), 1u) << c.what;
    EXPECT_EQ(r.shared.writes(), published) << c.what << ": nothing to publish";
  }
}

TEST(SettingsCommands, OnlyAChangedLanguagePairRenewsTheSession) {
  Rig r(listening());
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  ASSERT_EQ(r.live->opened(), 1u) << "listen mode connects at once";
  // The fake session's readiness reaches the machine on the next tick, so the state is read only
  // after it.
  r.live->last().ready();
  r.tick();
  ASSERT_EQ(r.state(Direction::Inbound), SessionState::streaming());

  r.run(EngineCommand::SetLanguages{LanguagePair{"en", "de"}});
  // 100 ticks of 10 ms make one second, well past the debounce measured below, so a delayed
  // restart would show here as well.
  r.ticks(100);
  EXPECT_EQ(r.live->opened(), 1u) << "the same pair changes nothing";

  r.run(EngineCommand::SetLanguages{LanguagePair{"fr", "de"}});
  // 39 ticks are 390 ms and two more make 410 ms, so the restart must fall between these times. A
  // change to the debounce time has to move these numbers with it.
  r.ticks(39);
  EXPECT_EQ(r.live->opened(), 1u) << "the restart waits for the debounce";
  r.ticks(2);
  ASSERT_EQ(r.live->opened(), 2u);
  EXPECT_EQ(r.live->last().request().target_language, "fr") << "inbound translates into mine";
}

// The settings keep the default call mode and the default scope, Other, so translation begins with
// the inbound direction alone. Widening and narrowing the scope must then move the outbound
// direction only, with inbound dormant at each point where it is read.
TEST(SettingsCommands, CallScopeStartsAndStopsTheOutboundDirectionWhileTranslating) {
  Settings s = with_languages();
  s.call_app = "C:\\Apps\\call.exe";
  Rig r(s);
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  EXPECT_EQ(r.state(Direction::Outbound), SessionState::off()) << "scope other: no voice part";
  EXPECT_EQ(r.state(Direction::Inbound), SessionState::dormant());

  r.run(EngineCommand::SetCallScope{CallScope::Both});
  EXPECT_EQ(r.state(Direction::Outbound), SessionState::dormant()) << "waits for the user's speech";
  EXPECT_TRUE(r.snapshot().assembly.voice.has_value());

  r.run(EngineCommand::SetCallScope{CallScope::Other});
  EXPECT_EQ(r.state(Direction::Outbound), SessionState::off());
  EXPECT_EQ(r.state(Direction::Inbound), SessionState::dormant());
}

// The lock holds while translation is on in speak mode. A refused change reports LockedWhileLive
// and leaves the settings as they were, and the same change goes through once translation is off.
TEST(SettingsCommands, SpeakOutputAndPlaybackAreLockedWhileSpeakTranslates) {
  Settings s = with_languages();
  s.start_mode = StartMode::Speak;
  s.speak_playback = SpeakPlayback::BySentence;
  Rig r(s);
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  // An ASSERT, since the next check reads through this pointer.
  ASSERT_NE(r.direction(Direction::Outbound).sentence, nullptr);
  EXPECT_EQ(r.direction(Direction::Outbound).sentence->kind(), SentenceKind::BySentence);
  // Empties the queue of what the start produced. Reading the errors drains it as well, so each
  // check below sees the events of one command.
  r.events();

  r.run(EngineCommand::SetSpeakOutput{SpeakOutput::file()});
  EXPECT_EQ(r.errors(), std::vector{ErrorCode::LockedWhileLive});
  r.run(EngineCommand::SetSpeakPlayback{SpeakPlayback::Continuous});
  EXPECT_EQ(r.errors(), std::vector{ErrorCode::LockedWhileLive});
  EXPECT_EQ(r.settings().speak_output, SpeakOutput::default_device());
  EXPECT_EQ(r.settings().speak_playback, SpeakPlayback::BySentence);
  // Sameness is decided before the lock: a command that changes nothing draws no LockedWhileLive
  // even while the lock holds.
  r.run(EngineCommand::SetSpeakOutput{SpeakOutput::default_device()});
  EXPECT_TRUE(r.events().empty()) << "the same output is no change";

  r.run(EngineCommand::SetTranslationEnabled{false});
  r.events();
  r.run(EngineCommand::SetSpeakOutput{SpeakOutput::file()});
  EXPECT_EQ(r.kinds(), std::vector<std::uint8_t>{kSettingsChanged});
  // The playback setting is still BySentence, but with the file output the direction has no
  // sentence player, and the voice goes to memory.
  EXPECT_EQ(r.direction(Direction::Outbound).sentence, nullptr);
  EXPECT_EQ(r.snapshot().assembly.voice->output.kind, VoiceOutput::Kind::Memory);
}

// Listen mode is used because it connects at once, so there is a session to end with the failure.
// A cleared block shows as a new connection when translation is switched on again; a kept one
// comes back without any attempt.
TEST(SettingsCommands, SwitchingADirectionOnClearsTheBlocksTheUserMayHaveMended) {
  struct Case {
    ServiceFailure failure;
    SessionState blocked;
    bool cleared;
  };
  const Case cases[] = {
      {ServiceFailure::KeyRejected, SessionState::blocked(BlockReason::KeyRejected), true},
      {ServiceFailure::VerificationRequired, SessionState::blocked(BlockReason::KeyVerification),
       true},
      {ServiceFailure::BillingStopped, SessionState::blocked(BlockReason::BillingStopped), true},
      {ServiceFailure::Configuration, SessionState::blocked(BlockReason::Configuration), true},
      {ServiceFailure::KeyMissing, SessionState::blocked(BlockReason::KeyMissing), false},
      {ServiceFailure::Quota, SessionState::blocked(BlockReason::Quota), false},
  };
  for (const auto& c : cases) {
    const std::string what(service_failure_name(c.failure));
    Rig r(listening());
    r.start();
    r.run(EngineCommand::SetTranslationEnabled{true});
    // The end of the session is taken in by the tick, which turns the failure into the blocked
    // state.
    r.live->last().end(c.failure);
    r.tick();
    ASSERT_EQ(r.state(Direction::Inbound), c.blocked) << what;

    r.run(EngineCommand::SetTranslationEnabled{false});
    // Off covers the block in each row, the kept ones included, so off alone does not tell whether
    // a block is gone.
    EXPECT_EQ(r.state(Direction::Inbound), SessionState::off()) << what;
    r.run(EngineCommand::SetTranslationEnabled{true});
    EXPECT_EQ(r.state(Direction::Inbound), c.cleared ? SessionState::connecting() : c.blocked)
        << what;
    // The count confirms the state: a cleared block opens a second session, a kept one leaves the
    // first as the only one.
    EXPECT_EQ(r.live->opened(), c.cleared ? 2u : 1u) << what;
  }
}

}  // namespace
}  // namespace quorel::core
