#pragma once
// The key source of every live session and REST call: the credential store's operations without a
// slot argument, addressed to the slot in use. Only the engine thread changes the slot (through the
// shared key cell); the service client calls these from its blocking pool, on any thread.

#include <memory>
#include <optional>
#include <span>

#include "quorel/base/secret_bytes.hpp"
#include "quorel/core/engine/config.hpp"
#include "quorel/core/services/key_source.hpp"
#include "quorel/core/services/store.hpp"

namespace quorel::core {

class ActiveKeyStore final : public KeySource {
 public:
  ActiveKeyStore(std::shared_ptr<CredentialStore> store, std::shared_ptr<const KeyCell> cell)
      : store_(std::move(store)), cell_(std::move(cell)) {}

  // Each call reads the cell once, so a key change counts for the calls that start after it.
  StoreResult<std::optional<base::SecretBytes>> read_key() override {
    return store_->read_key(cell_->load());
  }
  StoreOutcome write_key(std::span<const std::uint8_t> key) override {
    return store_->write_key(cell_->load(), key);
  }
  StoreOutcome delete_key() override { return store_->delete_key(cell_->load()); }
  StoreResult<bool> has_key() override { return store_->has_key(cell_->load()); }

 private:
  std::shared_ptr<CredentialStore> store_;
  std::shared_ptr<const KeyCell> cell_;
};

}  // namespace quorel::core
