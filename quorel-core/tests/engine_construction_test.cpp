// Building the engine over fake services: what is loaded, which failure becomes which event.

#include <gtest/gtest.h>

#include "quorel/core/engine/engine.hpp"
#include "quorel/testing/fake_engine.hpp"

namespace quorel::core {
namespace {

using testing::FakeEngineServices;

// Builds an engine over the given fakes and leaves the start events unpublished, so a test can
// read them from pending_events() as often as it likes. Stores must be filled or told to fail
// before this is constructed, because the engine loads them while it is being built.
struct Started {
  explicit Started(FakeEngineServices& s) {
    s.clock = std::make_shared<testing::JumpClock>();
    s.app_audio->set_supported(false);  // an empty inventory: no DevicesChanged at start
    engine.emplace(s.config(), default_engine_timings());
  }
  // Picks the error codes out of the pending events in queue order. It also expects that no start
  // error names a direction, so each test that calls it checks that too.
  std::vector<ErrorCode> errors() const {
    std::vector<ErrorCode> out;
    for (const auto& e : engine->pending_events()) {
      if (const auto* err = e.get_if<EngineEvent::Error>()) {
        EXPECT_FALSE(err->direction.has_value());
        out.push_back(err->code);
      }
    }
    return out;
  }
  // Gives the index of each pending event's alternative, in queue order, for tests that compare
  // the whole sequence and not just the errors.
  std::vector<std::uint8_t> kinds() const {
    std::vector<std::uint8_t> out;
    for (const auto& e : engine->pending_events()) out.push_back(e.index());
    return out;
  }
  const EngineSnapshot& snapshot() const { return engine->snapshot(); }
  // Optional because the constructor body has to adjust the fakes before the engine can be created
  // from their config.
  std::optional<Engine> engine;
};

// In the unreadable case the file does hold French settings, yet the load fails. The empty
// ui_language then shows that the engine fell back to defaults and took nothing from the file.
TEST(EngineStart, SettingsFile) {
  struct Case {
    const char* what;
    std::optional<Settings> stored;
    std::optional<ErrorCode> load_failure;
    std::vector<ErrorCode> errors;
    std::optional<std::string> ui_language;
  };
  Settings french;
  french.ui_language = "fr";
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, {}, std::nullopt},
      {"stored", french, std::nullopt, {}, "fr"},
      {"unreadable",
       french,
       ErrorCode::SettingsUnavailable,
       {ErrorCode::SettingsUnavailable},
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEngineServices s;
    s.settings_file->store(c.stored);
    s.settings_file->fail_load(c.load_failure);
    Started e(s);
    EXPECT_EQ(e.errors(), c.errors) << c.what;
    EXPECT_EQ(e.snapshot().settings.ui_language, c.ui_language) << c.what;
    EXPECT_TRUE(s.settings_file->saves().empty()) << c.what << ": nothing is saved at start";
  }
}

// The failure affects the whole store, so neither slot's presence can be known, but only one error
// may be queued. Both slots then read as absent while the paid slot from the settings stays
// active: a failed query must not be taken for an empty slot and cause a switch or a save.
TEST(EngineStart, AFailingCredentialStoreIsOneErrorAndBothSlotsUnknown) {
  FakeEngineServices s;
  s.credentials->fail_with(ErrorCode::SecretStoreUnavailable);
  Settings paid;
  paid.active_key = KeySlot::Paid;
  s.settings_file->store(paid);
  Started e(s);
  EXPECT_EQ(e.errors(), std::vector{ErrorCode::SecretStoreUnavailable});
  EXPECT_EQ(e.snapshot().api_keys, (ApiKeysState{false, false, KeySlot::Paid}));
  EXPECT_FALSE(e.snapshot().api_key_present);
  EXPECT_EQ(s.key_cell->load(), KeySlot::Paid) << "no key switch on unknown presence";
  EXPECT_TRUE(s.settings_file->saves().empty());
}

TEST(EngineStart, OnlyThePaidQueryFailing) {
  FakeEngineServices t;
  // Fails has_key for the paid slot alone and answers "no key" for the free one, a mix this test
  // needs in place of a store that fails as a whole. The engine then knows the active free slot is
  // empty but not whether the paid one could replace it, so it must stay on Free.
  struct PaidFails final : CredentialStore {
    StoreResult<std::optional<base::SecretBytes>> read_key(KeySlot) override { return {}; }
    StoreOutcome write_key(KeySlot, std::span<const std::uint8_t>) override { return {}; }
    StoreOutcome delete_key(KeySlot) override { return {}; }
    StoreResult<bool> has_key(KeySlot slot) override {
      if (slot == KeySlot::Paid) return std::unexpected(ErrorCode::SecretStoreUnavailable);
      return false;
    }
  };
  t.app_audio->set_supported(false);
  auto config = t.config();
  config.credentials = std::make_shared<PaidFails>();
  config.clock = std::make_shared<testing::JumpClock>();
  Engine engine(std::move(config), default_engine_timings());
  // Exactly one event: the failed query is reported, and with no switch made there is no settings
  // or key change to announce.
  ASSERT_EQ(engine.pending_events().size(), 1u);
  EXPECT_EQ(engine.pending_events().front().get_if<EngineEvent::Error>()->code,
            ErrorCode::SecretStoreUnavailable);
  EXPECT_EQ(engine.snapshot().api_keys.active, KeySlot::Free) << "the paid slot is unknown";
}

// Only the paid slot holds a key while the default settings choose the free one, so the engine
// moves to Paid. The choice must agree in the shared key cell, the settings and the key state. It
// is written to the file only if the settings were read, since saving after a failed load would
// replace the user's file with defaults.
TEST(EngineStart, SwitchesToTheSlotThatHoldsAKey) {
  struct Case {
    const char* what;
    bool settings_unreadable;
    std::size_t saves;
  };
  const Case cases[] = {
      {"settings read: the choice is saved", false, 1},
      {"settings unreadable: the file is not overwritten", true, 0},
  };
  for (const auto& c : cases) {
    FakeEngineServices s;
    s.credentials->put(KeySlot::Paid, "paid-key");
    s.settings_file->store(Settings{});
    if (c.settings_unreadable) s.settings_file->fail_load(ErrorCode::SettingsUnavailable);
    Started e(s);
    EXPECT_EQ(s.key_cell->load(), KeySlot::Paid) << c.what;
    EXPECT_EQ(e.snapshot().settings.active_key, KeySlot::Paid) << c.what;
    EXPECT_EQ(e.snapshot().api_keys, (ApiKeysState{false, true, KeySlot::Paid})) << c.what;
    EXPECT_TRUE(e.snapshot().api_key_present) << c.what;
    ASSERT_EQ(s.settings_file->saves().size(), c.saves) << c.what;
    if (c.saves) {
      EXPECT_EQ(s.settings_file->saves()[0].active_key, KeySlot::Paid);
    }

    // The load error comes first because the settings are read before the slot is chosen. The
    // unreadable case therefore expects 5, 2, 11, 10 and the other 2, 11, 10.
    std::vector<std::uint8_t> expected;
    if (c.settings_unreadable) expected.push_back(5);  // Error
    expected.insert(expected.end(), {2, 11, 10});      // SettingsChanged, ApiKeysChanged, presence
    EXPECT_EQ(e.kinds(), expected) << c.what;
  }

  // Both slots hold a key, or neither: the chosen slot stays.
  for (bool both : {true, false}) {
    FakeEngineServices s;
    if (both) {
      s.credentials->put(KeySlot::Free, "free-key");
      s.credentials->put(KeySlot::Paid, "paid-key");
    }
    // No settings are stored here, so the default Free slot is the chosen one, and the empty event
    // list shows that keeping it announces nothing, whether or not it has a key.
    Started e(s);
    EXPECT_EQ(s.key_cell->load(), KeySlot::Free);
    EXPECT_TRUE(e.kinds().empty());
    EXPECT_EQ(e.snapshot().api_key_present, both);
  }
}

TEST(EngineStart, UsageFile) {
  struct Case {
    std::optional<ErrorCode> failure;
    SavedUsage saved;
    std::uint64_t today_input;  // in the first snapshot
  };
  const Case cases[] = {
      {std::nullopt, SavedUsage::Read, 1234},
      {ErrorCode::UsageInvalid, SavedUsage::Reset, 0},
      {ErrorCode::UsageUnavailable, SavedUsage::Unread, 0},
  };
  for (const auto& c : cases) {
    FakeEngineServices s;
    UsagePeriods stored;
    // Dated with the fake calendar's own day, so the 1234 tokens belong to the current day and the
    // 5678 to the current month when the file is read.
    stored.date = s.calendar->today();
    stored.today.input_tokens = 1234;
    stored.month.input_tokens = 5678;
    s.usage_store->store(stored);
    s.usage_store->fail_load(c.failure);
    Started e(s);
    EXPECT_EQ(e.snapshot().saved_usage, c.saved);
    EXPECT_EQ(e.snapshot().usage.today.input_tokens, c.today_input);
    // Both failures leave the month at zero as well as the day; they differ in saved_usage, which
    // tells a file that was reset from one that could not be read.
    EXPECT_EQ(e.snapshot().usage.month.input_tokens, c.today_input == 0 ? 0u : 5678u);
    EXPECT_EQ(e.errors(), c.failure ? std::vector{*c.failure} : std::vector<ErrorCode>{});
  }
}

// Comparing the whole vector checks order and count together: settings, then credentials, then
// usage, each once. One failing store must not stop the next from being loaded.
TEST(EngineStart, EachStoreFailureIsReportedOnceInLoadOrder) {
  FakeEngineServices s;
  s.settings_file->fail_load(ErrorCode::SettingsUnavailable);
  s.credentials->fail_with(ErrorCode::SecretStoreUnavailable);
  s.usage_store->fail_load(ErrorCode::UsageInvalid);
  Started e(s);
  EXPECT_EQ(e.errors(), (std::vector{ErrorCode::SettingsUnavailable,
                                     ErrorCode::SecretStoreUnavailable, ErrorCode::UsageInvalid}));
  EXPECT_EQ(e.snapshot().settings, Settings{});
}

TEST(EngineStart, StartModeGivesTheEngineMode) {
  struct Case {
    StartMode start;
    EngineMode mode;
  };
  for (const auto& c :
       {Case{StartMode::Call, EngineMode::Call}, Case{StartMode::Listen, EngineMode::Listen},
        Case{StartMode::Speak, EngineMode::Speak}}) {
    FakeEngineServices s;
    Settings settings;
    settings.start_mode = c.start;
    settings.listen_app = "C:\\Apps\\player.exe";
    s.settings_file->store(settings);
    Started e(s);
    EXPECT_EQ(e.snapshot().mode, c.mode);
    // Compares with build_assembly for the same inputs, which shows only that the engine used the
    // right mode and settings. The listen case below spells out the fields themselves.
    EXPECT_EQ(e.snapshot().assembly, build_assembly(c.mode, settings));
  }

  FakeEngineServices s;
  Settings settings;
  settings.start_mode = StartMode::Listen;
  settings.listen_app = "C:\\Apps\\player.exe";
  s.settings_file->store(settings);
  Started e(s);
  const Assembly& a = e.snapshot().assembly;
  ASSERT_TRUE(a.listen.has_value());
  EXPECT_EQ(a.listen->app, settings.listen_app);
  EXPECT_TRUE(a.listen->voice_over);
  EXPECT_FALSE(a.voice.has_value());
  EXPECT_FALSE(e.snapshot().translation_enabled);
}

// The pair is (mine, theirs): with {"fr", "de"} the outbound session translates into "de" and the
// inbound one into "fr". Without a pair there is no target language, so neither machine exists.
TEST(EngineStart, EachDirectionGetsAMachineForTheLanguagePair) {
  {
    FakeEngineServices s;
    Started e(s);
    EXPECT_EQ(e.engine->session_machine(Direction::Outbound), nullptr) << "no language pair";
    EXPECT_EQ(e.engine->session_machine(Direction::Inbound), nullptr);
  }
  FakeEngineServices s;
  Settings settings;
  settings.languages = LanguagePair{"fr", "de"};
  settings.voice_outbound = "Kore";
  s.settings_file->store(settings);
  Started e(s);
  const SessionMachine* out = e.engine->session_machine(Direction::Outbound);
  const SessionMachine* in = e.engine->session_machine(Direction::Inbound);
  ASSERT_TRUE(out && in);
  EXPECT_EQ(out->request(), (SessionRequest{"de", "Kore"})) << "into theirs, in the chosen voice";
  EXPECT_EQ(in->request(), (SessionRequest{"fr", std::nullopt})) << "into mine, no voice";
  EXPECT_EQ(out->published_state(), SessionState::off());
}

TEST(EngineStart, PricesAndListeners) {
  FakeEngineServices s;
  Started e(s);
  EXPECT_EQ(e.snapshot().pricing, (PricingView{"2026-12-15", 3.5, 21.0, 20'000}));
  EXPECT_TRUE(s.audio_devices->has_listener());
  // The listener is registered even though Started marked application audio as unsupported.
  EXPECT_TRUE(s.app_audio->has_listener());
  EXPECT_EQ(e.engine->original_gain(), 0.25f);
  EXPECT_EQ(e.engine->status_steps(), 1u) << "the start ends with a status step";
}

}  // namespace
}  // namespace quorel::core
