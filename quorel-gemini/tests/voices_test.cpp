/*
 * Tests the voice list client against a test HTTPS service, and the pieces around it: the page
 * parser, the mapping from service failures to error codes, the key text check and the in-memory
 * key store. A listing follows each page's token until none is left or a limit on pages or time is
 * met. The peer's callback gets an index that runs on over the service's whole life, so a second
 * call continues the count of the first. Time comes from a fake clock that a callback can advance.
 */
#include "quorel/gemini/voices.hpp"

#include <gtest/gtest.h>

#include <array>

#include "quorel/core/engine/active_key_store.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "quorel/testing/fake_store.hpp"
#include "quorel/testing/freed_memory_scan.hpp"
#include "quorel/testing/gemini_fakes.hpp"
#include "quorel/testing/gemini_frames.hpp"
#include "quorel/testing/gemini_http_peer.hpp"
#include "quorel/testing/loopback_server.hpp"

namespace quorel::gemini {
namespace {

using core::ErrorCode;
using testing::LoopbackConnection;
using testing::LoopbackServer;
using testing::ScriptedKeySource;
using namespace base::literals;

constexpr std::string_view kKey = "AIzaVoiceKey-0123";

using VoiceService = testing::RecordingHttpsPeer;

std::string ok(std::string_view body) { return testing::http_answer(200, "OK", body); }

class VoicesTest : public ::testing::Test {
 protected:
  // The timeout limits one exchange. The sixty-second test raises it so that the budget of the
  // whole call is what runs out.
  VoiceListClient client(const VoiceService& service,
                         std::shared_ptr<KeySource> key = ScriptedKeySource::key(kKey),
                         base::Duration timeout = 15_s) {
    Endpoints endpoints = gemini_endpoints();
    endpoints.voices = service.url("/v1beta/voices");
    GeminiConfig config = gemini_config_defaults();
    config.voice_list_timeout = timeout;
    return VoiceListClient(std::move(key), endpoints, config, {timers_, tls_});
  }

  testing::TestCa ca_;
  std::shared_ptr<TlsSettings> tls_ = TlsSettings::build(*tls_provider(), {{ca_.root_der()}});
  // Must stand before timers_, which is built from it; kept as a member so that tests can advance
  // it.
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::shared_ptr<ClockTimers> timers_ = std::make_shared<ClockTimers>(clock_);
};

TEST_F(VoicesTest, KeyProblemsFailWithoutARequest) {
  VoiceService service(ca_, [](const auto&, std::size_t) { return ok("{}"); });
  struct Case {
    std::shared_ptr<KeySource> key;
    ErrorCode want;
  };
  // A candidate with a control character inside ends as ApiKeyMissing, not ApiKeyRejected, since
  // InMemoryKeyStore gives out an unusable candidate as no key at all. The accented key comes from
  // a source that hands it over, so it is rejected. The literal is split because "\x01b" would be
  // read as the single character 0x1B.
  const Case cases[] = {
      {ScriptedKeySource::none(), ErrorCode::ApiKeyMissing},
      {ScriptedKeySource::failing(ErrorCode::SecretStoreUnavailable),
       ErrorCode::SecretStoreUnavailable},
      {ScriptedKeySource::key("caf\xC3\xA9"), ErrorCode::ApiKeyRejected},
      {std::make_shared<InMemoryKeyStore>(), ErrorCode::ApiKeyMissing},
      {std::make_shared<InMemoryKeyStore>(base::SecretBytes::from_text("  \t ")),
       ErrorCode::ApiKeyMissing},
      {std::make_shared<InMemoryKeyStore>(base::SecretBytes::from_text("a\x01"
                                                                       "b")),
       ErrorCode::ApiKeyMissing},
  };
  for (const auto& c : cases) {
    testing::CapturedLog log;
    EXPECT_EQ(client(service, c.key).check_access(), std::unexpected(c.want));
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(VoicesTest, RefusalsAndRedirectsAreNotFollowed) {
  struct Case {
    std::string answer;
    ErrorCode want;
    std::string logged;
  };
  // The log names the failure kind and the caller gets the error code it maps to: a 503 is logged
  // as ServiceUnavailable and returned as Network. The redirect has its own wording and is
  // Protocol.
  const Case cases[] = {
      {testing::http_answer(401, "Unauthorized", ""), ErrorCode::ApiKeyRejected,
       "gemini: voice list refused with status 401 (KeyRejected)"},
      {testing::http_answer(429, "Too Many Requests", ""), ErrorCode::QuotaExceeded,
       "gemini: voice list refused with status 429 (Quota)"},
      {testing::http_answer(503, "Service Unavailable", ""), ErrorCode::Network,
       "gemini: voice list refused with status 503 (ServiceUnavailable)"},
      {testing::http_answer(403, "Forbidden", "account must be verified"),
       ErrorCode::KeyVerificationRequired,
       "gemini: voice list refused with status 403 (VerificationRequired)"},
      {"HTTP/1.1 302 Found\r\nLocation: https://localhost/x\r\nContent-Length: 0\r\n\r\n",
       ErrorCode::Protocol, "gemini: voice list redirected with status 302, not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    VoiceService service(ca_, [&](const auto&, std::size_t) { return c.answer; });
    testing::CapturedLog log;
    EXPECT_EQ(client(service).voices(), std::unexpected(c.want));
    EXPECT_EQ(log.lines(), (std::vector<testing::LogLine>{
                               {base::log::Level::Warn, "quorel_gemini::voices", c.logged}}));
    // One request also means that 429 and 503 are not retried.
    EXPECT_EQ(service.requests().size(), 1u);
  }
}

TEST_F(VoicesTest, PagesAreChainedWithTheirTokenEncoded) {
  // The two pages spell their token field differently. An empty token on the second page ends the
  // chain like a missing one; if it were followed, a third request would appear.
  VoiceService service(ca_, [](const testing::HttpRequest&, std::size_t index) {
    if (index == 0) {
      return ok(
          R"({"voices":[{"id":"Puck","displayName":"Puck"}],"next_page_token":"a b&c=d/+\u00e9"})");
    }
    return ok(R"({"voices":[{"id":"Kore"}],"nextPageToken":""})");
  });
  testing::CapturedLog log;
  auto names = client(service).voice_names();
  EXPECT_EQ(names, (std::vector<std::string>{"Puck", "Kore"}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target(), "/v1beta/voices?type=prebuilt&page_size=1000");
  EXPECT_EQ(requests[1].target(),
            "/v1beta/voices?type=prebuilt&page_size=1000&page_token=a%20b%26c%3Dd%2F%2B%C3%A9");
  for (const auto& r : requests) EXPECT_EQ(r["x-goog-api-key"], kKey);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(VoicesTest, FiftyPagesAreTheMost) {
  // Each answer names a next page, so the walk ends by the client's own limit.
  VoiceService service(ca_, [](const auto&, std::size_t index) {
    return ok(R"({"voices":[{"id":"v)" + std::to_string(index) + R"("}],"nextPageToken":"t"})");
  });
  testing::CapturedLog log;
  auto c = client(service);
  EXPECT_EQ(c.voices(), std::unexpected(ErrorCode::Protocol));
  EXPECT_EQ(log.count("gemini: voice list has too many pages"), 1u);
  EXPECT_EQ(service.requests().size(), 50u);

  // The same overrun is no error here: list_voices gives back what it has and marks it incomplete.
  // These are requests 50 to 99 of the service, hence v99 at the end.
  auto listing = c.list_voices(50);
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->complete);
  EXPECT_EQ(listing->entries.size(), 50u);
  EXPECT_EQ(listing->entries.back().id, "v99");

  EXPECT_TRUE(c.check_access());  // one page; a next page is no error here
  EXPECT_EQ(service.requests().size(), 101u);
}

TEST_F(VoicesTest, NoNewPageAfterSixtySeconds) {
  // The service takes its time before each answer; exactly 60 s since the start still passes.
  const base::Duration delays[] = {30_s, 30_s, 1_ns};
  VoiceService service(ca_, [&](const auto&, std::size_t index) {
    // The clock stands at 30 s after the first answer and at 60 s after the second, where a third
    // page is still asked for. That answer moves it 1 ns past the budget, and no fourth request
    // follows. The min keeps the index inside the array if more requests come.
    clock_->advance(delays[std::min<std::size_t>(index, 2)]);
    return ok(R"({"voices":[],"nextPageToken":"more"})");
  });
  testing::CapturedLog log;
  // Each exchange's own limit is far off here: only the call's budget counts.
  EXPECT_EQ(client(service, ScriptedKeySource::key(kKey), 1000_s).voices(),
            std::unexpected(ErrorCode::Network));
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(log.lines(),
            (std::vector<testing::LogLine>{{base::log::Level::Warn, "quorel_gemini::voices",
                                            "gemini: voice list takes too long"}}));
}

TEST_F(VoicesTest, BodiesOverFourMebibytesAreRefusedSilently) {
  // A valid page of exactly the limit, and one byte more.
  const std::string head = R"({"voices":[],"pad":")";
  // The 2 stands for the closing quote and brace appended after the padding; taking off 1 instead
  // makes the body one byte too long.
  const std::string at_limit = head + std::string(kRestMaxBodyBytes - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), kRestMaxBodyBytes);
  const std::string over = head + std::string(kRestMaxBodyBytes - head.size() - 1, 'x') + "\"}";
  VoiceService service(
      ca_, [&](const auto&, std::size_t index) { return ok(index == 0 ? at_limit : over); });
  testing::CapturedLog log;
  auto c = client(service);
  EXPECT_TRUE(c.check_access());
  EXPECT_EQ(c.check_access(), std::unexpected(ErrorCode::Network));
  // The preview client warns about an oversized answer; this one reports it by the error code
  // alone.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(VoicesTest, UnreadablePagesAreProtocol) {
  // The first is valid JSON but not an object, the third has voices of the wrong type, the last
  // has text after a complete object. A missing voices field is accepted, as the "{}" answers in
  // other tests show.
  for (std::string body : {"[]", "nope", R"({"voices":{}})", R"({"voices":[] } x)"}) {
    SCOPED_TRACE(body);
    VoiceService service(ca_, [&](const auto&, std::size_t) { return ok(body); });
    EXPECT_EQ(client(service).check_access(), std::unexpected(ErrorCode::Protocol));
  }
}

// Each call reads the key of the slot in use at its start.
TEST_F(VoicesTest, TheEnginesKeyStoreGivesTheKeyInUse) {
  VoiceService service(ca_, [](const auto&, std::size_t) { return ok("{}"); });
  auto store = std::make_shared<testing::FakeCredentialStore>();
  store->put(core::KeySlot::Free, "free-key");
  store->put(core::KeySlot::Paid, "paid-key");
  // The test and the key store share this cell, so a change of slot reaches the client without
  // building a new one.
  auto cell = std::make_shared<core::KeyCell>(core::KeySlot::Free);
  auto c = client(service, std::make_shared<core::ActiveKeyStore>(store, cell));
  ASSERT_TRUE(c.check_access());
  cell->store(core::KeySlot::Paid);
  ASSERT_TRUE(c.check_access());
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["x-goog-api-key"], "free-key");
  EXPECT_EQ(requests[1]["x-goog-api-key"], "paid-key");
}

TEST_F(VoicesTest, NoCopyOfTheKeyIsLeftInFreedMemory) {
  // The handler reads the request head into an array on its stack. A recording peer would keep the
  // key header in memory of its own, and the scan could take that for a leak.
  testing::LoopbackServer server(ca_.issue_localhost(), [](testing::LoopbackConnection& c) {
    std::array<char, 8192> head{};
    if (testing::read_head_by_hand(c, head)) c.write_raw(ok(R"({"voices":[{"id":"Puck"}]})"));
  });
  Endpoints endpoints = gemini_endpoints();
  endpoints.voices = server.url("https", "localhost", "/v1beta/voices");
  VoiceListClient c(std::make_shared<InMemoryKeyStore>(base::SecretBytes::from_text(kKey)),
                    endpoints, gemini_config_defaults(), {timers_, tls_});
  testing::FreedMemoryScan scan(kKey);
  EXPECT_EQ(c.voice_names(), std::vector<std::string>{"Puck"});
  // Without a single freed block, zero hits would prove nothing.
  EXPECT_GE(scan.blocks_freed(), 1u);
  EXPECT_EQ(scan.hits(), 0u);
}

TEST(VoicePage, Entries) {
  const std::string long_text(500, 'd');
  // 400 scalars of two bytes each, then more: cut after the 400th scalar, not byte.
  std::string accented;
  // 450 scalars are 900 bytes. The cut at 400 scalars keeps 800 bytes; a cut at 400 bytes would
  // keep 200 scalars.
  for (int i = 0; i < 450; ++i) accented += "\xC3\xA9";
  // The first four elements are dropped without failing the page: a blank, empty or missing id, or
  // no object at all. A kept id stays as it came, spaces included, while the display name is
  // trimmed. In B the snake-case fields are a number and a blank, so the camel-case ones are used;
  // in D the blank gender gives way to the one under prompted.
  const std::string body = R"({"voices":[
      {"id":"   "},
      {"id":""},
      {"displayName":"no id"},
      7,
      {"id":" A ","displayName":"  Alpha  ","languageCode":"en-US"},
      {"id":"B","display_name":3,"displayName":"Beta","language_code":" ","languageCode":"fr"},
      {"id":"C","description":")" +
                           long_text + R"(","accent":")" + accented + R"("},
      {"id":"D","prompted":{"description":"from prompted","gender":"female"},"gender":" "},
      {"id":"E","display_name":"first","displayName":"second","pitch":"high"}
    ]})";
  // Starts with an old value to show that a page without a token clears it; otherwise a caller
  // following tokens would ask for the old page again.
  std::optional<std::string> token = "stale";
  const auto entries = read_voice_page(body, token);
  ASSERT_TRUE(entries);
  EXPECT_EQ(token, std::nullopt);
  std::string accent_cut;
  for (int i = 0; i < 400; ++i) accent_cut += "\xC3\xA9";
  const auto none = std::nullopt;
  // id, display name, language code, accent, gender, pitch, description
  const std::vector<VoiceEntry> want = {
      {" A ", "Alpha", "en-US", none, none, none, none},
      {"B", "Beta", "fr", none, none, none, none},
      {"C", none, none, accent_cut, none, none, std::string(400, 'd')},
      {"D", none, none, none, "female", none, "from prompted"},
      {"E", "first", none, none, none, "high", none},
  };
  EXPECT_EQ(*entries, want);

  // No voices and no token: an empty, complete page.
  EXPECT_EQ(read_voice_page("{}", token), std::vector<VoiceEntry>{});
  EXPECT_EQ(token, std::nullopt);
  // The snake-case token first, even when the other one is there too.
  EXPECT_TRUE(read_voice_page(R"({"nextPageToken":"b","next_page_token":"a"})", token));
  EXPECT_EQ(token, "a");
  // A token that is not a string is passed over for the other spelling.
  EXPECT_TRUE(read_voice_page(R"({"next_page_token":5,"nextPageToken":"b"})", token));
  EXPECT_EQ(token, "b");
}

TEST(RestErrorCode, Table) {
  using F = ServiceFailure;
  // Several failures share a code, so the kind cannot be recovered from it. Inactivity and
  // Deadline give Protocol, not Network.
  const std::pair<F, ErrorCode> table[] = {
      {F::KeyMissing, ErrorCode::ApiKeyMissing},
      {F::KeyRejected, ErrorCode::ApiKeyRejected},
      {F::VerificationRequired, ErrorCode::KeyVerificationRequired},
      {F::BillingStopped, ErrorCode::BillingStopped},
      {F::Quota, ErrorCode::QuotaExceeded},
      {F::Configuration, ErrorCode::ConfigurationRejected},
      {F::RegionUnsupported, ErrorCode::ConfigurationRejected},
      {F::ModelUnavailable, ErrorCode::ConfigurationRejected},
      {F::Network, ErrorCode::Network},
      {F::Offline, ErrorCode::Network},
      {F::ServiceUnavailable, ErrorCode::Network},
      {F::Inactivity, ErrorCode::Protocol},
      {F::Deadline, ErrorCode::Protocol},
      {F::Protocol, ErrorCode::Protocol},
      {F::Local, ErrorCode::Protocol},
  };
  for (const auto& [failure, code] : table) EXPECT_EQ(rest_error_code(failure), code);
}

TEST(ApiKeyTextCheck, TrimsUnicodeWhiteSpaceAndTakesPrintableAsciiOnly) {
  // White space is cut at the ends, the Unicode kinds included, and a space inside is kept. Of
  // what remains, ~ (7E) still passes, while 7F and an inner tab do not. Text that is all white
  // space counts as missing, not as rejected.
  const std::pair<std::string_view, std::expected<std::string, ErrorCode>> cases[] = {
      {"AIza key", "AIza key"},
      {"\xE3\x80\x80 AIza\t\n\xC2\xA0", "AIza"},  // U+3000, U+00A0
      {"\xE2\x80\x83~!\x20", "~!"},               // U+2003
      {"", std::unexpected(ErrorCode::ApiKeyMissing)},
      {" \t\r\n\xE2\x80\xA8", std::unexpected(ErrorCode::ApiKeyMissing)},
      {"AIza\tkey", std::unexpected(ErrorCode::ApiKeyRejected)},
      {"AIza\x7F", std::unexpected(ErrorCode::ApiKeyRejected)},
      {"AIza\xC3\xA9", std::unexpected(ErrorCode::ApiKeyRejected)},
      {"AIza\xE2\x80\x8B", std::unexpected(ErrorCode::ApiKeyRejected)},  // U+200B is no space
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const auto checked = api_key_text_check(base::SecretBytes::from_text(text));
    // Has to stop the test on a mismatch, since the branches below read the value or the error of
    // both sides.
    ASSERT_EQ(checked.has_value(), want.has_value());
    if (checked) {
      EXPECT_EQ(checked->text(), *want);
    } else {
      EXPECT_EQ(checked.error(), want.error());
    }
  }
  // Nothing trimmed: the given buffer itself; trimmed: a fresh one of the key's exact length.
  auto given = base::SecretBytes::from_text("AIza-1");
  const auto* bytes = given.data();
  // The same address shows that the key was moved and not copied, which would leave another buffer
  // holding it.
  EXPECT_EQ(api_key_text_check(std::move(given))->data(), bytes);
  const auto trimmed = api_key_text_check(base::SecretBytes::from_text("  AIza-1  "));
  EXPECT_EQ(trimmed->capacity(), 6u);
}

TEST(InMemoryKeyStore, GivesATrimmedFreshCopy) {
  InMemoryKeyStore store(base::SecretBytes::from_text(" \tAIza key\n"));
  auto a = store.read_key();
  auto b = store.read_key();
  // The outer result can be an error and the inner one empty, so both levels are checked before
  // use.
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ((*a)->text(), "AIza key");
  EXPECT_NE((*a)->data(), (*b)->data());
  EXPECT_EQ(store.has_key(), true);
  // Both slots read the one candidate; it never goes to or leaves a credential store.
  const std::uint8_t other[] = {'k', '2'};
  EXPECT_EQ(store.write_key(other), std::unexpected(ErrorCode::SecretStoreUnavailable));
  EXPECT_EQ(store.delete_key(), std::unexpected(ErrorCode::SecretStoreUnavailable));
  EXPECT_EQ((*store.read_key())->text(), "AIza key");

  // take gives out the text as it was put in, white space included, and empties the store. Later
  // reads then succeed with no key; they do not fail.
  auto taken = store.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text(), " \tAIza key\n");
  EXPECT_FALSE(store.take());
  auto gone = store.read_key();
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(store.has_key(), false);
}

TEST(InMemoryKeyStore, AnUnusableCandidateReadsAsNone) {
  InMemoryKeyStore store(
      base::SecretBytes::from_text("a\x01"
                                   "b"));
  // The read itself succeeds, so a caller cannot tell this candidate from an empty store.
  auto read = store.read_key();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_EQ(store.has_key(), false);
}

}  // namespace
}  // namespace quorel::gemini
