// The key verification as the engine start builds it, on the real engine: it asks the voices
// endpoint the start was given, trusting the start's extra root, and an accepted key ends up in
// the credential vault for its slot.
#include <gtest/gtest.h>

#include "command_world.hpp"
#include "desktop_world.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/store/credential_store.hpp"
#include "quorel/testing/gemini_http_peer.hpp"

namespace quorel::desktop {
namespace {

using testing::code;
using testing::ok;

// An unreadable vault and a slot without a key both come back as nullopt, so a caller can't tell
// them apart.
std::optional<std::string> stored_key(world::DesktopWorld& w, core::KeySlot slot) {
  auto key = store::CredentialStore(w.vault).read_key(slot);
  if (!key || !*key) return std::nullopt;
  return std::string((*key)->text());
}

TEST(KeyVerificationOnTheEngine, UsesTheStartsEndpointAndRootAndStoresTheAcceptedKey) {
  struct Row {
    const char* name;
    bool root_given;
    unsigned status;
    testing::Reply want;
    bool stored;
  };
  for (const Row& row : {
           Row{"accepted", true, 200, ok("null"), true},
           Row{"refused", true, 401, code("api_key_rejected"), false},
           Row{"the test root not given: the service is not trusted", false, 200, code("network"),
               false},
       }) {
    SCOPED_TRACE(row.name);
    world::DesktopWorld w;
    quorel::testing::TestCa ca;
    quorel::testing::RecordingHttpsPeer service(ca, [&](const auto&, std::size_t) {
      return quorel::testing::http_answer(row.status, "", R"({"voices":[]})");
    });
    std::vector<std::vector<std::uint8_t>> roots;
    // Without the root, the client can't verify a certificate from this row's own TestCa. The
    // handshake fails before a request is sent, hence the "network" code and the request count of
    // 0 below.
    if (row.root_given) roots.push_back(ca.root_der());
    auto services = w.services("wss://127.0.0.1:9/ws", roots);
    services.endpoints.voices = service.url("/v1beta/voices");
    auto start = start_engine(w.data.path, std::make_shared<gemini::ModelSlot>("models/test-live"),
                              services);
    ASSERT_TRUE(start) << core::error_code_name(start.error());
    ASSERT_NE(start->key_verifier, nullptr);
    {
      // The inner scope ends the command world, which holds the start's commands, snapshot and
      // verifier, before the engine is let go below.
      testing::CommandWorld commands(start->commands, start->snapshot,
                                     [&](shell::Builder& b) { b.manage(start->key_verifier); });
      // The key goes in with a space at each end, while the vault is later expected to hold
      // "AIza-paid-key", so the row also pins the trimming.
      EXPECT_EQ(commands.call("main", "verify_and_store_api_key",
                              R"({"slot":"paid","key":" AIza-paid-key "})"),
                row.want);
      EXPECT_EQ(service.requests().size(), row.root_given ? 1u : 0u);
      // Both counters move together here: {1, 1} for the accepted row, {0, 0} for the refused and
      // the unverified one.
      EXPECT_EQ(commands.shell->key_versions->get(core::KeySlot::Paid),
                (KeyVersion{row.status == 200 && row.root_given ? 1u : 0u, row.stored ? 1u : 0u}));
    }
    EXPECT_EQ(stored_key(w, core::KeySlot::Paid),
              row.stored ? std::optional<std::string>("AIza-paid-key") : std::nullopt);
    // The engine goes before the runtime, and both before service and w, which are destroyed at
    // the end of the row.
    start->engine.reset();
    start->runtime.reset();
  }
}

}  // namespace
}  // namespace quorel::desktop
