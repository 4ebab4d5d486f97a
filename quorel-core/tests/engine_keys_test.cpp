// The key commands on a running engine: presences, the slot in use, the busy refusals, and the
// restart of the sessions on the new key.

#include <gtest/gtest.h>

#include "engine_rig.hpp"

namespace quorel::core {
namespace {

using namespace engine_test;

// What the translation is doing when the command arrives. Both values other than Off switch it on
// first, then make the newest session ready or end it with a quota failure.
enum class Run { Off, Streaming, QuotaBlocked };
enum class Op { Select, Store, Clear };

// One command against one starting state. The kinds are compared in order and with repeats, so a
// second kApiKeysChanged in a row of the table is a second event, not a slip.
struct KeyCase {
  const char* what;
  bool free_held, paid_held;
  KeySlot active;
  Run run;
  Op op;
  KeySlot slot;
  std::uint8_t answer;  // the reply, or the Error of ClearApiKey (kNoError: none)
  std::vector<std::uint8_t> kinds;  // without the machines' state and route changes
  KeySlot active_after;
  bool active_saved;  // active_key reached the settings file
};

TEST(EngineKeys, TheKeyCommands) {
  const std::uint8_t ok = kNoError;
  const std::uint8_t missing = to_byte(ErrorCode::ApiKeyMissing);
  const std::uint8_t busy = to_byte(ErrorCode::KeySwitchBusy);
  const KeySlot F = KeySlot::Free, P = KeySlot::Paid;
  // Commands on the slot in use can move it. With both slots empty and Free in use, storing into
  // Paid also selects Paid: one kApiKeysChanged for the stored key, another for the switch.
  // Clearing the held Free key moves to Paid even though Paid is empty. Streaming refuses all
  // three commands, while a quota block still lets the user select the other key.
  const KeyCase cases[] = {
      {"select an empty slot", true, false, F, Run::Off, Op::Select, P, missing, {}, F, false},
      {"select the slot in use", true, true, F, Run::Off, Op::Select, F, ok, {}, F, false},
      {"select while a direction streams", true, true, F, Run::Streaming, Op::Select, P, busy, {},
       F, false},
      {"select while the active direction is blocked by quota", true, true, F, Run::QuotaBlocked,
       Op::Select, P, ok, {kSettingsChanged, kApiKeysChanged, kKeyInUseChanged}, P, true},
      {"store into the empty slot in use", false, false, F, Run::Off, Op::Store, F, ok,
       {kApiKeysChanged, kApiKeyPresenceChanged, kKeyInUseChanged}, F, false},
      {"store into the other slot beside a held key", true, false, F, Run::Off, Op::Store, P, ok,
       {kApiKeysChanged}, F, false},
      {"store into the other slot beside an empty one", false, false, F, Run::Off, Op::Store, P,
       ok,
       {kApiKeysChanged, kSettingsChanged, kApiKeysChanged, kApiKeyPresenceChanged,
        kKeyInUseChanged},
       P, true},
      {"store over the key in use while it streams", true, false, F, Run::Streaming, Op::Store, F,
       busy, {}, F, false},
      {"clear the key in use", true, false, F, Run::Off, Op::Clear, F, ok,
       {kApiKeysChanged, kApiKeyPresenceChanged, kSettingsChanged, kApiKeysChanged,
        kKeyInUseChanged},
       P, true},
      {"clear the key in use while it streams", true, true, F, Run::Streaming, Op::Clear, F, busy,
       {kError}, F, false},
      {"clear an empty slot not in use", true, false, F, Run::Off, Op::Clear, P, ok, {}, F, false},
      {"clear the empty slot in use", false, false, P, Run::Off, Op::Clear, P, ok,
       {kError, kError}, P, false},
  };
  for (const auto& c : cases) {
    Settings s = listening();
    s.active_key = c.active;
    Rig r(s, false);
    // The keys go in before start(), so the engine already finds them when it reads its first
    // state.
    if (c.free_held) r.services.credentials->put(KeySlot::Free, "free-key");
    if (c.paid_held) r.services.credentials->put(KeySlot::Paid, "paid-key");
    r.start();
    // Starting must not move the slot, even when it is empty, or the row would test another case
    // than it names.
    ASSERT_EQ(r.settings().active_key, c.active) << c.what;
    if (c.run != Run::Off) {
      r.run(EngineCommand::SetTranslationEnabled{true});
      if (c.run == Run::Streaming) {
        r.live->last().ready();
      } else {
        r.live->last().end(ServiceFailure::Quota);
      }
      // The tick lets the engine take in what the fake session has just reported.
      r.tick();
    }
    // Throws away the events of the set-up, so that the later read holds those of the command
    // alone. The two counts below serve as baselines in the same way.
    r.events();
    const std::size_t saves = r.services.settings_file->saves().size();
    const std::size_t opened = r.live->opened();

    std::uint8_t answer = kNoError;
    // Clear carries no reply, so for it this pair stays unused and the answer is taken from the
    // events.
    auto [reply, receiver] = base::oneshot<std::uint8_t>();
    switch (c.op) {
      case Op::Select:
        r.run(EngineCommand::SelectApiKey{c.slot, std::move(reply)});
        // Read without waiting: the reply has to be there by the time run() returns.
        answer = *receiver.try_recv();
        break;
      case Op::Store:
        r.run(EngineCommand::StoreApiKey{c.slot, base::SecretBytes::from_text("new-key"),
                                         std::move(reply)});
        answer = *receiver.try_recv();
        break;
      case Op::Clear:
        r.run(EngineCommand::ClearApiKey{c.slot});
        break;
    }
    const auto events = r.events();
    std::vector<std::uint8_t> kinds;
    for (const auto& e : events) {
      if (e.is<EngineEvent::StateChanged>() || e.is<EngineEvent::OutputRouteChanged>()) continue;
      kinds.push_back(e.index());
      // The clear reports its failure without a direction; the machines' errors carry theirs.
      if (const auto* err = e.get_if<EngineEvent::Error>()) {
        // A clear without such an error keeps the initial kNoError, which is what its successful
        // rows expect.
        if (!err->direction && c.op == Op::Clear) answer = to_byte(err->code);
        if (err->direction) {
          EXPECT_EQ(err->code, ErrorCode::ApiKeyMissing) << c.what;
        }
      }
    }
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(kinds, c.kinds) << c.what;
    EXPECT_EQ(r.settings().active_key, c.active_after) << c.what;
    // The slot in use is kept in the settings, in this cell and in the snapshot; a switch has to
    // reach all of them.
    EXPECT_EQ(r.services.key_cell->load(), c.active_after) << c.what;
    const auto& saved = r.services.settings_file->saves();
    // A row that expects no save allows no write of the settings file at all, not just none of
    // active_key.
    EXPECT_EQ(saved.size() > saves, c.active_saved) << c.what;
    if (c.active_saved) {
      EXPECT_EQ(saved.back().active_key, c.active_after) << c.what;
    }

    const EngineSnapshot snapshot = r.shared.clone();
    EXPECT_EQ(snapshot.api_keys.active, c.active_after) << c.what;
    // Compared with the credential store after the command rather than with the table, so it also
    // covers what the command stored or cleared.
    EXPECT_EQ(snapshot.api_keys.free_present, r.services.credentials->holds(KeySlot::Free));
    EXPECT_EQ(snapshot.api_keys.paid_present, r.services.credentials->holds(KeySlot::Paid));
    EXPECT_EQ(snapshot.api_key_present, r.services.credentials->holds(c.active_after)) << c.what;
    // Only the last row has this list: clearing the empty slot in use leaves both directions
    // blocked for the missing key.
    if (c.kinds == std::vector<std::uint8_t>{kError, kError}) {
      for (const Direction d : {Direction::Outbound, Direction::Inbound}) {
        EXPECT_EQ(r.machine(d)->block_reason(), BlockReason::KeyMissing) << c.what;
      }
    }
    // A refusal must come before any effect: the Free key is still held or absent as before, and
    // no new session was opened.
    if (c.answer == busy) {
      EXPECT_EQ(r.services.credentials->holds(KeySlot::Free), c.free_held) << c.what;
      EXPECT_EQ(r.live->opened(), opened) << c.what << ": nothing restarted";
    }
  }
}

TEST(EngineKeys, ASwitchDropsTheBlocksOfTheOldKeyAndItsErrors) {
  Settings s = listening();
  Rig r(s);
  r.services.credentials->put(KeySlot::Paid, "paid-key");
  r.start();
  r.run(EngineCommand::SetTranslationEnabled{true});
  // Only this one session ends, yet the quota block has to appear on the direction without a
  // session as well.
  r.live->last().end(ServiceFailure::Quota);
  r.tick();
  ASSERT_EQ(r.state(Direction::Inbound), SessionState::blocked(BlockReason::Quota));
  ASSERT_EQ(r.shared.clone().inbound.last_error, to_byte(ErrorCode::QuotaExceeded));
  ASSERT_EQ(r.machine(Direction::Outbound)->block_reason(), BlockReason::Quota)
      << "the quota of one key holds for both directions";

  auto [reply, receiver] = base::oneshot<std::uint8_t>();
  r.run(EngineCommand::SelectApiKey{KeySlot::Paid, std::move(reply)});
  ASSERT_EQ(receiver.try_recv(), kNoError);
  EXPECT_EQ(r.state(Direction::Inbound), SessionState::connecting()) << "a fresh attempt";
  // The ended session and its replacement make two, so Outbound loses its block without opening a
  // session of its own.
  EXPECT_EQ(r.live->opened(), 2u);
  EXPECT_FALSE(r.machine(Direction::Outbound)->block_reason().has_value());
  EXPECT_EQ(r.shared.clone().inbound.last_error, kNoError) << "the old key's error is gone";
}

TEST(EngineKeys, ABudgetBlockOutlastsAKeyChange) {
  Settings s = listening();
  // The cap is 1 USD in millionths and the stored month has cost 2 USD, so the direction is
  // blocked from the start, before translation is switched on.
  s.monthly_cap_usd_micros = 1'000'000;
  s.active_key = KeySlot::Paid;
  Rig r(s);
  r.services.credentials->put(KeySlot::Paid, "paid-key");
  UsagePeriods spent;
  spent.date = {2026, 1, 15};
  spent.month.cost_usd_micros = 2'000'000;
  // The usage must be in the store before start(), where the engine picks it up.
  r.services.usage_store->store(spent);
  r.start();
  ASSERT_EQ(r.machine(Direction::Inbound)->block_reason(), BlockReason::Budget);

  // Storing over the key in use restarts the sessions; the budget still holds them.
  auto [reply, receiver] = base::oneshot<std::uint8_t>();
  r.run(EngineCommand::StoreApiKey{KeySlot::Paid, base::SecretBytes::from_text("other"),
                                   std::move(reply)});
  ASSERT_EQ(receiver.try_recv(), kNoError);
  // Unlike a quota block, this one follows from the money spent and not from the key, so
  // restarting on another key must not lift it.
  EXPECT_EQ(r.machine(Direction::Inbound)->block_reason(), BlockReason::Budget);
}

}  // namespace
}  // namespace quorel::core
