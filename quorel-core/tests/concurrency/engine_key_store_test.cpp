// The key source of the sessions on another thread while the engine changes the key in use.

#include <gtest/gtest.h>

#include <memory>

#include "quorel/core/engine/active_key_store.hpp"
#include "quorel/core/engine/thread.hpp"
#include "quorel/testing/fake_engine.hpp"

namespace quorel::core {
namespace {

std::string read_text(ActiveKeyStore& store) {
  auto key = store.read_key();
  if (!key || !*key) return "<none>";
  return std::string((*key)->text());
}

// The deletion is held halfway to make the overlap repeatable: the cell has to point at the paid
// slot before the free key is deleted, or a session reading in between would get a key about to
// vanish.
TEST(ActiveKeyStore, ASessionConnectingWhileTheKeyInUseIsClearedReadsTheOtherSlot) {
  testing::FakeEngineServices services;
  services.credentials->put(KeySlot::Free, "free-key");
  services.credentials->put(KeySlot::Paid, "paid-key");
  // Shares key_cell with the engine's services, which is how the engine's change of slot reaches
  // this store.
  ActiveKeyStore store(services.credentials, services.key_cell);

  auto [commands, receiver] = base::channel<EngineCommand>();
  auto [forwarder, events] = engine_event_channel();
  auto [ready_tx, ready] = base::channel<EngineReady>();
  auto shared = std::make_shared<SharedSnapshot>();
  auto thread = spawn_engine_thread(EngineThreadContext{std::move(forwarder), std::move(ready_tx),
                                                        std::move(receiver), services.config(),
                                                        default_engine_timings(), shared});
  ASSERT_TRUE(thread.has_value());
  ASSERT_TRUE(ready.recv().has_value());
  EngineHandle engine(commands, shared, std::move(*thread));
  EXPECT_EQ(read_text(store), "free-key");

  // Closed before the command is sent, so the deletion cannot slip through; wait_held returns once
  // the engine thread is stopped at the gate.
  services.credentials->delete_gate.close();
  ASSERT_TRUE(engine.send_command(EngineCommand::ClearApiKey{KeySlot::Free}));
  ASSERT_TRUE(services.credentials->delete_gate.wait_held());
  // The engine thread hangs in the deletion; the free key is still stored.
  EXPECT_TRUE(services.credentials->holds(KeySlot::Free));
  EXPECT_EQ(read_text(store), "paid-key");
  services.credentials->delete_gate.open();

  // Once done the key in use is the paid one for good.
  auto [reply, answer] = base::oneshot<std::uint8_t>();
  // Queued behind ClearApiKey, so its reply also shows that the deletion has ended and the checks
  // below do not race with it.
  ASSERT_TRUE(engine.send_command(EngineCommand::SelectApiKey{KeySlot::Paid, std::move(reply)}));
  EXPECT_EQ(answer.recv(), kNoError);
  EXPECT_FALSE(services.credentials->holds(KeySlot::Free));
  EXPECT_EQ(engine.snapshot().settings.active_key, KeySlot::Paid);
  EXPECT_EQ(read_text(store), "paid-key");
}

TEST(ActiveKeyStore, EveryOperationGoesToTheSlotInUse) {
  auto credentials = std::make_shared<testing::FakeCredentialStore>();
  auto cell = std::make_shared<KeyCell>(KeySlot::Paid);
  ActiveKeyStore store(credentials, cell);
  const auto key = base::SecretBytes::from_text("paid-key");
  ASSERT_TRUE(store.write_key(key.bytes()));
  EXPECT_TRUE(credentials->holds(KeySlot::Paid));
  EXPECT_FALSE(credentials->holds(KeySlot::Free));
  EXPECT_EQ(store.has_key(), true);

  // Moving the cell alone redirects the existing store; the paid key stays where it is, so has_key
  // turns false.
  cell->store(KeySlot::Free);
  EXPECT_EQ(store.has_key(), false);
  EXPECT_EQ(read_text(store), "<none>");
  ASSERT_TRUE(store.delete_key());
  EXPECT_TRUE(credentials->holds(KeySlot::Paid)) << "the free slot was deleted, not the paid one";

  credentials->fail_with(ErrorCode::SecretStoreUnavailable);
  EXPECT_EQ(store.read_key().error(), ErrorCode::SecretStoreUnavailable);
}

}  // namespace
}  // namespace quorel::core
