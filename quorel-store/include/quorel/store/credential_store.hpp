#pragma once
// The two API keys, one generic credential per slot in the credential vault: target
// "quorel/gemini-api-key" (free) or "quorel/gemini-api-key-paid" (paid), user name "quorel", the
// key as UTF-16LE. Nothing is cached: every call goes to the vault. Takes no lock and may be
// called from any thread.

#include <memory>
#include <span>
#include <string_view>

#include "quorel/core/services/store.hpp"
#include "quorel/store/credential_vault.hpp"

namespace quorel::store {

inline constexpr std::string_view kFreeKeyTarget = "quorel/gemini-api-key";
inline constexpr std::string_view kPaidKeyTarget = "quorel/gemini-api-key-paid";
inline constexpr std::string_view kKeyUserName = "quorel";

// Any slot byte other than Free names the paid key.
std::string_view key_target(core::KeySlot slot);

// The key a stored blob holds: its UTF-16LE reading when that is plausible key text, else its
// UTF-8 reading, trimmed of white space. None when blank; api_key_rejected when not printable
// ASCII; secret_store_unavailable when neither reading exists. Zeroes every buffer it used.
core::StoreResult<std::optional<base::SecretBytes>> key_from_blob(
    std::span<const std::uint8_t> blob);

class CredentialStore final : public core::CredentialStore {
 public:
  explicit CredentialStore(std::shared_ptr<CredentialVault> vault = secret_service_vault());

  core::StoreResult<std::optional<base::SecretBytes>> read_key(core::KeySlot slot) override;
  core::StoreOutcome write_key(core::KeySlot slot, std::span<const std::uint8_t> key) override;
  core::StoreOutcome delete_key(core::KeySlot slot) override;
  core::StoreResult<bool> has_key(core::KeySlot slot) override;

 private:
  std::shared_ptr<CredentialVault> vault_;
  std::u16string free_target_;
  std::u16string paid_target_;
};

}  // namespace quorel::store
