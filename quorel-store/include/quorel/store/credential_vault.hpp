#pragma once
// The credential vault the key store writes to: the calls of the Windows Credential Manager
// (read, write, delete of generic credentials), with its record, its texts in UTF-16 and its
// error numbers. Two vaults stand behind it here: one in memory, for tests, and the Secret
// Service of a Linux desktop. Neither ever writes a key to a file of ours.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/secret_bytes.hpp"

namespace quorel::store {

inline constexpr std::uint32_t kCredTypeGeneric = 1;
inline constexpr std::uint32_t kCredPersistLocalMachine = 2;
// Error numbers, as the Credential Manager reports them.
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;  // no vault to reach
inline constexpr std::uint32_t kErrorInvalidParameter = 87;

// One generic credential. Texts are UTF-16 without their terminating 0 unit.
struct VaultCredential {
  std::uint32_t flags = 0;
  std::uint32_t type = 0;
  std::u16string target_name;
  std::optional<std::u16string> comment;
  std::uint64_t last_written = 0;
  base::SecretBytes blob;  // zeroed when released
  std::uint32_t persist = 0;
  std::uint32_t attribute_count = 0;
  std::optional<std::u16string> target_alias;
  std::u16string user_name;

  VaultCredential clone() const;
};

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // CredReadW. `target` ends with one 0 unit. The error is the system's error number.
  virtual std::expected<VaultCredential, std::uint32_t> read(const char16_t* target,
                                                             std::uint32_t type,
                                                             std::uint32_t flags) = 0;
  // CredWriteW: creates or replaces the credential of the record's target and type.
  virtual std::expected<void, std::uint32_t> write(const VaultCredential& credential,
                                                   std::uint32_t flags) = 0;
  // CredDeleteW.
  virtual std::expected<void, std::uint32_t> remove(const char16_t* target, std::uint32_t type,
                                                    std::uint32_t flags) = 0;
};

// A vault in memory. Tests plant raw blobs and error numbers in it and look at what was written.
// Safe to use from several threads.
class MemoryVault final : public CredentialVault {
 public:
  std::expected<VaultCredential, std::uint32_t> read(const char16_t* target, std::uint32_t type,
                                                     std::uint32_t flags) override;
  std::expected<void, std::uint32_t> write(const VaultCredential& credential,
                                           std::uint32_t flags) override;
  std::expected<void, std::uint32_t> remove(const char16_t* target, std::uint32_t type,
                                            std::uint32_t flags) override;

  // A generic credential for `target` (UTF-8) holding exactly these bytes, as another tool may
  // have stored it.
  void plant(std::string_view target, std::string_view blob);
  // The next calls of each kind answer these error numbers (0: none), until cleared.
  void fail_reads(std::uint32_t error);
  void fail_writes(std::uint32_t error);
  void fail_removes(std::uint32_t error);

  // A copy of the stored credential of `target` (UTF-8), if any.
  std::optional<VaultCredential> stored(std::string_view target) const;
  std::size_t size() const;
  // The flags of the last write call.
  std::uint32_t last_write_flags() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::u16string, std::uint32_t>, VaultCredential> credentials_;
  std::uint32_t read_error_ = 0;
  std::uint32_t write_error_ = 0;
  std::uint32_t remove_error_ = 0;
  std::uint32_t last_write_flags_ = 0;
};

// The Secret Service of the desktop session (libsecret), in its default collection. Each
// credential is one item whose attributes hold the target, the type and the user name and whose
// secret is the blob. A session without a Secret Service answers kErrorNoSuchLogonSession.
std::shared_ptr<CredentialVault> secret_service_vault();

}  // namespace quorel::store
