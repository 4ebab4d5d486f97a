/*
 * Pins how failures are numbered and named, and how HTTP errors and websocket closes are sorted
 * into them. The classifiers are run over tables in which neighbouring rows differ in one input,
 * such as a word, a code or readiness, to show which one decides. Where a text matches several
 * rules, the rows fix which rule wins.
 */
#include "quorel/gemini/failure.hpp"

#include <gtest/gtest.h>

namespace quorel::gemini {
namespace {

using F = ServiceFailure;

TEST(ServiceFailure, BytesAndNames) {
  // The order is part of the test: a row's index is its byte, from 0 for Inactivity to 14 for
  // Local. Inserting a value in the middle would shift the bytes after it.
  const std::pair<F, std::string_view> all[] = {
      {F::Inactivity, "Inactivity"},
      {F::Deadline, "Deadline"},
      {F::KeyMissing, "KeyMissing"},
      {F::KeyRejected, "KeyRejected"},
      {F::VerificationRequired, "VerificationRequired"},
      {F::BillingStopped, "BillingStopped"},
      {F::Quota, "Quota"},
      {F::Configuration, "Configuration"},
      {F::Network, "Network"},
      {F::Offline, "Offline"},
      {F::ServiceUnavailable, "ServiceUnavailable"},
      {F::RegionUnsupported, "RegionUnsupported"},
      {F::ModelUnavailable, "ModelUnavailable"},
      {F::Protocol, "Protocol"},
      {F::Local, "Local"},
  };
  // Fails when a failure is added without a row here, so the loop cannot pass over it unnoticed.
  ASSERT_EQ(std::size(all), core::kServiceFailureCount);
  for (std::uint8_t b = 0; b < std::size(all); ++b) {
    EXPECT_EQ(core::to_byte(all[b].first), b);
    EXPECT_EQ(core::service_failure_from_byte(b), all[b].first);
    EXPECT_EQ(core::service_failure_name(all[b].first), all[b].second);
  }
  // The first byte past the table has to be refused and not turned into an enum value.
  EXPECT_FALSE(core::service_failure_from_byte(15));
}

TEST(ClassifyServiceError, ByStatusAndWords) {
  struct Case {
    std::uint16_t status;
    std::string_view text;
    F want;
  };
  // The text decides within 400 and 403. A 400 is a configuration error unless it speaks of the
  // API key, while a 403 counts as a refused key unless it asks for verification. The rows 599 and
  // 600 mark the upper edge of the server errors.
  const Case cases[] = {
      {400, "API Key not valid. Please pass a valid API KEY.", F::KeyRejected},
      {400, "Invalid JSON payload", F::Configuration},
      {401, "", F::KeyRejected},
      {402, "", F::BillingStopped},
      {403, "", F::KeyRejected},
      {403, "reason: FREE_TIER_VERIFICATION_REQUIRED", F::VerificationRequired},
      {403, "The account Must Be Verified first", F::VerificationRequired},
      {403, "api key expired", F::KeyRejected},
      {404, "", F::Protocol},
      {428, "", F::Protocol},
      {429, "", F::Quota},
      {500, "", F::ServiceUnavailable},
      {503, "overloaded", F::ServiceUnavailable},
      {599, "", F::ServiceUnavailable},
      {600, "", F::Protocol},
      {300, "", F::Protocol},
      {200, "", F::Protocol},
      // Only ASCII capitals are folded.
      {400, "API KE\xC3\x9D", F::Configuration},
      {400, "api k\xC3\x8BY", F::Configuration},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_service_error(c.status, c.text), c.want) << c.status << " " << c.text;
  }
}

TEST(ClassifyCloseReason, ByCodeWordsAndReadiness) {
  struct Case {
    std::uint16_t code;
    std::string_view reason;
    bool ready;
    F want;
  };
  // For 1000 and 1001 the words are ignored, even "api key" or "quota". For 1007, key words win
  // over "setup.model", and a plain bad field is Configuration before ready but Protocol after.
  // For 1008, region words win over "model" before ready, and a reason without known words falls
  // back to RegionUnsupported before ready and to Protocol after.
  const Case cases[] = {
      {1000, "api key", false, F::Network},
      {1001, "quota", true, F::Network},
      {1006, "", true, F::Network},
      {1012, "", true, F::Network},
      {1014, "", true, F::Network},
      {1002, "", true, F::Protocol},
      {1005, "", true, F::Protocol},
      {1009, "", true, F::Protocol},
      {4000, "", true, F::Protocol},
      {1007, "API key and setup.model", true, F::KeyRejected},
      {1007, "Setup message must only be sent once", true, F::Protocol},
      {1007, "unknown setup.model", false, F::ModelUnavailable},
      {1007, "bad field", false, F::Configuration},
      {1008, "", false, F::RegionUnsupported},
      {1008, "", true, F::Protocol},
      {1008, "FREE_TIER_VERIFICATION_REQUIRED", true, F::VerificationRequired},
      {1008, "key must be verified", false, F::VerificationRequired},
      {1008, "closed for inactivity", false, F::Inactivity},
      {1008, "closed for inactivity", true, F::Inactivity},
      {1008, "GoAway deadline", true, F::Deadline},
      {1008, "Invalid API Key", false, F::KeyRejected},
      {1008, "invalid api key", true, F::KeyRejected},
      {1008, "model not offered in this region", true, F::Protocol},
      {1008, "model not offered in this region", false, F::RegionUnsupported},
      {1008, "model not offered in your country", false, F::RegionUnsupported},
      {1008, "user location is not supported for this model", false, F::RegionUnsupported},
      {1008, "model not found", false, F::ModelUnavailable},
      {1008, "not allowed", false, F::RegionUnsupported},
      {1011, "RESOURCE_EXHAUSTED", true, F::Quota},
      {1011, "Quota exceeded", true, F::Quota},
      {1011, "internal error", true, F::ServiceUnavailable},
      {1013, "", true, F::ServiceUnavailable},
  };
  for (const auto& c : cases) {
    // The inputs are printed with a failure, since the rows have no names and the line number is
    // the same for all of them.
    EXPECT_EQ(classify_close_reason(c.code, c.reason, c.ready), c.want)
        << c.code << " " << c.reason << " ready=" << c.ready;
  }
}

}  // namespace
}  // namespace quorel::gemini
