// The code a refused voice preview gives: the REST table of the HTTP answer, then, for 400 and
// 404, the words of the service's error status and message (or of the whole body) deciding
// between a refused configuration and an unknown voice. Checked against the rules written here a
// second time, reading the body through JSON pointers. Input: two bytes of status, then the body.

#include "fuzz_check.hpp"
#include "quorel/base/json.hpp"
#include "quorel/gemini/voice_preview.hpp"
#include "quorel/gemini/voices.hpp"
#include "service_tables.hpp"

namespace {

using quorel::core::ErrorCode;
using quorel::fuzz::folded;
using quorel::fuzz::require;

// The string at `pointer`, if there is one.
std::optional<std::string> string_at(const quorel::base::json::OrderedJson& doc,
                                     const char* pointer) {
  const quorel::base::json::OrderedJson::json_pointer at(pointer);
  if (!doc.contains(at) || !doc.at(at).is_string()) return std::nullopt;
  return doc.at(at).get<std::string>();
}

ErrorCode expected_preview_error(std::uint16_t status, std::string_view body) {
  const ErrorCode code =
      quorel::gemini::rest_error_code(quorel::fuzz::expected_service_error(status, body));
  if ((status != 400 && status != 404) || code == ErrorCode::ApiKeyRejected) return code;
  std::optional<std::string> error_status;
  std::optional<std::string> message;
  if (const auto doc = quorel::base::json::read(body)) {
    const auto tree = doc->to_json();
    error_status = string_at(tree, "/error/status");
    message = string_at(tree, "/error/message");
  }
  const std::string text =
      folded(error_status || message ? error_status.value_or("") + " " + message.value_or("")
                                     : std::string(body));
  const auto has = [&](std::string_view w) { return text.find(w) != std::string::npos; };
  if (has("model") && (status == 404 || !has("voice"))) return ErrorCode::ConfigurationRejected;
  if (has("failed_precondition") || has("location") || has("region") || has("country") ||
      has("billing")) {
    return ErrorCode::ConfigurationRejected;
  }
  return ErrorCode::VoiceUnknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const std::string_view body = quorel::fuzz::as_text(data + 2, size - 2);
  require(
      quorel::gemini::classify_preview_error(status, body) == expected_preview_error(status, body),
      "a refused preview classifies by the rules");
  return 0;
}
