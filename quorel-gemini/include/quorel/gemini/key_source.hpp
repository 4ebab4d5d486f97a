#pragma once
// Where the service client gets the API key: the store of the key in use, or a candidate key held
// in memory while it is being checked.

#include <expected>
#include <optional>

#include "quorel/base/secret_bytes.hpp"
#include "quorel/core/error_code.hpp"

namespace quorel::gemini {

class KeySource {
 public:
  virtual ~KeySource() = default;

  // A key, no key, or the store's error. May block (a system call): the asynchronous runtime
  // calls it only on its blocking pool.
  virtual std::expected<std::optional<base::SecretBytes>, core::ErrorCode> read_key() = 0;
};

}  // namespace quorel::gemini
