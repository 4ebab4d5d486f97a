#pragma once
// What the service client reads its API key through: the store of the key in use, or a candidate
// key held in memory while it is being verified. The credential store's operations without a slot
// argument.

#include <cstdint>
#include <optional>
#include <span>

#include "quorel/base/secret_bytes.hpp"
#include "quorel/core/services/store.hpp"

namespace quorel::core {

// Blocking calls (a system call may be behind them): the asynchronous runtime runs them only on
// its blocking pool. Any thread.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The key, none when nothing is held, or the store's ErrorCode.
  virtual StoreResult<std::optional<base::SecretBytes>> read_key() = 0;
  virtual StoreOutcome write_key(std::span<const std::uint8_t> key) = 0;
  virtual StoreOutcome delete_key() = 0;
  virtual StoreResult<bool> has_key() = 0;
};

}  // namespace quorel::core
