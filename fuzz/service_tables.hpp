/*
 * Gives the failure expected for an HTTP status and body. The status picks the row, and only 400
 * and 403 also look at the body, folded first so that phrases match in whatever case they come.
 */
#pragma once
// The service's HTTP answer table, written a second time for the targets that check the
// classifications against it.

#include <string>
#include <string_view>

#include "quorel/core/services/live.hpp"

namespace quorel::fuzz {

inline std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside A to Z stay as they are, so UTF-8 text is not damaged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline core::ServiceFailure expected_service_error(std::uint16_t status, std::string_view body) {
  using F = core::ServiceFailure;
  const std::string t = folded(body);
  const auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (status == 400) return has("api key") ? F::KeyRejected : F::Configuration;
  if (status == 401) return F::KeyRejected;
  if (status == 402) return F::BillingStopped;
  if (status == 403) {
    // A 403 with "Must be verified" gives VerificationRequired, one with an empty body
    // KeyRejected.
    return has("free_tier_verification_required") || has("must be verified")
               ? F::VerificationRequired
               : F::KeyRejected;
  }
  if (status == 429) return F::Quota;
  if (status >= 500 && status <= 599) return F::ServiceUnavailable;
  return F::Protocol;
}

}  // namespace quorel::fuzz
