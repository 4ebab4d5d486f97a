/*
 * Checks that an error code, its byte and its two names agree, first against written-out values
 * for five codes and then by a round trip over the whole byte range.
 */
#include "quorel/core/error_code.hpp"

#include <gtest/gtest.h>

namespace quorel::core {
namespace {

TEST(ErrorCode, BytesAndNames) {
  struct Case {
    ErrorCode code;
    std::uint8_t byte;
    std::string_view snake;
    std::string_view camel;
  };
  const Case cases[] = {
      {ErrorCode::ApiKeyMissing, 0, "api_key_missing", "ApiKeyMissing"},
      {ErrorCode::ConfigurationRejected, 6, "configuration_rejected", "ConfigurationRejected"},
      {ErrorCode::SecretStoreUnavailable, 17, "secret_store_unavailable", "SecretStoreUnavailable"},
      {ErrorCode::LockedWhileLive, 24, "locked_while_live", "LockedWhileLive"},
      {ErrorCode::Internal, 29, "internal", "Internal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_byte(c.code), c.byte);
    EXPECT_EQ(error_code_name(c.code), c.snake);
    EXPECT_EQ(error_code_camel_name(c.code), c.camel);
    EXPECT_EQ(error_code_from_name(c.snake), c.code);
  }
  // Every byte below the count must give a code, since the result is dereferenced; the numbering
  // can have no holes.
  for (std::uint8_t b = 0; b < kErrorCodeCount; ++b) {
    EXPECT_EQ(error_code_from_name(error_code_name(*error_code_from_byte(b))), error_code_from_byte(b));
  }
  EXPECT_FALSE(error_code_from_byte(kNoError));
  // Internal is 29, so 30 is the first byte past the codes.
  EXPECT_FALSE(error_code_from_byte(30));
  EXPECT_EQ(to_byte(std::optional<ErrorCode>{}), kNoError);
}

}  // namespace
}  // namespace quorel::core
