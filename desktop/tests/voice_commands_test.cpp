// The voice commands as the main page calls them, over the voice services with fake list,
// samples and output streams, playback in virtual time.

#include <gtest/gtest.h>

#include <chrono>

// The fakes first: they name quorel::testing from inside quorel::desktop.
#include "voice_fakes.hpp"
// clang-format off
#include "command_world.hpp"
// clang-format on
#include "quorel/desktop/voices.hpp"

namespace quorel::desktop {
namespace {

using testing::code;
using testing::ok;

std::string preview_args(std::uint64_t page, std::uint64_t number, const std::string& voice,
                         std::uint64_t channel = 9) {
  return R"({"request":{"page":)" + std::to_string(page) + R"(,"number":)" +
         std::to_string(number) + R"(},"voice":")" + voice + R"(","onStart":{"__quorelChannel":)" +
         std::to_string(channel) + "}}";
}

std::string request_args(std::uint64_t page, std::uint64_t number, const std::string& rest = "") {
  return R"({"request":{"page":)" + std::to_string(page) + R"(,"number":)" +
         std::to_string(number) + "}" + rest + "}";
}

class VoiceCommands : public ::testing::Test, protected fakes::VoicesRig {
 protected:
  VoiceCommands() {
    w.snapshot->replace(fakes::snapshot_with_keys());
    samples_->samples = 240;  // 10 ms
  }

  // Moves the fake clock from deadline to deadline until the reply is there.
  testing::Reply drive(std::future<platform::desktop::PageReply>& reply) {
    while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (!clock_->wait_blocked(1, 20)) continue;
      if (const auto next = clock_->next_deadline()) clock_->set(*next);
    }
    const auto r = reply.get();
    return {r.ok, r.json};
  }

  std::shared_ptr<Voices> shared_voices{std::shared_ptr<Voices>(), &voices_};
  testing::CommandWorld w{[this](shell::Builder& b) { b.manage(shared_voices); }};
};

TEST_F(VoiceCommands, ListAnswersEveryKeyInOrder) {
  gemini::VoiceEntry full = fakes::voice("Kore");
  full.display_name = "Kore";
  full.language_code = "en-US";
  full.description = "Firm \"and\" bright";
  list_->set(std::vector{full, fakes::voice("Puck")});
  EXPECT_EQ(
      w.call("main", "voice_list"),
      ok(R"([{"name":"Kore","displayName":"Kore","languageCode":"en-US","accent":null,"gender":null,"pitch":null,"description":"Firm \"and\" bright"},)"
         R"({"name":"Puck","displayName":null,"languageCode":null,"accent":null,"gender":null,"pitch":null,"description":null}])"));
}

TEST_F(VoiceCommands, ListFailuresAndAnEmptyList) {
  list_->set(std::vector<gemini::VoiceEntry>{});
  EXPECT_EQ(w.call("main", "voice_list"), ok("[]"));
  auto no_key = fakes::snapshot_with_keys();
  no_key.api_keys = {};
  w.snapshot->replace(std::move(no_key));
  EXPECT_EQ(w.call("main", "voice_list"), code("api_key_missing"));
}

TEST_F(VoiceCommands, APreviewSignalsItsStartOnceAndAnswersWhenItHasPlayed) {
  auto reply = w.world.desktop->invoke("main", "play_voice_preview", preview_args(7, 5, "Puck"));
  EXPECT_EQ(drive(reply), ok("null"));
  EXPECT_EQ(w.world.desktop->channel_messages("main", 9), std::vector<std::string>{"null"});
  EXPECT_EQ(samples_->requests().at(0).first, "Puck");
}

TEST_F(VoiceCommands, OutdatedOrFailingPreviewsSendNoStart) {
  struct Row {
    const char* name;
    std::string first;  // accepted before the row's call, when not empty
    std::string args;
    testing::Reply reply;
  };
  const std::vector<Row> rows = {
      // The generation is tested before the list: an unknown voice is not even looked up.
      {"outdated", preview_args(7, 5, "Nobody", 1), preview_args(7, 4, "Nobody"), ok("null")},
      {"blank name", "", preview_args(20, 1, "   "), code("invalid_argument")},
      {"unknown name", "", preview_args(21, 1, "kore"), code("voice_unknown")},
      {"name with a blank", "", preview_args(22, 1, " Kore"), code("voice_unknown")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.first.empty()) {
      // A first request of the same page takes the record (its own play fails: no such voice).
      EXPECT_EQ(w.call("main", "play_voice_preview", row.first), code("voice_unknown"));
    }
    EXPECT_EQ(w.call("main", "play_voice_preview", row.args), row.reply);
    EXPECT_TRUE(w.world.desktop->channel_messages("main", 9).empty());
  }
  samples_->fail_with(core::ErrorCode::Network);
  EXPECT_EQ(w.call("main", "play_voice_preview", preview_args(8, 1, "Kore")), code("network"));
  EXPECT_TRUE(w.world.desktop->channel_messages("main", 9).empty());
  EXPECT_TRUE(w.call("main", "play_voice_preview", request_args(8, 2, R"(,"voice":"Kore")"))
                  .json.find("onStart") != std::string::npos);
}

TEST_F(VoiceCommands, StopSupersedesOnlyWhenNewer) {
  const auto before = voices_.generation();
  EXPECT_EQ(w.call("main", "stop_voice_preview", request_args(7, 5)), ok("null"));
  EXPECT_EQ(voices_.generation(), before + 1);
  EXPECT_EQ(w.call("main", "stop_voice_preview", request_args(7, 5)), ok("null"));  // outdated
  EXPECT_EQ(voices_.generation(), before + 1);
  EXPECT_EQ(w.call("main", "stop_voice_preview", request_args(9, 1)), ok("null"));  // other page
  EXPECT_EQ(voices_.generation(), before + 2);
}

TEST_F(VoiceCommands, SetVoiceChecksTheListThenTheRecord) {
  EXPECT_EQ(w.call("main", "set_voice",
                   request_args(1, 1, R"(,"voice":{"kind":"prebuilt","name":"KORE"})")),
            code("voice_unknown"));
  EXPECT_EQ(w.call("main", "set_voice",
                   request_args(1, 2, R"(,"voice":{"kind":"prebuilt","name":"Kore"})")),
            ok("null"));
  // Outdated and unknown: the list is read first.
  EXPECT_EQ(w.call("main", "set_voice",
                   request_args(1, 2, R"(,"voice":{"kind":"prebuilt","name":"Nobody"})")),
            code("voice_unknown"));
  EXPECT_EQ(w.sent(), std::vector<std::string>{"SetVoice('Kore')"});

  // The reproduced voice needs no key; the engine gone, the record keeps the request.
  auto no_key = fakes::snapshot_with_keys();
  no_key.api_keys = {};
  w.snapshot->replace(std::move(no_key));
  w.stop_engine();
  const auto reproduced = request_args(1, 3, R"(,"voice":{"kind":"reproduced"})");
  EXPECT_EQ(w.call("main", "set_voice", reproduced), code("engine_stopped"));
  EXPECT_EQ(w.call("main", "set_voice", reproduced), ok("null"));
}

}  // namespace
}  // namespace quorel::desktop
