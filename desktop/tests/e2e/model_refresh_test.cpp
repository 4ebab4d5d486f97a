// A refused model, end to end: the loopback live service does not know the model in use and
// refuses the session, the connector marks the model slot, "quorel-model" fetches the model file
// again from a loopback raw-file host and adopts the other model it names, and the next session's
// setup asks for that model and is accepted. The engine runs in real time; the model loop on a
// clock of its own, so its 60 s spacing passes at once.

#include <gtest/gtest.h>

#include <thread>

#include "../desktop_world.hpp"
#include "../remote_documents.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/desktop/translation_model.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/live_peer.hpp"
#include "speech_fixture.hpp"

namespace quorel::desktop::e2e {
namespace {

namespace ca = platform::coreaudio;
using namespace base::literals;
using core::EngineCommand;
using testing::LivePeerRecord;

constexpr std::string_view kOldModel = "models/old-live-translate";
constexpr std::string_view kNewModel = "models/new-live-translate";

class ModelRefusedEndToEnd : public ::testing::Test {
 protected:
  ModelRefusedEndToEnd() {
    testing::LivePeerOptions o;
    o.api_key = std::string(world::kApiKey);
    o.reply = [](std::size_t) { return std::vector<std::int16_t>(4'800, 3'000); };
    o.unknown_models = {std::string(kOldModel)};
    peer_.emplace(ca_.issue_localhost(), std::move(o), w_.clock);
  }

  ~ModelRefusedEndToEnd() override {
    if (!loop_.joinable()) return;
    loop_.request_stop();
    service_->model_slot()->mark_rejected(service_->model_slot()->current());
    loop_.join();
  }

  // One spoken sentence on the microphone, from 100 ms after now.
  void speak_once(const std::vector<float>& speech) {
    const auto start = w_.clock->elapsed() + 100_ms;
    std::vector<float> timeline(speech);
    timeline.resize(timeline.size() + 2 * kMicRate, 0.0f);  // then 2 s of quiet
    w_.sim->queue_packets(world::u16(world::kMic), mic_packets(start, timeline));
  }

  bool peer_saw(const std::function<bool(const LivePeerRecord&)>& done, base::Duration limit) {
    return peer_->wait_until(done, limit);
  }

  world::DesktopWorld w_{core::KeySlot::Paid};
  testing::CapturedLog log_;
  testing::TestCa ca_;
  std::optional<testing::LivePeer> peer_;
  // The raw-file host: the shipped document first, then one naming another model.
  testing::RecordingHttpsPeer files_{ca_, [](const testing::HttpRequest&, std::size_t index) {
                                       return docs::ok(index == 0
                                                           ? docs::model("2026-12-15", kOldModel)
                                                           : docs::model("2027-01-01", kNewModel));
                                     }};
  std::shared_ptr<testing::FakeClock> model_clock_ = std::make_shared<testing::FakeClock>();
  std::shared_ptr<TranslationModelService> service_ = std::make_shared<TranslationModelService>(
      store::model_file_path(w_.data.path),
      TranslationModelService::Options{.shipped = docs::model("2026-12-15", kOldModel)});
  std::jthread loop_;
};

TEST_F(ModelRefusedEndToEnd, RefusedModelIsReplacedByTheFetchedOneForTheNextSession) {
  const auto speech = speak({"Good morning, how are you?"}, w_.data.path).front();
  loop_ = std::jthread([this](std::stop_token stop) {
    model_refresh_loop(*service_, {docs::host_of(files_), docs::trusting(ca_), model_clock_}, stop);
  });
  ASSERT_TRUE(model_clock_->wait_blocked(1));  // the fetch at start, then the long wait
  ASSERT_EQ(files_.requests().size(), 1u);

  auto started = start_engine(w_.data.path, service_->model_slot(),
                              w_.services(peer_->url(), {ca_.root_der()}));
  ASSERT_TRUE(started.has_value()) << core::error_code_name(started.error());
  auto& engine = *started->engine;
  ASSERT_TRUE(engine.send_command(EngineCommand::SetLanguages{core::LanguagePair{"en", "fr"}}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetMode{core::EngineMode::Call}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetCallScope{core::CallScope::Mine}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{true}));
  ASSERT_TRUE(world::eventually(
      *w_.clock, 5_s, [&] { return w_.sim->count(ca::SimCall::Start, world::kMic) > 0; }));
  speak_once(speech);

  // Refused as unknown; the loop wakes and waits out the 60 s since its last fetch began.
  ASSERT_TRUE(peer_saw(
      [](const LivePeerRecord& r) {
        return !r.connections.empty() && r.connections[0].ended_at.has_value();
      },
      10_s));
  EXPECT_EQ(peer_->record().connections[0].model, std::string(kOldModel));
  ASSERT_TRUE(world::eventually(*w_.clock, 5_s, [&] {
    return model_clock_->wait_blocked(1, 10) && model_clock_->next_deadline() == 60_s;
  }));
  EXPECT_EQ(log_.count("model: refused by the service, looking for a newer one"), 1u);
  ASSERT_TRUE(model_clock_->step());
  ASSERT_TRUE(model_clock_->wait_blocked(1));
  EXPECT_EQ(files_.requests().size(), 2u);
  EXPECT_EQ(service_->model_slot()->current(), kNewModel);

  // Translation switched on again: the next session asks for the new model and is accepted.
  ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{false}));
  ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{true}));
  speak_once(speech);
  ASSERT_TRUE(peer_saw(
      [](const LivePeerRecord& r) {
        return std::any_of(r.connections.begin(), r.connections.end(), [](const auto& c) {
          return c.model == kNewModel && c.setup_complete_sent_at.has_value();
        });
      },
      10_s));
  for (const auto& c : peer_->record().connections) {
    EXPECT_TRUE(c.model == kOldModel || c.model == kNewModel) << *c.model;
    EXPECT_TRUE(c.problems.empty());
  }
  ASSERT_TRUE(engine.send_command(EngineCommand::SetTranslationEnabled{false}));
}

}  // namespace
}  // namespace quorel::desktop::e2e
