#pragma once
// The key verification: a new key proves itself by fetching one page of the voice list before the
// engine is asked to store it. The verifier is made by the engine start from the endpoints and
// the trusted roots it was given, and registered beside the `Shell`.

#include <expected>
#include <memory>
#include <string_view>

#include "quorel/base/secret_bytes.hpp"
#include "quorel/core/engine/types.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/desktop/commands/arguments.hpp"
#include "quorel/desktop/commands/command_error.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/gemini/config.hpp"
#include "quorel/gemini/http_agent.hpp"
#include "quorel/gemini/key_source.hpp"

namespace quorel::desktop {

class KeyVerifier {
 public:
  KeyVerifier(gemini::Endpoints endpoints, gemini::GeminiConfig config,
              gemini::HttpAgentOptions agent = {})
      : endpoints_(std::move(endpoints)), config_(std::move(config)), agent_(std::move(agent)) {}

  // One page of the voice list with the candidate's key, by a client of its own that is gone
  // when this returns; the voices are dropped. Blocks.
  std::expected<void, core::ErrorCode> check(
      std::shared_ptr<gemini::InMemoryKeyStore> candidate) const;

 private:
  gemini::Endpoints endpoints_;
  gemini::GeminiConfig config_;
  gemini::HttpAgentOptions agent_;
};

// The arguments of verify_and_store_api_key.
struct KeyArguments {
  core::KeySlot slot = core::KeySlot::Free;
  base::SecretBytes key;
};

// Reads "slot" and then "key" straight out of the call's JSON text: the key's bytes go into
// `SecretBytes` only, and every other buffer this touches holds none of them. Refusals are the
// other readers' (a text that is not JSON is refused for the slot with the same reason; the last
// of duplicate members counts) and never quote a string.
ArgResult<KeyArguments> read_key_arguments(std::string_view json);

// The blocking work of verify_and_store_api_key: the key's text check, the verification and the
// store, compared and sent under the versions lock. Null (success) or the answer's error.
std::expected<void, CommandError> verify_api_key_blocking_body(Shell& shell,
                                                               const KeyVerifier& verifier,
                                                               core::KeySlot slot,
                                                               base::SecretBytes key);

}  // namespace quorel::desktop
