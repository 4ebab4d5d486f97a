// The key commands as the pages call them: a new key verified against a loopback voice service
// and handed to a scripted engine, the key in use selected through the engine's answer, a key
// cleared with its change counted under the versions lock, and no copy of a key left behind.

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <mutex>

#include "command_world.hpp"
#include "quorel/desktop/commands/api_key.hpp"
#include "quorel/gemini/clock_timers.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/freed_memory_scan.hpp"
#include "quorel/testing/gate.hpp"
#include "quorel/testing/gemini_frames.hpp"
#include "quorel/testing/gemini_http_peer.hpp"
#include "quorel/testing/loopback_server.hpp"
#include "scripted_engine.hpp"

namespace quorel::desktop {
namespace {

using core::EngineCommand;
using testing::code;
using testing::ok;

// Runs the command against an engine that answers with a chosen byte and checks that the page gets
// the matching reply. Selecting a key changes no stored key, so the slot's version must stay at
// its initial value in all the rows.
TEST(ApiKeyCommands, SelectAnswersWhatTheEngineAnswers) {
  struct Row {
    const char* name;
    std::optional<std::uint8_t> byte;  // none: the reply is dropped unanswered
    testing::Reply reply;
  };
  for (const Row& row : std::vector<Row>{
           {"switched", core::kNoError, ok("null")},
           {"no key", core::to_byte(core::ErrorCode::ApiKeyMissing), code("api_key_missing")},
           {"live", core::to_byte(core::ErrorCode::KeySwitchBusy), code("key_switch_busy")},
           {"dropped", std::nullopt, code("engine_stopped")}}) {
    SCOPED_TRACE(row.name);
    testing::ScriptedEngine engine;
    engine.on_command = [byte = row.byte](EngineCommand& c) {
      auto* select = std::get_if<EngineCommand::SelectApiKey>(&c.kind);
      // Without a byte the handler returns and the reply goes away unsent with its command, which
      // the page must see as engine_stopped rather than wait for ever.
      if (select && byte) select->reply.send(*byte);
    };
    testing::CommandWorld w{engine.sender, std::make_shared<core::SharedSnapshot>(),
                            [](shell::Builder&) {}};
    EXPECT_EQ(w.call("main", "select_api_key", R"({"slot":"paid"})"), row.reply);
    EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Paid), KeyVersion{});
  }
}

// The first number of a KeyVersion counts the stores and clears attempted on a slot, the second
// the stores that succeeded. A clear therefore gives {1, 0}, and the other slot keeps its initial
// version.
TEST(ApiKeyCommands, ClearCountsTheChangeAlsoWhenTheEngineIsGone) {
  testing::CommandWorld w;
  EXPECT_EQ(w.call("main", "clear_api_key", R"({"slot":"free"})"), ok("null"));
  EXPECT_EQ(w.sent(), std::vector<std::string>{"ClearApiKey(0)"});
  EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Free), (KeyVersion{1, 0}));
  EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Paid), KeyVersion{});
  // A slot name that is neither free nor paid is refused with an error naming the argument. The
  // final count below shows that it was not counted as a change.
  EXPECT_TRUE(w.call("main", "clear_api_key", R"({"slot":"both"})").json.find("slot") !=
              std::string::npos);

  w.stop_engine();
  EXPECT_EQ(w.call("main", "clear_api_key", R"({"slot":"free"})"), code("engine_stopped"));
  EXPECT_EQ(w.call("main", "select_api_key", R"({"slot":"free"})"), code("engine_stopped"));
  // Two clears make {2, 0}: the one sent to the stopped engine counts although it failed, while
  // the refused slot and the select add nothing.
  EXPECT_EQ(w.shell->key_versions->get(core::KeySlot::Free), (KeyVersion{2, 0}));
}

}  // namespace
}  // namespace quorel::desktop

namespace quorel::desktop {
namespace {

using core::EngineCommand;
using core::KeySlot;
using testing::code;
using testing::ok;
using namespace base::literals;

std::string answer(unsigned status, std::string_view body) {
  return quorel::testing::http_answer(status, status == 200 ? "OK" : "Refused", body);
}
// The page announces a further one through nextPageToken, so the tests that count requests also
// prove that verification is content with a single page.
const std::string kOnePage = answer(200, R"({"voices":[{"id":"Puck"}],"nextPageToken":"more"})");

std::string key_args(std::string_view slot, std::string_view key_json) {
  return R"({"slot":")" + std::string(slot) + R"(","key":)" + std::string(key_json) + "}";
}

// The verifier's side of the world: a test root, the exchange time limits on a fake clock.
struct VerifierRig {
  // Replaces only the voices address and keeps the other endpoints and the configuration at their
  // defaults, so the time limits under test are the real ones.
  std::shared_ptr<KeyVerifier> verifier(std::string voices_url) const {
    gemini::Endpoints endpoints = gemini::gemini_endpoints();
    endpoints.voices = std::move(voices_url);
    return std::make_shared<KeyVerifier>(endpoints, gemini::gemini_config_defaults(),
                                         gemini::HttpAgentOptions{timers, tls});
  }

  // Members are initialised in the order they are declared: tls is built from the root of ca, and
  // timers from clock, so each must come after what it uses.
  quorel::testing::TestCa ca;
  std::shared_ptr<gemini::TlsSettings> tls =
      gemini::TlsSettings::build(*gemini::tls_provider(), {{ca.root_der()}});
  std::shared_ptr<quorel::testing::FakeClock> clock =
      std::make_shared<quorel::testing::FakeClock>();
  std::shared_ptr<gemini::ClockTimers> timers = std::make_shared<gemini::ClockTimers>(clock);
};

// An engine that stores keys: it notes "slot:key" of every store and answers with `reply` (none:
// drops the reply unanswered).
struct KeyEngine {
  KeyEngine() {
    // The handler captures this, so the object has to stay where it was built; its mutex already
    // rules out copying and moving.
    engine.on_command = [this](EngineCommand& c) {
      auto* store = std::get_if<EngineCommand::StoreApiKey>(&c.kind);
      if (store == nullptr) return;
      {
        // The inner scope frees the mutex before the reply is sent. The store is noted first, so a
        // test woken by the reply finds it in the list.
        std::lock_guard lock(mutex);
        stored.push_back(std::to_string(static_cast<int>(store->slot)) + ":" +
                         std::string(store->key.text()));
      }
      if (reply) store->reply.send(*reply);
    };
  }
  std::vector<std::string> stores() {
    engine.seen();
    std::lock_guard lock(mutex);
    return stored;
  }

  std::optional<std::uint8_t> reply = core::kNoError;
  std::mutex mutex;
  std::vector<std::string> stored;
  // Declared last and so destroyed first: its handler uses the reply, the mutex and the list
  // above, which must still exist while the engine does.
  testing::ScriptedEngine engine;
};

class VerifyKey : public ::testing::Test, protected VerifierRig {
 protected:
  // Registers the verifier as application state, which is where the command looks for it.
  testing::CommandWorld world(KeyEngine& engine, std::shared_ptr<KeyVerifier> v) {
    return testing::CommandWorld(engine.engine.sender, std::make_shared<core::SharedSnapshot>(),
                                 [v](shell::Builder& b) { b.manage(v); });
  }
};

// One table for the whole path of a key: its text is checked first, then the service is asked,
// then the engine stores it. Each row fixes where that path ends, and the columns for the request,
// the store and the version show that nothing after that point happened.
TEST_F(VerifyKey, AnswersByTheKeysTextTheServiceAndTheEngine) {
  const auto busy = core::to_byte(core::ErrorCode::KeySwitchBusy);
  const auto unstored = core::to_byte(core::ErrorCode::SecretStoreUnavailable);
  struct Row {
    const char* name;
    std::string key_json;
    std::string service;  // empty: no request is made
    // The byte the engine answers a store with; none means it drops the reply.
    std::optional<std::uint8_t> engine;
    testing::Reply want;
    std::string stored;  // what reached the engine and the service, empty for nothing
    // {} when the key never got as far as the engine, {1, 0} when it was sent but not stored, {1,
    // 1} when it was stored.
    KeyVersion after;
  };
  // The trimmed row loses U+3000, a space, a tab, a line feed and U+00A0 around the key, and both
  // the service and the engine must see AIza-good-1. Inside a key, spaces are kept, but a tab or a
  // non-ASCII letter is refused without a request. The rows for 400 and 403 come in pairs with the
  // same status, because there the body's text decides which error the page gets.
  const std::vector<Row> rows = {
      {"accepted, one page only",
       R"("AIza-good-1")",
       kOnePage,
       core::kNoError,
       ok("null"),
       "AIza-good-1",
       {1, 1}},
      {"trimmed of Unicode white space",
       R"("\u3000 AIza-good-1\t\n\u00a0")",
       kOnePage,
       core::kNoError,
       ok("null"),
       "AIza-good-1",
       {1, 1}},
      {"spaces inside stay",
       R"("AIza good 1")",
       kOnePage,
       core::kNoError,
       ok("null"),
       "AIza good 1",
       {1, 1}},
      {"empty", R"("")", "", core::kNoError, code("api_key_missing"), "", {}},
      {"blank", R"(" \t\u2003 ")", "", core::kNoError, code("api_key_missing"), "", {}},
      {"tab inside", R"("AIza\tkey")", "", core::kNoError, code("api_key_rejected"), "", {}},
      {"non-ASCII inside",
       R"("AIza\u00e9key")",
       "",
       core::kNoError,
       code("api_key_rejected"),
       "",
       {}},
      {"400 naming the key",
       R"("AIza-bad")",
       answer(400, R"({"error":"API key not valid"})"),
       core::kNoError,
       code("api_key_rejected"),
       "",
       {}},
      {"400 for the rest",
       R"("AIza-bad")",
       answer(400, "bad request"),
       core::kNoError,
       code("configuration_rejected"),
       "",
       {}},
      {"401", R"("AIza-bad")", answer(401, ""), core::kNoError, code("api_key_rejected"), "", {}},
      {"403",
       R"("AIza-bad")",
       answer(403, "forbidden"),
       core::kNoError,
       code("api_key_rejected"),
       "",
       {}},
      {"403 until verified",
       R"("AIza-new")",
       answer(403, "account must be verified"),
       core::kNoError,
       code("key_verification_required"),
       "",
       {}},
      {"server error",
       R"("AIza-good-1")",
       answer(500, ""),
       core::kNoError,
       code("network"),
       "",
       {}},
      {"unreadable page",
       R"("AIza-good-1")",
       answer(200, "[]"),
       core::kNoError,
       code("protocol"),
       "",
       {}},
      {"engine cannot store it",
       R"("AIza-good-1")",
       kOnePage,
       unstored,
       code("secret_store_unavailable"),
       "AIza-good-1",
       {1, 0}},
      {"engine busy",
       R"("AIza-good-1")",
       kOnePage,
       busy,
       code("key_switch_busy"),
       "AIza-good-1",
       {1, 0}},
      {"engine drops the reply",
       R"("AIza-good-1")",
       kOnePage,
       std::nullopt,
       code("engine_stopped"),
       "AIza-good-1",
       {1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quorel::testing::RecordingHttpsPeer service(
        ca, [&](const auto&, std::size_t) { return row.service; });
    KeyEngine engine;
    engine.reply = row.engine;
    auto w = world(engine, verifier(service.url("/v1beta/voices")));
    EXPECT_EQ(w.call("main", "verify_and_store_api_key", key_args("paid", row.key_json)), row.want);
    const auto requests = service.requests();
    // Stops the test on a wrong count, and so guards the indexing below. Rows without a service
    // answer must have made no request at all.
    ASSERT_EQ(requests.size(), row.service.empty() ? 0u : 1u);
    if (!requests.empty()) {
      EXPECT_EQ(requests[0].target(), "/v1beta/voices?type=prebuilt&page_size=1000");
      if (!row.stored.empty()) {
        // The header has to carry the trimmed text, not the text as it was typed.
        EXPECT_EQ(requests[0]["x-goog-api-key"], row.stored);
      }
    }
    // The note begins with the slot's number, 1 for paid; the expected list is empty when the key
    // should have been stopped earlier.
    EXPECT_EQ(engine.stores(), row.stored.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"1:" + row.stored});
    EXPECT_EQ(w.shell->key_versions->get(KeySlot::Paid), row.after);
    EXPECT_EQ(w.shell->key_versions->get(KeySlot::Free), KeyVersion{});
  }
}

// A connection that cannot be made ends in the same code as a server error, and the key reaches
// neither the engine nor the version count.
TEST_F(VerifyKey, AnUnreachableServiceIsANetworkFailure) {
  KeyEngine engine;
  // Nothing listens on port 1 of the loopback.
  auto w = world(engine, verifier("https://localhost:1/v1beta/voices"));
  EXPECT_EQ(w.call("main", "verify_and_store_api_key", key_args("free", R"("AIza-good-1")")),
            code("network"));
  EXPECT_TRUE(engine.stores().empty());
  EXPECT_EQ(w.shell->key_versions->get(KeySlot::Free), KeyVersion{});
}

// The time limit runs on the fake clock, so the test takes no real seconds. The server reads the
// request, waits at the gate and then keeps the connection open without answering, which leaves
// the limit as the only way for the call to end.
TEST_F(VerifyKey, ASlowServiceFailsAtTheExchangesTimeLimit) {
  quorel::testing::Gate stalled;
  stalled.close();
  quorel::testing::LoopbackServer server(ca.issue_localhost(),
                                         [&](quorel::testing::LoopbackConnection& c) {
                                           if (!c.read_request()) return;
                                           stalled.pass();
                                           c.hold();
                                         });
  KeyEngine engine;
  auto w = world(engine, verifier(server.url("https", "localhost", "/v1beta/voices")));
  // Invoked without waiting, since the reply can come only after this thread has moved the clock.
  auto reply = w.world.desktop->invoke("main", "verify_and_store_api_key",
                                       key_args("free", R"("AIza-good-1")"));
  // Makes sure the request has arrived before the clock moves; otherwise the time could pass
  // before the exchange had begun.
  ASSERT_TRUE(stalled.wait_held());
  stalled.open();
  // Stops one nanosecond short of the limit, at 14.999999999 s, where the reply must still be
  // open; the further nanosecond completes the 15 s and ends it.
  clock->advance(gemini::gemini_config_defaults().voice_list_timeout - 1_ns);
  EXPECT_NE(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  clock->advance(1_ns);
  const auto r = reply.get();
  EXPECT_EQ((testing::Reply{r.ok, r.json}), code("network"));
  // Fixes the limit itself, because the steps above would follow any value it was changed to.
  EXPECT_EQ(gemini::gemini_config_defaults().voice_list_timeout, 15_s);
  EXPECT_TRUE(engine.stores().empty());
}

// A store or clear of the slot sent while its verification ran wins; the other slot is not
// touched by it.
TEST_F(VerifyKey, AChangeOfTheSlotDuringTheVerificationWins) {
  quorel::testing::Gate held;
  held.close();
  // Every request waits at the gate inside the service, which holds verifications in the middle
  // while the test changes the slots.
  quorel::testing::RecordingHttpsPeer service(ca, [&](const auto&, std::size_t) {
    held.pass();
    return kOnePage;
  });
  KeyEngine engine;
  auto w = world(engine, verifier(service.url("/v1beta/voices")));
  auto invoke = [&](std::string command, std::string args) {
    return w.world.desktop->invoke("main", std::move(command), std::move(args));
  };
  auto reply_of = [](std::future<platform::desktop::PageReply>& f) {
    const auto r = f.get();
    return testing::Reply{r.ok, r.json};
  };

  // A clear of the same slot meanwhile; a verification of the other slot goes on.
  auto free_key = invoke("verify_and_store_api_key", key_args("free", R"("AIza-free")"));
  auto paid_key = invoke("verify_and_store_api_key", key_args("paid", R"("AIza-paid")"));
  // Both verifications are now waiting for the service, so the clear below surely falls within
  // them.
  ASSERT_TRUE(held.wait_held(2));
  auto cleared = invoke("clear_api_key", R"({"slot":"free"})");
  EXPECT_EQ(reply_of(cleared), ok("null"));
  held.open();
  // The clear raised the slot's version while the key was being verified, so the comparison
  // afterwards fails and the key is never sent: the engine's list holds only the paid one.
  EXPECT_EQ(reply_of(free_key), code("api_key_changed"));
  EXPECT_EQ(reply_of(paid_key), ok("null"));
  EXPECT_EQ(engine.stores(), std::vector<std::string>{"1:AIza-paid"});
  // The clear alone was counted; the verification that lost adds nothing to either number.
  EXPECT_EQ(w.shell->key_versions->get(KeySlot::Free), (KeyVersion{1, 0}));
  EXPECT_EQ(w.shell->key_versions->get(KeySlot::Paid), (KeyVersion{1, 1}));

  // Two verifications of one slot: the first to compare is sent, the other is changed.
  held.close();
  auto first = invoke("verify_and_store_api_key", key_args("free", R"("AIza-one")"));
  auto second = invoke("verify_and_store_api_key", key_args("free", R"("AIza-two")"));
  // Both have to be at the gate before it opens, or the first could finish before the second began
  // and both would be stored.
  ASSERT_TRUE(held.wait_held(2));
  held.open();
  std::vector<testing::Reply> replies{reply_of(first), reply_of(second)};
  // Either verification may win, so the replies are sorted by their text to compare them without
  // regard to the order.
  std::sort(replies.begin(), replies.end(),
            [](const auto& a, const auto& b) { return a.json < b.json; });
  EXPECT_EQ(replies, (std::vector<testing::Reply>{code("api_key_changed"), ok("null")}));
  const auto stored = engine.stores();
  // The paid key from the first half is still at index 0, so the winner of this half is at index
  // 1. Its slot number is 0, for free.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[1] == "0:AIza-one" || stored[1] == "0:AIza-two") << stored[1];
  // The earlier clear gave {1, 0}; the one store that was sent and accepted makes it {2, 1}.
  EXPECT_EQ(w.shell->key_versions->get(KeySlot::Free), (KeyVersion{2, 1}));
  w.world.idle();
}

// The engine's absence shows only when the key is handed over, so the service is still asked once.
// The change is counted before the outcome is known, which leaves {1, 0}.
TEST_F(VerifyKey, AfterTheEngineStoppedTheKeyIsVerifiedThenEngineStopped) {
  quorel::testing::RecordingHttpsPeer service(ca,
                                              [](const auto&, std::size_t) { return kOnePage; });
  const auto v = verifier(service.url("/v1beta/voices"));
  testing::CommandWorld w([v](shell::Builder& b) { b.manage(v); });
  w.stop_engine();
  EXPECT_EQ(w.call("main", "verify_and_store_api_key", key_args("free", R"("AIza-good-1")")),
            code("engine_stopped"));
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(w.shell->key_versions->get(KeySlot::Free), (KeyVersion{1, 0}));
}

// Each refusal names the argument at fault, and the counts at the end prove that none of them
// reached the service or the engine.
TEST_F(VerifyKey, ArgumentsAreReadSlotFirstAndRefusedWithoutARequest) {
  quorel::testing::RecordingHttpsPeer service(ca,
                                              [](const auto&, std::size_t) { return kOnePage; });
  KeyEngine engine;
  auto w = world(engine, verifier(service.url("/v1beta/voices")));
  const std::string command = "verify_and_store_api_key";
  auto refusal = [&](std::string args) {
    const auto r = w.call("main", command, std::move(args));
    EXPECT_FALSE(r.ok);
    return r.json;
  };
  // The slot is read before the key, so the error is about the slot even though a usable key was
  // given.
  EXPECT_NE(refusal(R"({"key":"AIza-good-1"})").find("missing required key slot"),
            std::string::npos);
  EXPECT_NE(refusal(R"({"slot":"both","key":"AIza-good-1"})").find("`slot`"), std::string::npos);
  EXPECT_NE(refusal(R"({"slot":"free"})").find("missing required key key"), std::string::npos);
  EXPECT_NE(refusal(R"({"slot":"free","key":7})").find("`key`"), std::string::npos);
  // The text breaks off inside the key, yet the error names the slot: the whole text fails to
  // parse, and the first argument read is the one that reports it.
  EXPECT_NE(refusal(R"({"slot":"free","key":"AIza)").find("`slot`"), std::string::npos);
  // Unreadable where the command does not look: refused before the key goes anywhere.
  EXPECT_NE(refusal(R"({"slot":"free","key":"AIza-good-1","n":1e400})").find("out of range"),
            std::string::npos);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(engine.stores().empty());

  // Without the verifier registered, the shell's words name it.
  testing::CommandWorld bare;
  // This world registers no verifier, so a well-formed call still has to fail with a readable
  // error.
  const auto r = bare.call("main", command, key_args("free", R"("AIza-good-1")"));
  EXPECT_NE(r.json.find("`verifier`"), std::string::npos) << r;
}

// Whole calls through the web-view double: on no path does a freed block still hold the key, and
// no log line names it. (The web view's own copies in the real binding are WebKit's.)
TEST_F(VerifyKey, NoCopyOfTheKeyIsLeftInFreedMemoryOnAnyPath) {
  // Long and distinctive, so that finding it in a freed block or a log line cannot be chance.
  const std::string key = "AIzaSyD-quorel-never-left-behind-0123";
  // The service reads the request head by hand into the stack: its own parser's buffers would
  // be copies of the key too.
  auto service_answering = [&](unsigned status) {
    // Returned through a pointer so that a row without a server can hold null in the same
    // variable.
    return std::make_unique<quorel::testing::LoopbackServer>(
        ca.issue_localhost(), [status](quorel::testing::LoopbackConnection& c) {
          // The buffer is on the stack and so never becomes a freed heap block, which the scan
          // would count against the code under test.
          std::array<char, 8192> head{};
          if (quorel::testing::read_head_by_hand(c, head)) {
            c.write_raw(answer(status, status == 200 ? R"({"voices":[]})" : ""));
          }
        });
  };
  struct Row {
    const char* name;
    unsigned status;  // 0: nothing listens
    std::string args;
    bool engine_gone;
    // Left empty where only a refusal is expected and its exact words do not matter; those rows
    // are checked for not repeating the key instead.
    testing::Reply want;
    const char* window = "main";
  };
  const std::string json_key = "\"" + key + "\"";
  // The rows end the call at different stages: while the arguments or the window are checked, at
  // the key's text, at the service, and at the engine. The early refusals matter as much as the
  // successes, since the key is already in memory when the arguments arrive.
  const std::vector<Row> rows = {
      {"stored", 200, key_args("free", json_key), false, ok("null")},
      {"stored trimmed", 200, key_args("free", "\"  " + key + "\\t\""), false, ok("null")},
      {"refused by the service", 401, key_args("free", json_key), false, code("api_key_rejected")},
      {"network failure", 0, key_args("free", json_key), false, code("network")},
      {"engine stopped", 200, key_args("free", json_key), true, code("engine_stopped")},
      {"refused text", 200, key_args("free", "\"" + key + "\\u00e9\""), false,
       code("api_key_rejected")},
      {"bad slot", 200, key_args("both", json_key), false, {}},
      {"key not a string", 200, R"({"slot":"free","key":[")" + key + R"("]})", false, {}},
      {"not JSON", 200, R"({"slot":"free","key":")" + key, false, {}},
      {"not for this window", 200, key_args("free", json_key), false, {}, "bubble"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = row.status == 0 ? nullptr : service_answering(row.status);
    const std::string url =
        server ? server->url("https", "localhost", "/v1beta/voices") : "https://localhost:1/v";
    const auto v = verifier(url);
    // Atomic because the engine's handler writes it and the test reads it.
    std::atomic<bool> engine_saw_key{false};
    testing::ScriptedEngine engine;
    engine.on_command = [&](EngineCommand& c) {
      auto* store = std::get_if<EngineCommand::StoreApiKey>(&c.kind);
      if (store == nullptr) return;
      // Only the result of the comparison is kept. A string copied from the command, as KeyEngine
      // makes, would itself leave the key in freed memory later.
      engine_saw_key = store->key.text() == key;
      store->reply.send(core::kNoError);
    };
    std::optional<testing::CommandWorld> w;
    if (row.engine_gone) {
      // This world brings its own engine, which is then stopped; the scripted one above receives
      // nothing.
      w.emplace([v](shell::Builder& b) { b.manage(v); });
      w->stop_engine();
    } else {
      w.emplace(engine.sender, std::make_shared<core::SharedSnapshot>(),
                [v](shell::Builder& b) { b.manage(v); });
    }
    // Copied before the scan begins and then moved into the call, so the buffer's release falls to
    // the code being tested. The row's own copy lives on past the scan.
    std::string args = row.args;
    quorel::testing::CapturedLog log;
    testing::Reply reply;
    {
      // The scope limits the scan to the call and the engine's handling of it, leaving out the
      // setting up and the checks, which handle the key openly.
      quorel::testing::FreedMemoryScan scan(key);
      reply = w->call(row.window, "verify_and_store_api_key", std::move(args));
      engine.seen();
      // Shows that the scan saw memory being freed at all; without that, zero hits would prove
      // nothing.
      EXPECT_GE(scan.blocks_freed(), 1u);
      EXPECT_EQ(scan.hits(), 0u);
    }
    if (row.want.json.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.json.find(key), std::string::npos) << reply;
    } else {
      EXPECT_EQ(reply, row.want);
    }
    // The engine must get the exact key in the rows that end in success and in no others. This
    // covers the padded row too, where the surrounding blanks have to be gone.
    EXPECT_EQ(engine_saw_key.load(), row.want == ok("null"));
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
    }
  }
}

}  // namespace
}  // namespace quorel::desktop
