/*
 * Keeps a candidate API key in memory behind a mutex and offers it through the key store
 * interface, read-only to callers of that interface. Reads hand out a checked clone, while take()
 * moves the stored key out unchecked and leaves the store empty.
 */
#include <utility>

#include "quorel/base/text.hpp"
#include "quorel/core/settings.hpp"
#include "quorel/gemini/key_source.hpp"

namespace quorel::gemini {

std::expected<base::SecretBytes, core::ErrorCode> api_key_text_check(base::SecretBytes key) {
  const std::string_view trimmed = base::trim_white_space(key.text());
  if (trimmed.empty()) return std::unexpected(core::ErrorCode::ApiKeyMissing);
  if (!core::is_key_text(trimmed)) return std::unexpected(core::ErrorCode::ApiKeyRejected);
  // Nothing was trimmed, so the buffer itself is handed on. Otherwise the trimmed part is copied
  // while `key`, which it points into, still exists.
  if (trimmed.size() == key.size()) return key;
  return base::SecretBytes(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(trimmed.data()), trimmed.size()));
}

core::StoreResult<std::optional<base::SecretBytes>> InMemoryKeyStore::read_key() {
  std::lock_guard lock(mutex_);
  if (key_.empty()) return std::nullopt;
  // A candidate that does not pass the check reads as none.
  auto checked = api_key_text_check(key_.clone());
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

core::StoreOutcome InMemoryKeyStore::write_key(std::span<const std::uint8_t>) {
  return std::unexpected(core::ErrorCode::SecretStoreUnavailable);
}

core::StoreOutcome InMemoryKeyStore::delete_key() {
  return std::unexpected(core::ErrorCode::SecretStoreUnavailable);
}

std::optional<base::SecretBytes> InMemoryKeyStore::take() {
  std::lock_guard lock(mutex_);
  if (key_.empty()) return std::nullopt;
  return std::exchange(key_, base::SecretBytes());
}

// Follows read_key, so a stored candidate that fails the check counts as absent.
core::StoreResult<bool> InMemoryKeyStore::has_key() {
  auto key = read_key();
  if (!key) return std::unexpected(key.error());
  return key->has_value();
}

}  // namespace quorel::gemini
