/*
 * Pins the default models, timeouts and queue sizes and the endpoint addresses, so that a change
 * to one of them has to be made here too.
 */
#include "quorel/gemini/config.hpp"

#include <gtest/gtest.h>

namespace quorel::gemini {
namespace {

using namespace base::literals;

TEST(GeminiConfig, Defaults) {
  const GeminiConfig c = gemini_config_defaults();
  EXPECT_EQ(c.live_model, "models/gemini-4-live-translate");
  // Carries no "models/" prefix, unlike the live model above; the two forms are not
  // interchangeable.
  EXPECT_EQ(c.speech_model, "gemini-3.8-flash-tts");
  EXPECT_EQ(c.connect_timeout, 10_s);
  EXPECT_EQ(c.setup_timeout, 10_s);
  EXPECT_EQ(c.close_timeout, 2_s);
  EXPECT_EQ(c.send_timeout, 5_s);
  EXPECT_EQ(c.silence_timeout, 30_s);
  EXPECT_EQ(c.voice_list_timeout, 15_s);
  EXPECT_EQ(c.speech_timeout, 15_s);
  EXPECT_EQ(c.outgoing_capacity, 64u);
  EXPECT_EQ(c.max_queued_audio, 256u);
}

TEST(GeminiConfig, EndpointsShareTheApiHost) {
  const Endpoints e = gemini_endpoints();
  // Taken from the constant, so the checks below fix the schemes and paths but follow a change of
  // host.
  const std::string host = kApiHost;
  EXPECT_EQ(e.live_websocket,
            "wss://" + host +
                "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");
  EXPECT_EQ(e.voices, "https://" + host + "/v1beta/voices");
  EXPECT_EQ(e.interactions, "https://" + host + "/v1beta/interactions");
}

}  // namespace
}  // namespace quorel::gemini
