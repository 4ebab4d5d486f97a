/*
 * Maps what the service says when it refuses or ends a session to one ServiceFailure, by HTTP
 * status or by WebSocket close code. Where a code covers several causes, fixed words in the text
 * decide and the first match wins. Both functions keep no state and give a kind for every input,
 * with Protocol as the fallback.
 */
#include "quorel/gemini/failure.hpp"

#include <string>

#include "quorel/base/text.hpp"

namespace quorel::gemini {

namespace {

// The service's text with ASCII capitals folded, asked for fixed words anywhere in it.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text) : text_(base::ascii_lowercase(text)) {}
  // The word must be given in lower case, as only the text is folded.
  bool has(std::string_view word) const { return text_.find(word) != std::string::npos; }

 private:
  std::string text_;
};

bool verification_required(const FoldedText& t) {
  return t.has("free_tier_verification_required") || t.has("must be verified");
}

ServiceFailure policy_close(const FoldedText& t, bool ready) {
  // These three checks come before ready is looked at, so they hold on both sides of the
  // acknowledgement.
  if (verification_required(t)) return ServiceFailure::VerificationRequired;
  if (t.has("inactivity")) return ServiceFailure::Inactivity;
  if (t.has("goaway")) return ServiceFailure::Deadline;
  // After the acknowledgement a policy close is a key problem or a protocol failure; before it, a
  // refusal of the request: the key, the region or the model.
  const bool api_key = t.has("api key");
  if (ready || api_key) return api_key ? ServiceFailure::KeyRejected : ServiceFailure::Protocol;
  // Region is the default: a reason without "model", even an empty one, ends here. "Model not
  // available in your country" does name a model, but the next check still makes it a region
  // refusal.
  if (!t.has("model")) return ServiceFailure::RegionUnsupported;
  if (t.has("location") || t.has("region") || t.has("country")) {
    return ServiceFailure::RegionUnsupported;
  }
  return ServiceFailure::ModelUnavailable;
}

}  // namespace

ServiceFailure classify_service_error(std::uint16_t status, std::string_view text) {
  const FoldedText t(text);
  if (status == 400) {
    return t.has("api key") ? ServiceFailure::KeyRejected : ServiceFailure::Configuration;
  }
  if (status == 401) return ServiceFailure::KeyRejected;
  if (status == 402) return ServiceFailure::BillingStopped;
  if (status == 403) {
    return verification_required(t) ? ServiceFailure::VerificationRequired
                                    : ServiceFailure::KeyRejected;
  }
  if (status == 429) return ServiceFailure::Quota;
  if (status >= 500 && status <= 599) return ServiceFailure::ServiceUnavailable;
  return ServiceFailure::Protocol;  // 404 to 428 and every other status
}

ServiceFailure classify_close_reason(std::uint16_t code, std::string_view reason, bool ready) {
  const FoldedText t(reason);
  switch (code) {
    case 1000:
    case 1001:
    case 1006:
    case 1012:
    case 1014:
      return ServiceFailure::Network;
    case 1007:
      // The key is asked for first, so a reason naming both the key and setup.model is
      // KeyRejected.
      if (t.has("api key")) return ServiceFailure::KeyRejected;
      if (t.has("setup message must only be sent once")) return ServiceFailure::Protocol;
      if (t.has("setup.model")) return ServiceFailure::ModelUnavailable;
      return ServiceFailure::Configuration;
    case 1008:
      return policy_close(t, ready);
    case 1011:
      // Either word is enough: "RESOURCE_EXHAUSTED" is folded, matches and gives Quota.
      return t.has("resource_exhausted") || t.has("quota") ? ServiceFailure::Quota
                                                           : ServiceFailure::ServiceUnavailable;
    case 1013:
      return ServiceFailure::ServiceUnavailable;
    default:
      return ServiceFailure::Protocol;
  }
}

}  // namespace quorel::gemini
