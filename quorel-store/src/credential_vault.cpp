/*
 * Provides two credential vaults behind one interface: one in memory, whose failures can be set by
 * hand, and one that keeps its items in the Secret Service through libsecret. Both report failures
 * as numeric error codes and find a credential by target and type. The user name is stored but
 * takes no part in finding one, so a write replaces what another user name left under the same
 * target and type. The in-memory vault guards its state with a mutex, while the other holds no
 * state and builds its attributes anew for each call.
 */
#include "quorel/store/credential_vault.hpp"

#include <libsecret/secret.h>

#include <optional>
#include <string>
#include <vector>

#include "quorel/base/text.hpp"

namespace quorel::store {

namespace {

// A null target is taken as an empty one, so both vaults can be asked with it.
std::u16string until_zero(const char16_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

}  // namespace

// Copies field by field because the blob has to be cloned explicitly. A field added to the struct
// must be added here too, or copies lose it.
VaultCredential VaultCredential::clone() const {
  VaultCredential c;
  c.flags = flags;
  c.type = type;
  c.target_name = target_name;
  c.comment = comment;
  c.last_written = last_written;
  c.blob = blob.clone();
  c.persist = persist;
  c.attribute_count = attribute_count;
  c.target_alias = target_alias;
  c.user_name = user_name;
  return c;
}

// ---- in memory ----------------------------------------------------------------------------------

std::expected<VaultCredential, std::uint32_t> MemoryVault::read(const char16_t* target,
                                                                std::uint32_t type,
                                                                std::uint32_t /*flags*/) {
  std::lock_guard lock(mutex_);
  // A set error takes effect before the lookup and stays until it is set back to 0.
  if (read_error_ != 0) return std::unexpected(read_error_);
  const auto it = credentials_.find({until_zero(target), type});
  if (it == credentials_.end()) return std::unexpected(kErrorNotFound);
  // The caller gets its own copy and may move the blob out of it, as CredentialStore::read_key
  // does, without emptying the stored one.
  return it->second.clone();
}

std::expected<void, std::uint32_t> MemoryVault::write(const VaultCredential& credential,
                                                      std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  // Noted before the error check, so the flags of a failed write are seen as well.
  last_write_flags_ = flags;
  if (write_error_ != 0) return std::unexpected(write_error_);
  // The key is target and type only, so a credential with another user name is overwritten.
  credentials_.insert_or_assign({credential.target_name, credential.type}, credential.clone());
  return {};
}

std::expected<void, std::uint32_t> MemoryVault::remove(const char16_t* target, std::uint32_t type,
                                                       std::uint32_t /*flags*/) {
  std::lock_guard lock(mutex_);
  if (remove_error_ != 0) return std::unexpected(remove_error_);
  if (credentials_.erase({until_zero(target), type}) == 0) return std::unexpected(kErrorNotFound);
  return {};
}

// Puts a credential in place directly: a set write error does not stop it and the last write flags
// stay as they were. The blob is taken byte for byte, so it can hold text that is not UTF-16.
void MemoryVault::plant(std::string_view target, std::string_view blob) {
  VaultCredential c;
  c.type = kCredTypeGeneric;
  c.target_name = base::utf8_to_utf16_lossy(target);
  c.blob = base::SecretBytes::from_text(blob);
  c.persist = kCredPersistLocalMachine;
  std::lock_guard lock(mutex_);
  // The key is built from c before the call, and c is emptied only inside it, so the target name
  // is still there to copy.
  credentials_.insert_or_assign({c.target_name, c.type}, std::move(c));
}

// Takes any non-zero code as the error for later reads; 0 makes them work again. fail_writes and
// fail_removes do the same for their operations.
void MemoryVault::fail_reads(std::uint32_t error) {
  std::lock_guard lock(mutex_);
  read_error_ = error;
}

void MemoryVault::fail_writes(std::uint32_t error) {
  std::lock_guard lock(mutex_);
  write_error_ = error;
}

void MemoryVault::fail_removes(std::uint32_t error) {
  std::lock_guard lock(mutex_);
  remove_error_ = error;
}

// Looks past any set read error, so the content can be checked while reads fail.
std::optional<VaultCredential> MemoryVault::stored(std::string_view target) const {
  std::lock_guard lock(mutex_);
  const auto it = credentials_.find({base::utf8_to_utf16_lossy(target), kCredTypeGeneric});
  if (it == credentials_.end()) return std::nullopt;
  return it->second.clone();
}

std::size_t MemoryVault::size() const {
  std::lock_guard lock(mutex_);
  return credentials_.size();
}

std::uint32_t MemoryVault::last_write_flags() const {
  std::lock_guard lock(mutex_);
  return last_write_flags_;
}

// ---- the Secret Service -------------------------------------------------------------------------

namespace {

// The schema name and the attribute names are part of what is matched, so changing one would leave
// items already stored unfound. The entry with the null name ends the list. The schema is static,
// so the pointer stays good for the whole run.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "org.quorel.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The attributes that find a credential: its target (as UTF-8) and type, and the user name when
// one is given.
class Attributes {
 public:
  Attributes(const std::u16string& target, std::uint32_t type, const std::u16string* user)
      : Attributes(
            target, type,
            user != nullptr ? std::optional(base::utf16_to_utf8_lossy(*user)) : std::nullopt) {}
  // The table holds bare pointers into the member strings and frees none of them. That is why the
  // object cannot be copied and the strings must not change once they are inserted. The type goes
  // in as decimal text, as libsecret expects for integer attributes.
  Attributes(const std::u16string& target, std::uint32_t type, std::optional<std::string> user)
      : target_(base::utf16_to_utf8_lossy(target)),
        type_(std::to_string(type)),
        table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("target"), target_.data());
    g_hash_table_insert(table_, const_cast<char*>("type"), type_.data());
    if (user) {
      // Moved into the member first, since the table must point at a buffer that lives as long as
      // it does.
      user_ = std::move(*user);
      g_hash_table_insert(table_, const_cast<char*>("user"), user_.data());
    }
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table() const { return table_; }
  const std::string& target() const { return target_; }
  const std::string& user() const { return user_; }

 private:
  std::string target_;
  std::string type_;
  std::string user_;
  GHashTable* table_;
};

// Every failure to reach the service counts as having no vault in this session.
std::uint32_t vault_error(GError* error) {
  g_error_free(error);
  return kErrorNoSuchLogonSession;
}

class SecretServiceVault final : public CredentialVault {
 public:
  // Searches without a user name, so an item stored under any user is found. The result leaves
  // user_name empty.
  std::expected<VaultCredential, std::uint32_t> read(const char16_t* target, std::uint32_t type,
                                                     std::uint32_t /*flags*/) override {
    const std::u16string name = until_zero(target);
    const Attributes attributes(name, type, nullptr);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(credential_schema(), attributes.table(), nullptr, &error);
    // A null value alone means that nothing matched, so the error has to be looked at first.
    if (error != nullptr) return std::unexpected(vault_error(error));
    if (value == nullptr) return std::unexpected(kErrorNotFound);
    gsize length = 0;
    // The value keeps the secret in memory that libsecret zeroes when it is released.
    const gchar* bytes = secret_value_get(value, &length);
    VaultCredential c;
    c.type = type;
    c.target_name = name;
    c.persist = kCredPersistLocalMachine;
    // Copied before the release below, after which bytes no longer points to valid memory.
    c.blob = base::SecretBytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);
    return c;
  }

  std::expected<void, std::uint32_t> write(const VaultCredential& credential,
                                           std::uint32_t /*flags*/) override {
    // The item with the same attributes is replaced in one step, so a reader meanwhile finds the
    // old key or the new one and a failed store keeps the old one.
    const Attributes attributes(credential.target_name, credential.type, &credential.user_name);
    // The length is passed along because the blob is binary: a key in UTF-16LE has zero bytes
    // inside, "a" being 61 00, and would be cut short as a C string.
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(credential.blob.data()),
                         static_cast<gssize>(credential.blob.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(
        credential_schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
        attributes.target().c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (error != nullptr) return std::unexpected(vault_error(error));
    if (!stored) return std::unexpected(kErrorNoSuchLogonSession);
    // One item per target and type: the new one replaces those under another user name too.
    return remove_other_users(credential.target_name, credential.type, attributes.user());
  }

  std::expected<void, std::uint32_t> remove(const char16_t* target, std::uint32_t type,
                                            std::uint32_t /*flags*/) override {
    return remove_item(until_zero(target), type);
  }

 private:
  // Without a user name the attributes match items of any user. Nothing removed and no error means
  // there was no such item, which CredentialStore::delete_key treats as success.
  static std::expected<void, std::uint32_t> remove_item(const std::u16string& target,
                                                        std::uint32_t type) {
    const Attributes attributes(target, type, nullptr);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clearv_sync(credential_schema(), attributes.table(), nullptr, &error);
    if (error != nullptr) return std::unexpected(vault_error(error));
    if (!removed) return std::unexpected(kErrorNotFound);
    return {};
  }

  // Searches by target and type alone and deletes each item whose user differs from the one just
  // written. The item with the same user is the new one and stays, and an item without a user
  // attribute is left alone.
  static std::expected<void, std::uint32_t> remove_other_users(const std::u16string& target,
                                                               std::uint32_t type,
                                                               const std::string& user) {
    const Attributes all(target, type, nullptr);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL only the first match would come back, which might be the new item
    // itself.
    GList* found = secret_service_search_sync(nullptr, credential_schema(), all.table(),
                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) return std::unexpected(vault_error(error));
    std::expected<void, std::uint32_t> result;
    // Stops at the first failed delete, so error is never used again after vault_error has freed
    // it.
    for (GList* l = found; l != nullptr && result; l = l->next) {
      SecretItem* item = SECRET_ITEM(l->data);
      GHashTable* attributes = secret_item_get_attributes(item);
      const auto* other = static_cast<const char*>(g_hash_table_lookup(attributes, "user"));
      if (other != nullptr && user != other && !secret_item_delete_sync(item, nullptr, &error)) {
        // A delete may fail without setting an error, and vault_error must not be given null.
        result = std::unexpected(error != nullptr ? vault_error(error) : kErrorNoSuchLogonSession);
      }
      // Each call to secret_item_get_attributes hands over a reference, which is given back in
      // each round.
      g_hash_table_unref(attributes);
    }
    // Frees the list and drops the reference to each item, also when the loop ended early.
    g_list_free_full(found, g_object_unref);
    return result;
  }
};

}  // namespace

// One vault is shared by all callers and made on first use, which C++ keeps to a single time even
// across threads. Making it does not contact the service, so a missing service shows only in the
// first operation.
std::shared_ptr<CredentialVault> secret_service_vault() {
  static const std::shared_ptr<CredentialVault> vault = std::make_shared<SecretServiceVault>();
  return vault;
}

}  // namespace quorel::store
