#pragma once
// The service client's key sources: the engine's store of the key in use (in quorel-core), or a
// candidate key held in memory while the desktop verifies it before storing it.

#include <expected>
#include <mutex>

#include "quorel/core/error_code.hpp"
#include "quorel/core/services/key_source.hpp"

namespace quorel::gemini {

using core::KeySource;

// The key a user gave, trimmed of Unicode white space: api_key_missing when nothing is left,
// api_key_rejected when a byte is outside printable ASCII (spaces inside are fine). Untrimmed,
// the given buffer itself is the key; otherwise the key is a fresh buffer of its exact length.
// Every buffer given up is wiped.
std::expected<base::SecretBytes, core::ErrorCode> api_key_text_check(base::SecretBytes key);

// Holds one candidate key while it is verified. `read_key` gives a fresh copy each time, trimmed
// of white space: none when nothing usable is held (only white space, or a byte outside
// printable ASCII). It never writes or deletes: a candidate reaches the credential store only
// through the engine, once the service accepted it. Any thread.
class InMemoryKeyStore final : public KeySource {
 public:
  InMemoryKeyStore() = default;
  explicit InMemoryKeyStore(base::SecretBytes key) : key_(std::move(key)) {}

  core::StoreResult<std::optional<base::SecretBytes>> read_key() override;
  core::StoreOutcome write_key(std::span<const std::uint8_t> key) override;
  core::StoreOutcome delete_key() override;
  core::StoreResult<bool> has_key() override;

  // Gives the candidate up, once; the store is empty afterwards.
  std::optional<base::SecretBytes> take();

 private:
  std::mutex mutex_;
  base::SecretBytes key_;
};

}  // namespace quorel::gemini
