// A few setters on the real engine from the test form of the engine start: an answer only means
// queued; once the engine's SettingsChanged has come, settings.json and get_snapshot show it.

#include <gtest/gtest.h>

#include "command_world.hpp"
#include "desktop_world.hpp"
#include "quorel/base/json.hpp"
#include "quorel/store/settings_file.hpp"

namespace quorel::desktop {
namespace {

using namespace base::literals;
using testing::code;
using testing::ok;

class CommandsOnTheEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_engine(
        w_.data.path, std::make_shared<gemini::ModelSlot>("models/test-live"), w_.services());
    ASSERT_TRUE(started) << core::error_code_name(started.error());
    start_.emplace(std::move(*started));
    commands_.emplace(start_->commands, start_->snapshot, [](shell::Builder&) {});
  }

  // The settings of the next SettingsChanged that satisfies `done`, waiting in real time, bounded.
  template <class Pred>
  std::optional<core::Settings> settings_changed(Pred done) {
    const auto deadline = w_.clock->elapsed() + 5_s;
    while (w_.clock->elapsed() < deadline) {
      auto event = start_->events.recv_timeout(*w_.clock, 100_ms);
      if (!event) continue;
      if (const auto* s = std::get_if<core::EngineEvent::SettingsChanged>(&event->kind)) {
        if (done(s->settings)) return s->settings;
      }
    }
    return std::nullopt;
  }

  world::DesktopWorld w_;
  std::optional<EngineStart> start_;
  std::optional<testing::CommandWorld> commands_;
};

TEST_F(CommandsOnTheEngine, SettersReachSettingsFileAndSnapshot) {
  auto& c = *commands_;
  EXPECT_EQ(c.call("main", "set_theme", R"({"theme":"dark"})"), ok("null"));
  EXPECT_EQ(c.call("main", "set_original_volume", R"({"percent":40})"), ok("null"));
  EXPECT_EQ(c.call("main", "set_speak_output", R"({"output":{"kind":"file"}})"), ok("null"));
  EXPECT_EQ(c.call("bubble", "set_favorite_languages", R"({"codes":["ja","de"]})"), ok("null"));
  ASSERT_TRUE(settings_changed([](const core::Settings& s) {
    return s.favorite_languages == std::vector<std::string>{"ja", "de"};
  }));
  // The settings page chooses the default playback device again with a null device id.
  EXPECT_EQ(c.call("main", "set_speak_output", R"({"output":{"kind":"device","deviceId":null}})"),
            ok("null"));
  const auto last = settings_changed([](const core::Settings& s) {
    return s.speak_output == core::SpeakOutput::default_device();
  });
  ASSERT_TRUE(last);
  EXPECT_EQ(last->theme, core::Theme::Dark);
  EXPECT_EQ(last->original_volume_percent, 40);

  const auto saved = store::SettingsFile(w_.data.path).load();
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, *last);

  const auto snapshot = c.call("main", "get_snapshot");
  ASSERT_TRUE(snapshot.ok);
  for (const char* part :
       {R"("theme":"dark")", R"("originalVolume":40)", R"("favoriteLanguages":["ja","de"])",
        R"("speakOutput":{"kind":"device","deviceId":null})"}) {
    EXPECT_NE(snapshot.json.find(part), std::string::npos) << part;
  }

  // The engine gone: senders answer engine_stopped, the snapshot is still read.
  start_->engine.reset();
  EXPECT_EQ(c.call("main", "set_theme", R"({"theme":"light"})"), code("engine_stopped"));
  EXPECT_EQ(c.call("main", "get_snapshot"), snapshot);
}

}  // namespace
}  // namespace quorel::desktop
