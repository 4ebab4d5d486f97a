// The dispatcher on the engine's own thread (here the test's): status steps, replies after the
// publish, the refusals the dispatcher itself makes, and the engine-side setters.

#include <gtest/gtest.h>

#include "quorel/core/engine/engine.hpp"
#include "quorel/testing/fake_engine.hpp"
#include "quorel/testing/freed_memory_scan.hpp"

namespace quorel::core {
namespace {

using testing::FakeEngineServices;

// Runs an engine on the test's own thread, with a free key stored, and plays the part of the loop
// around it: run() handles one command and then publishes the snapshot and events. Tests that look
// at the state between those two steps call handle_command and publish themselves.
struct Rig {
  explicit Rig(std::optional<Settings> stored = std::nullopt) {
    services.clock = std::make_shared<testing::JumpClock>();
    services.settings_file->store(std::move(stored));
    services.credentials->put(KeySlot::Free, "free-key");
    engine.emplace(services.config(), default_engine_timings());
    publish();
    // Discards the events of the start, so each test begins with an empty channel and sees only
    // what its own commands caused.
    while (events_rx.try_recv()) {
    }
  }
  void run(EngineCommand c) {
    engine->handle_command(std::move(c));
    publish();
  }
  void publish() { engine->publish(shared, events); }
  // Reading empties the channel, so a second call returns only newer events. Tests also call it
  // just to throw away the events of their setup.
  std::vector<std::uint8_t> event_kinds() {
    std::vector<std::uint8_t> out;
    while (auto e = events_rx.try_recv()) out.push_back(e->index());
    return out;
  }
  // Drains the channel like event_kinds() but drops whatever is not an error, so only one of the
  // two can look at a given batch of events.
  std::vector<ErrorCode> errors() {
    std::vector<ErrorCode> out;
    while (auto e = events_rx.try_recv()) {
      if (const auto* err = e->get_if<EngineEvent::Error>()) out.push_back(err->code);
    }
    return out;
  }
  const Settings& settings() const { return engine->snapshot().settings; }

  FakeEngineServices services;
  std::optional<Engine> engine;
  SharedSnapshot shared;
  // Must stay above the two references, which bind to its halves as the members are initialised in
  // order. It is also ready before the constructor body runs, where publish() already uses it.
  std::pair<EventForwarder, base::Receiver<EngineEvent>> channel = engine_event_channel();
  EventForwarder& events = channel.first;
  base::Receiver<EngineEvent>& events_rx = channel.second;
};

// These are positions of the alternatives in EngineEvent, as returned by index(), and have to
// change with them if the alternatives are reordered.
constexpr std::uint8_t kSettingsChanged = 2;
constexpr std::uint8_t kError = 5;
constexpr std::uint8_t kTranslationEnabledChanged = 0;
constexpr std::uint8_t kApiKeysChanged = 11;

TEST(EngineDispatch, EveryCommandEndsWithAStatusStepUntilTheEngineStopped) {
  Rig r;
  // Taken as a baseline because the start has already made a status step of its own.
  const auto before = r.engine->status_steps();
  r.run(EngineCommand::SetTheme{Theme::Dark});
  r.run(EngineCommand::SetTheme{Theme::Dark});  // unchanged: still a status step
  r.run(EngineCommand::SetLevelsSubscribed{true});
  EXPECT_EQ(r.engine->status_steps(), before + 3);

  r.run(EngineCommand::Shutdown{});
  EXPECT_TRUE(r.engine->stopped());
  EXPECT_EQ(r.engine->status_steps(), before + 4) << "Shutdown gets its status step too";

  // A stopped engine drops the command together with its reply sender. The waiting side then gets
  // Disconnected and does not wait forever, and the later theme change leaves Dark in place.
  auto [reply, answer] = base::oneshot<std::uint8_t>();
  r.run(EngineCommand::SelectApiKey{KeySlot::Free, std::move(reply)});
  r.run(EngineCommand::SetTheme{Theme::Light});
  EXPECT_EQ(r.engine->status_steps(), before + 4);
  EXPECT_EQ(r.settings().theme, Theme::Dark);
  EXPECT_EQ(answer.try_recv().error(), base::RecvError::Disconnected) << "released unanswered";
  r.engine->tick();
  EXPECT_EQ(r.engine->status_steps(), before + 4) << "a stopped engine does not tick";
}

TEST(EngineDispatch, AReplyComesOnlyAfterThePublishThatShowsItsEffects) {
  Rig r;
  auto [reply, answer] = base::oneshot<std::uint8_t>();
  // Calls handle_command directly to look between handling and publishing. Empty means the reply
  // is still held back, not lost: a caller that acts on the answer must find the new key state
  // already in the shared snapshot.
  r.engine->handle_command(EngineCommand::StoreApiKey{
      KeySlot::Paid, base::SecretBytes::from_text("paid-key"), std::move(reply)});
  EXPECT_EQ(answer.try_recv().error(), base::RecvError::Empty);
  EXPECT_FALSE(r.shared.clone().api_keys.paid_present);

  r.publish();
  EXPECT_EQ(answer.try_recv(), kNoError);
  EXPECT_TRUE(r.shared.clone().api_keys.paid_present);
  EXPECT_EQ(r.event_kinds(), std::vector{kApiKeysChanged}) << "already on the channel";
  EXPECT_TRUE(r.services.credentials->holds(KeySlot::Paid));
}

// StoreApiKey carries a reply and PutApiKey does not. A failure goes to the reply when there is
// one and becomes an Error event otherwise, so it is told once either way.
TEST(EngineDispatch, KeyStoreFailuresAnswerOrReport) {
  Rig r;
  r.services.credentials->fail_with(ErrorCode::SecretStoreUnavailable);
  auto [reply, answer] = base::oneshot<std::uint8_t>();
  r.run(EngineCommand::StoreApiKey{KeySlot::Paid, base::SecretBytes::from_text("k"),
                                   std::move(reply)});
  EXPECT_EQ(answer.try_recv(), to_byte(ErrorCode::SecretStoreUnavailable));
  EXPECT_TRUE(r.errors().empty()) << "a replied failure is not also an event";

  r.run(EngineCommand::PutApiKey{KeySlot::Paid, base::SecretBytes::from_text("k")});
  EXPECT_EQ(r.errors(), std::vector{ErrorCode::SecretStoreUnavailable});
}

TEST(EngineDispatch, KeyBytesAreZeroedBeforeTheyAreFreed) {
  constexpr std::string_view kKey = "AIzaSy-engine-dispatch-key-0042";
  for (bool store_fails : {false, true}) {
    // Created before the rig and read after the inner scope has destroyed it, so memory freed
    // while the engine and its fakes are torn down is searched for the key as well.
    testing::FreedMemoryScan scan(kKey);
    {
      Rig r;
      if (store_fails) r.services.credentials->fail_with(ErrorCode::SecretStoreUnavailable);
      auto [reply, answer] = base::oneshot<std::uint8_t>();
      r.run(EngineCommand::StoreApiKey{KeySlot::Paid, base::SecretBytes::from_text(kKey),
                                       std::move(reply)});
      r.run(EngineCommand::PutApiKey{KeySlot::Free, base::SecretBytes::from_text(kKey)});
      r.run(EngineCommand::Shutdown{});
      // Sent after Shutdown, so the command is dropped unhandled; its key bytes must be wiped on
      // that path too.
      r.run(EngineCommand::PutApiKey{KeySlot::Free, base::SecretBytes::from_text(kKey)});
    }
    // Guards the next check: zero hits would mean nothing if the scan had seen no freed blocks.
    EXPECT_GT(scan.blocks_freed(), 0u);
    EXPECT_EQ(scan.hits(), 0u) << (store_fails ? "failed store" : "stored");
  }
}

TEST(EngineDispatch, TakeRecordingAnswersAtOnce) {
  Rig r;
  auto [reply, answer] = base::oneshot<RecordingRef>();
  // Unlike the key commands, this one is answered inside handle_command. The outer value says that
  // an answer came, the null inside it that there is no recording to hand over.
  r.engine->handle_command(EngineCommand::TakeRecording{std::move(reply)});
  auto got = answer.try_recv();
  ASSERT_TRUE(got.has_value()) << "before the publish";
  EXPECT_EQ(*got, nullptr) << "no finished recording";
}

// Each toggle has to see the result of the one before: off to on, then on to off, with one event
// for each real change.
TEST(EngineDispatch, ToggleReadsTheStateTheLastCommandLeft) {
  Rig r;
  r.run(EngineCommand::ToggleTranslation{});
  EXPECT_TRUE(r.shared.clone().translation_enabled);
  r.run(EngineCommand::ToggleTranslation{});
  EXPECT_FALSE(r.shared.clone().translation_enabled);
  EXPECT_EQ(r.event_kinds(), (std::vector{kTranslationEnabledChanged, kTranslationEnabledChanged}));

  r.run(EngineCommand::SetTranslationEnabled{false});
  EXPECT_TRUE(r.event_kinds().empty()) << "already off";
}

TEST(EngineDispatch, TheApplicationInUseIsLockedWhileTranslating) {
  struct Case {
    const char* what;
    StartMode mode;
    bool translating;
    const char* new_app;
    bool stored;
    bool locked;
  };
  // Choosing the application already in use while live is neither stored nor refused, so it causes
  // no event at all. Choosing another is refused with a single error. In listen mode the call
  // application is not in use and can be changed while live.
  const Case cases[] = {
      {"call mode, live, same app", StartMode::Call, true, "C:\\a.exe", false, false},
      {"call mode, live, other app", StartMode::Call, true, "C:\\b.exe", false, true},
      {"call mode, off", StartMode::Call, false, "C:\\b.exe", true, false},
      {"listen mode, live: not the call app in use", StartMode::Listen, true, "C:\\b.exe", true,
       false},
  };
  for (const auto& c : cases) {
    Settings s;
    s.start_mode = c.mode;
    s.call_app = "C:\\a.exe";
    s.listen_app = "C:\\l.exe";
    Rig r(s);
    if (c.translating) r.run(EngineCommand::SetTranslationEnabled{true});
    r.event_kinds();
    r.run(EngineCommand::SelectCallApp{std::string(c.new_app)});
    const auto kinds = r.event_kinds();
    EXPECT_EQ(r.settings().call_app, c.stored ? c.new_app : "C:\\a.exe") << c.what;
    if (c.locked) {
      EXPECT_EQ(kinds, std::vector{kError}) << c.what;
    } else {
      EXPECT_EQ(kinds, c.stored ? std::vector{kSettingsChanged} : std::vector<std::uint8_t>{})
          << c.what;
    }
  }

  Settings s;
  s.start_mode = StartMode::Listen;
  s.listen_app = "C:\\l.exe";
  Rig r(s);
  r.run(EngineCommand::SetTranslationEnabled{true});
  r.event_kinds();
  // Clearing the choice counts as a change too, so it is refused while the listen application is
  // in use.
  r.run(EngineCommand::SelectListenApp{std::nullopt});
  EXPECT_EQ(r.errors(), std::vector{ErrorCode::LockedWhileLive});
  EXPECT_EQ(r.settings().listen_app, "C:\\l.exe");
}

TEST(EngineDispatch, OriginalVolumeAndItsGain) {
  struct Case {
    std::uint8_t percent;
    std::uint8_t stored;
    float gain;
  };
  // A stored volume has a floor of 5 percent, so 0 becomes 5. Above 100 the percentage is kept but
  // the gain stops at 1.0: 150 stays 150 in the settings and plays at full gain.
  for (const auto& c :
       {Case{0, 5, 0.05f}, Case{100, 100, 1.0f}, Case{150, 150, 1.0f}, Case{40, 40, 0.4f}}) {
    Rig r;
    r.run(EngineCommand::SetOriginalVolume{c.percent});
    EXPECT_EQ(r.settings().original_volume_percent, c.stored) << int(c.percent);
    EXPECT_FLOAT_EQ(r.engine->original_gain(), c.gain) << int(c.percent);
  }
}

TEST(EngineDispatch, SettingChanges) {
  Rig r;
  // Unchanged: nothing saved, nothing announced.
  r.run(EngineCommand::SetStopAtCap{true});
  EXPECT_TRUE(r.services.settings_file->saves().empty());
  EXPECT_TRUE(r.event_kinds().empty());

  r.run(EngineCommand::SetStopAtCap{false});
  ASSERT_EQ(r.services.settings_file->saves().size(), 1u);
  EXPECT_FALSE(r.services.settings_file->saves()[0].stop_at_cap);
  EXPECT_EQ(r.event_kinds(), std::vector{kSettingsChanged});
  EXPECT_FALSE(r.shared.clone().settings.stop_at_cap);

  // A failed save: the error comes first, and the change is kept.
  r.services.settings_file->fail_save(ErrorCode::SettingsUnavailable);
  r.run(EngineCommand::SetTheme{Theme::Dark});
  EXPECT_EQ(r.event_kinds(), (std::vector{kError, kSettingsChanged}));
  EXPECT_EQ(r.shared.clone().settings.theme, Theme::Dark);
  // The file still holds the older settings while the running engine uses Dark, so the two differ
  // after a failed save.
  EXPECT_FALSE(r.services.settings_file->stored()->theme == Theme::Dark);

  // Favourites: duplicates dropped (languages ignoring ASCII case), at most 50.
  std::vector<std::string> voices;
  // 60 names with i % 55 give 55 different ones, the last five repeating voice0 to voice4. The
  // limit of 50 then cuts the list after voice49.
  for (int i = 0; i < 60; ++i) voices.push_back("voice" + std::to_string(i % 55));
  r.run(EngineCommand::SetFavoriteVoices{voices});
  ASSERT_EQ(r.settings().favorite_voices.size(), kMaxFavorites);
  EXPECT_EQ(r.settings().favorite_voices.back(), "voice49");
  r.run(EngineCommand::SetFavoriteLanguages{{"en", "EN", "pt-BR", "pt-br"}});
  // The first spelling wins: "EN" is dropped in favour of "en", and "pt-br" in favour of "pt-BR".
  EXPECT_EQ(r.settings().favorite_languages, (std::vector<std::string>{"en", "pt-BR"}));
}

}  // namespace
}  // namespace quorel::core
