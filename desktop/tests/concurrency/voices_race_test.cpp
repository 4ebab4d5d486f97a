// The voice bodies with several requests at once, over fakes held at gates, in virtual time:
// previews sharing and queueing for sample fetches, callers queueing behind one list fetch, and
// playback's deadline and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../voice_fakes.hpp"
#include "quorel/core/audio/resampler.hpp"
#include "quorel/desktop/voices.hpp"
#include "quorel/testing/fake_clock.hpp"

namespace quorel::desktop {
namespace {

using namespace base::literals;
using core::ErrorCode;

// Moves the clock from deadline to deadline until `done` is ready.
template <class T>
void run_until_ready(testing::FakeClock& clock, std::future<T>& done) {
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (!clock.wait_blocked(1, 50)) continue;
    if (const auto next = clock.next_deadline()) clock.set(*next);
  }
}

class VoicesRaceTest : public ::testing::Test, protected fakes::VoicesRig {
 protected:
  struct Preview {
    std::future<std::expected<void, VoiceError>> result;
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  };

  // A new request for `voice` and its worker on a thread of its own.
  Preview preview(std::string voice) {
    Preview p;
    const auto generation = voices_.supersede({1, ++number_});
    p.result = std::async(std::launch::async, [this, generation, voice, s = p.started] {
      return voice_preview_worker(host_, voices_, generation, voice, [s] { ++*s; });
    });
    return p;
  }
};

TEST_F(VoicesRaceTest, TwoPreviewsOfOneVoiceShareOneFetchAndOnlyTheLaterPlays) {
  samples_->gate.close();
  auto first = preview("Kore");
  ASSERT_TRUE(samples_->gate.wait_held(1));
  auto second = preview("Kore");
  ASSERT_TRUE(clock_->wait_blocked(1));  // waiting for the fetch in flight
  samples_->gate.open();

  EXPECT_TRUE(first.result.get().has_value());  // overtaken: ends with null
  EXPECT_TRUE(second.result.get().has_value());
  EXPECT_EQ(samples_->calls, 1);
  EXPECT_EQ(*first.started, 0);  // never heard
  EXPECT_EQ(*second.started, 1);
  EXPECT_EQ(streams_->opened.size(), 1u);
}

TEST_F(VoicesRaceTest, FourVoicesGiveThreeFetchesAndAFourthThatWaits) {
  samples_->gate.close();
  std::vector<Preview> previews;
  for (const auto* voice : {"Kore", "Puck", "Charon"}) {
    previews.push_back(preview(voice));
    ASSERT_TRUE(samples_->gate.wait_held(previews.size()));
  }
  previews.push_back(preview("Fenrir"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock_->step());  // it looks again every 20 ms
  EXPECT_EQ(samples_->calls, 3);
  EXPECT_EQ(clock_->elapsed(), 60_ms);

  samples_->gate.open();
  for (auto& p : previews) EXPECT_TRUE(p.result.get().has_value());
  EXPECT_EQ(samples_->calls, 4);
  EXPECT_EQ(streams_->opened.size(), 1u);  // only the newest played
  EXPECT_EQ(*previews.back().started, 1);

  // The overtaken fetches were cached all the same.
  auto again = preview("Puck");
  EXPECT_TRUE(again.result.get().has_value());
  EXPECT_EQ(samples_->calls, 4);
}

TEST_F(VoicesRaceTest, CallersQueueBehindOneListFetch) {
  list_->gate.close();
  auto a = std::async(std::launch::async, [&] { return voices_.cached_voice_list(host_); });
  ASSERT_TRUE(list_->gate.wait_held(1));
  auto b = std::async(std::launch::async, [&] { return voices_.cached_voice_list(host_); });
  // Waiting for the cache's lock, not fetching: a correct cache never answers here.
  EXPECT_EQ(b.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(list_->calls, 1);
  list_->gate.open();
  const auto la = a.get();
  const auto lb = b.get();
  ASSERT_TRUE(la && lb);
  EXPECT_EQ(*la, *lb);  // the same shared list
  EXPECT_EQ(list_->calls, 1);
}

TEST_F(VoicesRaceTest, ListFetchedWhileTheKeyWasReplacedIsGivenButNotKept) {
  list_->gate.close();
  auto fetching = std::async(std::launch::async, [&] { return voices_.cached_voice_list(host_); });
  ASSERT_TRUE(list_->gate.wait_held(1));
  host_.bump_key();
  list_->gate.open();
  ASSERT_TRUE(fetching.get().has_value());
  ASSERT_TRUE(voices_.cached_voice_list(host_).has_value());
  EXPECT_EQ(list_->calls, 2);
}

TEST_F(VoicesRaceTest, PlaybackWritesTheResampledSoundWithItsTailAndKeepsItsDeadline) {
  const std::vector<std::int16_t> sound(24'000, 8'192);  // 1 s at 24 kHz
  // What the engine's resampler makes of the sound and 3,600 zeros: 55,200 samples, 1.15 s.
  std::vector<float> input(sound.size() + kPreviewTailSamples, 0.0f);
  std::fill_n(input.begin(), sound.size(), 0.25f);
  std::vector<float> expected(input.size() * 2);
  core::Resampler resampler;
  expected.resize(resampler.process(input, expected));
  ASSERT_EQ(expected.size(), 55'200u);

  struct Case {
    std::string name;
    std::size_t take;
    bool drains;
    std::size_t lead;
    std::uint8_t code;
    std::expected<void, ErrorCode> result;
    base::Instant ends_at;
  };
  const Case cases[] = {
      {"all at once", SIZE_MAX, true, 0, core::kStreamRunning, {}, 0_ms},
      {"4,800 per write", 4'800, true, 0, core::kStreamRunning, {}, 110_ms},
      // The render stream's own 10 ms of silence stays queued while its ring is dry.
      {"its silence lead left", SIZE_MAX, true, 480, core::kStreamRunning, {}, 0_ms},
      {"more than the lead left", SIZE_MAX, true, 481, core::kStreamRunning,
       std::unexpected(ErrorCode::DeviceLost), 6'150_ms},
      {"never drains", SIZE_MAX, false, 0, core::kStreamRunning,
       std::unexpected(ErrorCode::DeviceLost), 6'150_ms},
      {"stream failed", SIZE_MAX, true, 0, core::to_byte(ErrorCode::DeviceLost),
       std::unexpected(ErrorCode::DeviceLost), 0_ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<fakes::StreamLog>();
    log->take = c.take;
    log->drains = c.drains;
    log->lead = c.lead;
    log->code = c.code;
    fakes::FakeRenderStream stream(log);
    clock_->set(0_s);
    auto played = std::async(std::launch::async, [&] {
      return play_preview_samples(
          stream, sound, [] { return false; }, *clock_);
    });
    run_until_ready(*clock_, played);
    EXPECT_EQ(played.get(), c.result);
    EXPECT_EQ(clock_->elapsed(), c.ends_at);
    if (c.result) {
      EXPECT_EQ(log->written, expected);
    }
  }
}

TEST_F(VoicesRaceTest, StopOrShutdownEndsPlaybackWithinOneStep) {
  streams_->drains = false;
  for (const bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "shutdown" : "stop");
    auto p = preview("Kore");
    ASSERT_TRUE(clock_->wait_blocked(1));  // playing, polling every 10 ms
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(clock_->step());
    ASSERT_EQ(*p.started, 1);
    if (shutdown) {
      voices_.advance_generation();
    } else {
      EXPECT_NE(voices_.supersede({1, ++number_}), 0u);  // stop_voice_preview
    }
    const auto stopped_at = clock_->elapsed();
    run_until_ready(*clock_, p.result);
    EXPECT_TRUE(p.result.get().has_value());
    EXPECT_LE(clock_->elapsed() - stopped_at, kPlaybackPoll);
    EXPECT_EQ(streams_->open_streams, 0);
  }
}

}  // namespace
}  // namespace quorel::desktop
