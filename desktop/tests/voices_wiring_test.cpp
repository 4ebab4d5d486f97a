// The voices that the engine start builds, wired for real: the voice list and sample clients
// against a loopback HTTPS service with a test root, the render-stream opener on the audio
// simulator. A preview plays on the headphones exactly what the engine's resampler makes of the
// sample and its 3,600 samples of silence, and nothing on the cable.
#include <gtest/gtest.h>

#include <cstdio>
#include <numbers>

#include "desktop_world.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/desktop/engine_start.hpp"
#include "quorel/gemini/protocol.hpp"
#include "quorel/testing/gemini_http_peer.hpp"

namespace quorel::desktop {
namespace {

using namespace base::literals;

// The commands' side of the engine start, as the shell will hold it.
class EngineStartHost final : public VoiceHost {
 public:
  explicit EngineStartHost(EngineStart& start) : start_(start) {}
  core::EngineSnapshot snapshot() const override { return start_.snapshot->clone(); }
  KeyStamp active_key_entry() const override { return {snapshot().settings.active_key}; }
  bool send_command(core::EngineCommand command) const override {
    return start_.engine->send_command(std::move(command));
  }

 private:
  EngineStart& start_;
};

void put_le(std::vector<std::uint8_t>& b, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The service's answer to a sample request: a mono 16-bit 24 kHz WAV file in base64.
std::string interaction_answer(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F'};
  put_le(wav, 36 + 2 * static_cast<std::uint32_t>(samples.size()), 4);
  for (const char c : std::string_view("WAVEfmt ")) wav.push_back(static_cast<std::uint8_t>(c));
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);       // PCM
  put_le(wav, 1, 2);       // mono
  put_le(wav, 24'000, 4);  // rate
  put_le(wav, 48'000, 4);  // bytes per second
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  for (const char c : std::string_view("data")) wav.push_back(static_cast<std::uint8_t>(c));
  put_le(wav, 2 * static_cast<std::uint32_t>(samples.size()), 4);
  for (const auto s : samples) put_le(wav, static_cast<std::uint16_t>(s), 2);
  return R"({"steps":[{"type":"model_output","content":[{"type":"audio","data":")" +
         gemini::base64_encode(wav) + R"("}]}]})";
}

std::vector<std::int16_t> tone() {
  std::vector<std::int16_t> out(4'800);  // 200 ms at 24 kHz
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(
        8'000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 24'000.0));
  }
  return out;
}

// The first channel of what an endpoint played.
std::vector<float> played(const platform::coreaudio::SimAudio& sim, std::string_view id) {
  const auto all = sim.rendered(world::u16(id));
  std::vector<float> mono;
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) mono.push_back(all[i]);
  return mono;
}

// When the buffer holding frame `frame` of an endpoint was released.
base::Instant released_at(const platform::coreaudio::SimAudio& sim, std::string_view id,
                          std::size_t frame) {
  std::size_t at = 0;
  for (const auto& w : sim.writes(world::u16(id))) {
    at += w.frames;
    if (at > frame) return w.at;
  }
  return base::Duration::max();
}

std::optional<std::size_t> first_sound(const std::vector<float>& s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] != 0.0f) return i;
  }
  return std::nullopt;
}

TEST(VoicesWiring, PreviewPlaysTheResampledSampleWithItsTailOnTheHeadphonesOnly) {
  world::DesktopWorld w;
  testing::TestCa ca;
  const auto sample = tone();
  testing::RecordingHttpsPeer service(ca, [&](const testing::HttpRequest& r, std::size_t) {
    if (std::string_view(r.target()).starts_with("/v1beta/voices")) {
      return testing::http_answer(200, "OK", R"({"voices":[{"id":"Kore"}],"nextPageToken":""})");
    }
    return testing::http_answer(200, "OK", interaction_answer(sample));
  });
  auto services = w.services("wss://127.0.0.1:9/ws", {ca.root_der()});
  services.endpoints.voices = service.url("/v1beta/voices");
  services.endpoints.interactions = service.url("/v1beta/interactions");
  auto started =
      start_engine(w.data.path, std::make_shared<gemini::ModelSlot>("models/test-live"), services);
  ASSERT_TRUE(started.has_value()) << core::error_code_name(started.error());
  EngineStartHost host(*started);
  // The engine has listed the devices and found the cable's playback end.
  ASSERT_TRUE(world::eventually(*w.clock, 5_s, [&] {
    const auto s = host.snapshot();
    return s.devices.render.size() == 2 && s.devices.virtual_mic.has_value();
  }));

  std::vector<float> expected(sample.size() + kPreviewTailSamples, 0.0f);
  for (std::size_t i = 0; i < sample.size(); ++i) expected[i] = sample[i] * (1.0f / 32768.0f);
  std::vector<float> resampled(expected.size() * 2);
  core::Resampler resampler;
  resampled.resize(resampler.process(expected, resampled));
  // The filter's tail reaches into the padding: the last sound is past the sample's own length.
  const auto last_sound =
      std::find_if(resampled.rbegin(), resampled.rend(), [](float x) { return x != 0.0f; });
  ASSERT_GT(resampled.rend() - last_sound, static_cast<std::ptrdiff_t>(2 * sample.size()));

  Voices& voices = *started->voices;
  std::vector<base::Duration> to_first_sample;
  for (std::uint64_t number = 1; number <= 2; ++number) {
    SCOPED_TRACE(number == 1 ? "fetched" : "from the cache");
    const std::size_t before = played(*w.sim, world::kHeadphones).size();
    int starts = 0;
    const auto asked_at = w.clock->elapsed();
    const auto result = voice_preview_worker(host, voices, voices.supersede({1, number}), "Kore",
                                             [&] { ++starts; });
    ASSERT_TRUE(result.has_value()) << result.error().name();
    EXPECT_EQ(starts, 1);

    // The whole output, in one piece, beginning where the first sound came out.
    const auto heard = played(*w.sim, world::kHeadphones);
    const auto first = first_sound(heard, before);
    const auto first_expected = first_sound(resampled);
    ASSERT_TRUE(first && first_expected);
    const std::size_t offset = *first - *first_expected;
    ASSERT_GE(heard.size(), offset + resampled.size());
    EXPECT_TRUE(std::equal(resampled.begin(), resampled.end(),
                           heard.begin() + static_cast<std::ptrdiff_t>(offset)));
    EXPECT_FALSE(first_sound(heard, offset + resampled.size()).has_value());
    to_first_sample.push_back(released_at(*w.sim, world::kHeadphones, *first) - asked_at);
  }
  EXPECT_FALSE(first_sound(played(*w.sim, world::kCableIn)).has_value());
  EXPECT_EQ(service.requests().size(), 2u);  // one list, one sample

  std::printf(
      "preview request to first sample on the headphones: %.1f ms fetched, %.1f ms cached\n",
      to_first_sample[0].as_secs_f64() * 1e3, to_first_sample[1].as_secs_f64() * 1e3);
  started->engine.reset();
  started->runtime.reset();
}

}  // namespace
}  // namespace quorel::desktop
