// The voice bodies over fakes, one request at a time: the list cache per key, the ordering of
// requests, the budget and device rules of a preview, the sentence spoken, the sample cache, and
// the voice as the pages get it.
#include "quorel/desktop/voices.hpp"

#include <gtest/gtest.h>

#include "quorel/testing/fake_clock.hpp"
#include "voice_fakes.hpp"

namespace quorel::desktop {
namespace {

using core::ErrorCode;
using core::KeySlot;

// GoogleTest builds a new fixture for each test, so the caches, the stored requests and the call
// counters of the fakes start afresh. Within a test they persist, which is why the loops below
// reset what they compare or measure against a count taken before the call.
class VoicesTest : public ::testing::Test, protected fakes::VoicesRig {
 protected:
  // A preview of `voice` as the command runs it: a new request, then the worker.
  std::expected<void, VoiceError> preview(std::string_view voice) {
    // The page stays 1 and the number grows with each call, so every preview made through this
    // helper is newer than the last one and gets a current generation. A test that wants an
    // outdated request has to call `supersede` itself.
    const auto generation = voices_.supersede({1, ++number_});
    return voice_preview_worker(host_, voices_, generation, voice, [&] { ++started_; });
  }

  // Counts runs of the start callback; it stays 0 when a preview fails before its sound begins.
  int started_ = 0;
};

TEST_F(VoicesTest, ListIsCachedPerKeyAndVersion) {
  ASSERT_TRUE(voices_.cached_voice_list(host_).has_value());
  EXPECT_EQ(voice_list_worker(host_, voices_)->size(), 4u);
  EXPECT_EQ(list_->calls, 1);

  // The stamp of the key in use has changed although the slot has not, so the next read fetches
  // again: 2 calls. Switching the slot to Paid below changes the stamp once more for the third
  // call, and the repeated read after it is served from the cache.
  host_.bump_key();  // a store or clear of the key in use
  ASSERT_TRUE(voices_.cached_voice_list(host_).has_value());
  EXPECT_EQ(list_->calls, 2);
  host_.edit([](auto& s) { s.settings.active_key = KeySlot::Paid; });
  ASSERT_TRUE(voices_.cached_voice_list(host_).has_value());
  ASSERT_TRUE(voices_.cached_voice_list(host_).has_value());
  EXPECT_EQ(list_->calls, 3);
}

TEST_F(VoicesTest, FailedOrKeylessListLeavesTheCacheAsItWas) {
  ASSERT_TRUE(voices_.cached_voice_list(host_).has_value());
  host_.bump_key();
  // The bumped stamp forces a fetch, which makes the failure visible; without the bump the list
  // cached above would be returned.
  list_->set(std::unexpected(ErrorCode::QuotaExceeded));
  EXPECT_EQ(voices_.cached_voice_list(host_), std::unexpected(ErrorCode::QuotaExceeded));

  host_.edit([](auto& s) { s.api_keys.free_present = false; });
  EXPECT_EQ(voice_list_worker(host_, voices_), std::unexpected(ErrorCode::ApiKeyMissing));
  EXPECT_EQ(list_->calls, 2);  // no fetch without a key

  // The stamp is the same one under which the fetch failed. Getting Aoede now shows that neither
  // the failure nor the older list was stored for it.
  list_->set(std::vector{fakes::voice("Aoede")});
  host_.edit([](auto& s) { s.api_keys.free_present = true; });
  const auto fetched = voices_.cached_voice_list(host_);
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ((*fetched)->front().id, "Aoede");
}

TEST_F(VoicesTest, RequestOrderingOfPreviewsAndVoiceChoices) {
  struct Step {
    VoiceRequest request;
    bool accepted;
  };
  const Step steps[] = {
      {{7, 3}, true},   // nothing stored
      {{7, 3}, false},  // the same number
      {{7, 2}, false},  // an older one
      {{7, 4}, true},   // a newer one
      {{9, 1}, true},   // a reloaded page wins with its first request
      {{7, 50}, true},  // and so does the old page again: only the stored request counts
      {{7, 49}, false},
  };
  // The expected counter moves only on accepted steps, so the four accepted ones return 1, 2, 3
  // and 4. A refused step returns 0 and leaves the current generation alone.
  std::uint64_t generation = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.request.page) + "/" + std::to_string(step.request.number));
    const auto given = voices_.supersede(step.request);
    if (step.accepted) {
      EXPECT_EQ(given, ++generation);
    } else {
      EXPECT_EQ(given, 0u);
    }
    EXPECT_EQ(voices_.generation(), generation);

    const auto before = host_.voices_sent().size();
    // The same request was just given to `supersede`, yet the voice choice still accepts it:
    // previews and choices each keep their own stored request. An outdated choice also reports
    // success, so only the number of sent commands tells the two outcomes apart.
    EXPECT_TRUE(set_voice_worker(host_, voices_, step.request, "Kore").has_value());
    EXPECT_EQ(host_.voices_sent().size(), before + (step.accepted ? 1 : 0));
  }
}

TEST_F(VoicesTest, VoiceChoiceChecksTheNameAgainstTheListOfTheKeyInUse) {
  const auto invalid = std::unexpected(VoiceError{VoiceError::Kind::InvalidArgument});
  EXPECT_EQ(set_voice_worker(host_, voices_, {1, 1}, "  "), invalid);
  // Names are compared as given, without trimming: the trailing blank makes this an unknown voice,
  // whereas a name of blanks alone is an invalid argument and never reaches the list.
  EXPECT_EQ(set_voice_worker(host_, voices_, {1, 2}, "Kore "),
            std::unexpected(VoiceError::of(ErrorCode::VoiceUnknown)));
  EXPECT_TRUE(host_.voices_sent().empty());

  // Without a key the user's own voice needs no list; a prebuilt one does.
  host_.edit([](auto& s) { s.api_keys.free_present = false; });
  // The list fetched for the free key a moment ago does not help here: a missing key is reported
  // before any cached list is used.
  EXPECT_EQ(set_voice_worker(host_, voices_, {1, 3}, "Puck"),
            std::unexpected(VoiceError::of(ErrorCode::ApiKeyMissing)));
  EXPECT_TRUE(set_voice_worker(host_, voices_, {1, 4}, std::nullopt).has_value());
  EXPECT_EQ(host_.voices_sent(), std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(list_->calls, 1);  // only for the name with a trailing blank
}

TEST_F(VoicesTest, VoiceChoiceWithTheEngineGoneStaysRecorded) {
  host_.engine_running = false;
  EXPECT_EQ(set_voice_worker(host_, voices_, {1, 5}, "Puck"),
            std::unexpected(VoiceError{VoiceError::Kind::EngineStopped}));
  // The request was recorded: the same one again is outdated and sends nothing.
  EXPECT_TRUE(set_voice_worker(host_, voices_, {1, 5}, "Puck").has_value());
  // The fake host stores a command before it reports the engine as gone, so the failed attempt
  // accounts for the one entry and the repeat adds none.
  EXPECT_EQ(host_.voices_sent().size(), 1u);
}

TEST_F(VoicesTest, OnlyThePaidKeysReachedMonthlyCapWithStopAtCapRefusesAPreview) {
  struct Case {
    std::string name;
    KeySlot key;
    std::optional<std::uint64_t> monthly, daily;
    std::uint64_t month_total, today_total;
    bool stop_at_cap;
    bool refused;
  };
  // Amounts are in millionths of a dollar, so 5'000'000 is a cap of 5 dollars. A total equal to
  // the cap already refuses, one below it passes, and a cap of 0 counts as no cap.
  const Case cases[] = {
      {"paid, monthly cap reached", KeySlot::Paid, 5'000'000, {}, 5'000'001, 0, true, true},
      {"paid, total equal to the cap", KeySlot::Paid, 5'000'000, {}, 5'000'000, 0, true, true},
      {"paid, below the cap", KeySlot::Paid, 5'000'000, {}, 4'999'999, 0, true, false},
      {"paid, no stop at cap", KeySlot::Paid, 5'000'000, {}, 9'000'000, 0, false, false},
      {"paid, a cap of 0", KeySlot::Paid, 0, {}, 9'000'000, 0, true, false},
      {"paid, no cap", KeySlot::Paid, {}, {}, 9'000'000, 0, true, false},
      {"paid, daily cap reached", KeySlot::Paid, {}, 1'000, 0, 9'000, true, false},
      {"free, monthly cap reached", KeySlot::Free, 5'000'000, {}, 9'000'000, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.edit([&](core::EngineSnapshot& s) {
      s.settings.active_key = c.key;
      s.settings.monthly_cap_usd_micros = c.monthly;
      s.settings.daily_cap_usd_micros = c.daily;
      s.settings.stop_at_cap = c.stop_at_cap;
      s.usage.month.cost_usd_micros = c.month_total;
      s.usage.today.cost_usd_micros = c.today_total;
    });
    const auto result = preview("Kore");
    if (c.refused) {
      EXPECT_EQ(result, std::unexpected(VoiceError::of(ErrorCode::BudgetReached)));
    } else {
      // The streamed message is evaluated only if the expectation fails, so `error()` is not read
      // from a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error().name();
    }
  }
  // The third row is the first one allowed to play and fetches the sound. The last row switches to
  // the free key and still adds no call, so a cached sound is not tied to a key.
  EXPECT_EQ(samples_->calls, 1);  // fetched once, then from the cache
}

TEST_F(VoicesTest, PreviewNeverPlaysOnTheCablesPlaybackEnd) {
  struct Case {
    std::string name;
    std::optional<std::string> headphones;
    std::vector<core::DeviceInfo> render;
    std::optional<std::string> device;  // none: device_not_found
  };
  // Marked Physical on purpose for these cases: the snapshot's `virtual_mic` still names
  // "cable-in", and that id alone has to rule the device out, even where it is listed first.
  const core::DeviceInfo cable{"cable-in", "CABLE", core::DeviceFlow::Render, true,
                               core::DeviceKind::Physical};
  const core::DeviceInfo speakers{"speakers", "Speakers", core::DeviceFlow::Render, true,
                                  core::DeviceKind::Physical};
  const core::DeviceInfo usb{"usb", "USB", core::DeviceFlow::Render, false,
                             core::DeviceKind::Physical};
  const Case cases[] = {
      {"headphones setting", "usb", {cable, speakers, usb}, "usb"},
      {"the cable as headphones", "cable-in", {cable, speakers}, "speakers"},
      {"default", std::nullopt, {cable, speakers}, "speakers"},
      {"only the cable", std::nullopt, {cable}, std::nullopt},
      {"a missing headphones device", "gone", {usb}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream log is shared by all rows; clearing it lets each row check that exactly one
    // device was opened, or none.
    streams_->opened.clear();
    host_.edit([&](core::EngineSnapshot& s) {
      s.settings.headphones = c.headphones;
      s.devices.render = c.render;
    });
    const auto result = preview("Kore");
    if (c.device) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(streams_->opened, std::vector{*c.device});
    } else {
      EXPECT_EQ(result, std::unexpected(VoiceError::of(ErrorCode::DeviceNotFound)));
      EXPECT_TRUE(streams_->opened.empty());
    }
  }
}

TEST_F(VoicesTest, SentenceIsTheOtherPartysLanguageOrEnglish) {
  struct Case {
    std::optional<std::string> theirs;
    std::string sentence;
    bool fetched;
  };
  // The order of the rows matters: the first one caches the English sentence that the "ja" row
  // reuses. "de-AT" has no entry in the table and falls back to "de".
  const Case cases[] = {
      {std::nullopt, "Hello.", true},  // no language pair
      {"fr", "Bonjour.", true},
      {"de-AT", "Hallo.", true},
      {"ja", "Hello.", false},  // no sentence of its own: the English one, already cached
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    host_.edit([&](core::EngineSnapshot& s) {
      s.settings.languages.reset();
      if (c.theirs) s.settings.languages = core::LanguagePair{"en", *c.theirs};
    });
    const auto before = samples_->requests().size();
    ASSERT_TRUE(preview("Puck").has_value());
    // Must stop the test on a mismatch, since `back()` below relies on a request having been
    // recorded.
    ASSERT_EQ(samples_->requests().size(), before + (c.fetched ? 1 : 0));
    if (c.fetched) {
      EXPECT_EQ(samples_->requests().back(),
                (std::pair<std::string, std::string>{"Puck", c.sentence}));
    }
  }
}

TEST_F(VoicesTest, PreviewNameChecks) {
  EXPECT_EQ(preview(" \t"), std::unexpected(VoiceError{VoiceError::Kind::InvalidArgument}));
  EXPECT_EQ(preview(" Kore"), std::unexpected(VoiceError::of(ErrorCode::VoiceUnknown)));
  // The check of " Kore" has cached the list for the current stamp; only a new stamp lets the
  // rejected key show up in the next preview.
  host_.bump_key();
  list_->set(std::unexpected(ErrorCode::ApiKeyRejected));
  EXPECT_EQ(preview("Kore"), std::unexpected(VoiceError::of(ErrorCode::ApiKeyRejected)));
  EXPECT_EQ(samples_->calls, 0);
  EXPECT_EQ(started_, 0);
}

TEST_F(VoicesTest, OutdatedPreviewDoesNothing) {
  // This request gets generation 1 and the next one moves the current generation to 2, so the
  // worker is handed a stale value. The 0 passed further down is what `supersede` returns for a
  // refused request. Both end as success without touching the list or the samples.
  const auto old = voices_.supersede({1, 1});
  voices_.supersede({1, 2});
  EXPECT_TRUE(voice_preview_worker(host_, voices_, old, "Kore", [] {}).has_value());
  EXPECT_TRUE(voice_preview_worker(host_, voices_, 0, "Kore", [] {}).has_value());
  EXPECT_EQ(list_->calls, 0);
  EXPECT_EQ(samples_->calls, 0);
}

TEST_F(VoicesTest, FailedSampleFetchCachesNothingAndNeverStarts) {
  samples_->fail_with(ErrorCode::Network);
  EXPECT_EQ(preview("Kore"), std::unexpected(VoiceError::of(ErrorCode::Network)));
  EXPECT_EQ(started_, 0);
  EXPECT_TRUE(streams_->opened.empty());

  samples_->fail_with(std::nullopt);
  ASSERT_TRUE(preview("Kore").has_value());
  // The fake counts a call before it fails, so 2 is the failed fetch plus the one that had to be
  // repeated.
  EXPECT_EQ(samples_->calls, 2);
  EXPECT_EQ(started_, 1);
}

TEST_F(VoicesTest, StreamThatCannotOpenFailsThePreviewBeforeItStarts) {
  // The sound is fetched before the stream is opened, so this failure leaves it in the cache and
  // the retry needs no second fetch.
  streams_->open_error = ErrorCode::DeviceUnavailable;
  EXPECT_EQ(preview("Kore"), std::unexpected(VoiceError::of(ErrorCode::DeviceUnavailable)));
  EXPECT_EQ(started_, 0);
  streams_->open_error.reset();
  ASSERT_TRUE(preview("Kore").has_value());
  EXPECT_EQ(samples_->calls, 1);  // the sound stayed cached
  EXPECT_EQ(started_, 1);
  EXPECT_EQ(streams_->open_streams, 0);  // closed after playing
}

TEST_F(VoicesTest, ThirtyThirdSoundDropsTheFirst) {
  const auto never = [] { return false; };
  // The cache holds 32 sounds, so storing "voice-32" pushes out "voice-0". `preview_audio` is
  // called directly because these names are not in the voice list, which the preview worker would
  // check.
  for (int i = 0; i < 33; ++i) {
    ASSERT_TRUE(voices_.preview_audio("voice-" + std::to_string(i), "en", "Hello.", never));
  }
  EXPECT_EQ(samples_->calls, 33);
  ASSERT_TRUE(voices_.preview_audio("voice-32", "en", "Hello.", never));
  ASSERT_TRUE(voices_.preview_audio("voice-1", "en", "Hello.", never));
  EXPECT_EQ(samples_->calls, 33);
  // Fetching "voice-0" again brings the count to 34 and drops another early sound. "voice-5" is
  // still held at that point, so its later miss comes from the language and not from eviction.
  ASSERT_TRUE(voices_.preview_audio("voice-0", "en", "Hello.", never));
  EXPECT_EQ(samples_->calls, 34);
  // Another language is another sound.
  ASSERT_TRUE(voices_.preview_audio("voice-5", "fr", "Bonjour.", never));
  EXPECT_EQ(samples_->calls, 35);
}

TEST_F(VoicesTest, VoiceAsThePagesGetIt) {
  // The entry is filled by position, starting with the id, which the pages receive as `name`.
  // Comparing the whole text also fixes the order of the keys.
  gemini::VoiceEntry full{"Kore", "Kore", "en-US", "American", "female", "medium", "Firm"};
  EXPECT_EQ(base::json::to_compact_text(voice_dto(full)),
            R"({"name":"Kore","displayName":"Kore","languageCode":"en-US","accent":"American",)"
            R"("gender":"female","pitch":"medium","description":"Firm"})");
  // Only the id is set here: absent fields are written as null and their keys are not left out.
  EXPECT_EQ(base::json::to_compact_text(voice_dto(fakes::voice("Puck"))),
            R"({"name":"Puck","displayName":null,"languageCode":null,"accent":null,)"
            R"("gender":null,"pitch":null,"description":null})");
}

}  // namespace
}  // namespace quorel::desktop
