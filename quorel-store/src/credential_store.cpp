/*
 * Stores, reads and deletes one API key per slot in a credential vault. Keys are written as
 * UTF-16LE, but reading also accepts UTF-8 blobs and decides between the two by which one looks
 * like a key. A missing credential counts as no key, while other vault errors become
 * SecretStoreUnavailable. The vault pointer is used without a check, so it must not be null.
 */
#include "quorel/store/credential_store.hpp"

#include <cstdint>
#include <limits>

#include "quorel/base/text.hpp"

namespace quorel::store {

namespace {

using core::ErrorCode;
using base::SecretBytes;

// Expects a code point up to 0x10FFFF that is not a surrogate; utf16_reading makes sure of both.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(SecretBytes& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

// Low byte first, the order in which utf16_reading puts units together.
void append_unit(SecretBytes& out, std::uint16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The blob read strictly as UTF-16LE, as UTF-8 text without its trailing U+0000 characters; none
// when a surrogate is unpaired.
std::optional<SecretBytes> utf16_reading(std::span<const std::uint8_t> blob) {
  const std::size_t units = blob.size() / 2;
  // Room for the longest UTF-8 form, so the buffer never moves while it fills.
  SecretBytes text = SecretBytes::with_capacity(units * 3);
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
    char32_t c = u;
    // A high surrogate needs a low one right after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and the extra ++i skips the second half.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == units) return std::nullopt;
      const char16_t low = static_cast<char16_t>(blob[2 * i + 2] | (blob[2 * i + 3] << 8));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(text, c);
  }
  // In UTF-8 a zero byte occurs only as U+0000 itself, so cutting zero bytes never splits a
  // character.
  std::size_t end = text.size();
  while (end > 0 && text.data()[end - 1] == 0) --end;
  text.truncate(end);
  return text;
}

}  // namespace

std::string_view key_target(core::KeySlot slot) {
  return slot == core::KeySlot::Free ? kFreeKeyTarget : kPaidKeyTarget;
}

// Prefers the UTF-16 reading if it looks like a key, then a UTF-8 reading that does. If neither
// does, UTF-16 wins where it exists. An empty or blank blob is success without a key; an error
// means the blob is unreadable or holds characters a key cannot have.
core::StoreResult<std::optional<SecretBytes>> key_from_blob(std::span<const std::uint8_t> blob) {
  std::optional<SecretBytes> utf16;
  // An odd number of bytes cannot be UTF-16, so only UTF-8 is left for it.
  if (blob.size() % 2 == 0) utf16 = utf16_reading(blob);

  SecretBytes chosen;
  if (utf16 && core::is_key_text(utf16->text())) {
    chosen = std::move(*utf16);
  } else if (!base::is_valid_utf8(text_of(blob))) {
    if (!utf16) return std::unexpected(ErrorCode::SecretStoreUnavailable);
    chosen = std::move(*utf16);
  } else {
    std::size_t end = blob.size();
    while (end > 0 && blob[end - 1] == 0) --end;
    SecretBytes utf8(blob.first(end));
    // The bytes 61 62 63 64 also read as the two UTF-16 units 6261 6463. If those fail is_key_text
    // and "abcd" passes, the blob is taken as UTF-8.
    if (core::is_key_text(utf8.text()) || !utf16) {
      chosen = std::move(utf8);
    } else {
      chosen = std::move(*utf16);
    }
  }
  // The reading not chosen is zeroed as it goes out of scope.

  const std::string_view trimmed = base::trim_white_space(chosen.text());
  if (trimmed.empty()) return std::optional<SecretBytes>();
  for (char c : trimmed) {
    // Only printable ASCII passes. A space inside the key is let through here, as only the ends
    // were trimmed.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E) return std::unexpected(ErrorCode::ApiKeyRejected);
  }
  // trimmed points into chosen. With nothing cut off, the buffer is handed over whole; otherwise
  // the shorter text is copied out while chosen is still alive.
  if (trimmed.size() == chosen.size()) return std::optional<SecretBytes>(std::move(chosen));
  return std::optional<SecretBytes>(SecretBytes(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(trimmed.data()), trimmed.size())));
}

CredentialStore::CredentialStore(std::shared_ptr<CredentialVault> vault)
    : vault_(std::move(vault)),
      free_target_(base::utf8_to_utf16_lossy(kFreeKeyTarget)),
      paid_target_(base::utf8_to_utf16_lossy(kPaidKeyTarget)) {}

core::StoreResult<std::optional<SecretBytes>> CredentialStore::read_key(core::KeySlot slot) {
  const std::u16string& target = slot == core::KeySlot::Free ? free_target_ : paid_target_;
  auto credential = vault_->read(target.c_str(), kCredTypeGeneric, 0);
  if (!credential) {
    if (credential.error() == kErrorNotFound) return std::optional<SecretBytes>();
    return std::unexpected(ErrorCode::SecretStoreUnavailable);
  }
  // Taken out of the credential, so nothing of the key stays behind in it.
  const SecretBytes blob = std::move(credential->blob);
  return key_from_blob(blob.bytes());
}

// Goes over the text twice, first counting UTF-16 units so that the buffer has its final size
// before any key byte is written. The text is neither trimmed nor checked as a key; that happens
// on reading.
core::StoreOutcome CredentialStore::write_key(core::KeySlot slot,
                                              std::span<const std::uint8_t> key) {
  const std::string_view text = text_of(key);
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    units += base::decode_utf8(text, pos) >= 0x10000 ? 2 : 1;
  }
  // Keeps the size in bytes, two per unit, within 32 bits: at most 2147483647 units, or 4294967294
  // bytes.
  if (units > std::numeric_limits<std::uint32_t>::max() / 2) {
    return std::unexpected(ErrorCode::SecretStoreUnavailable);
  }

  VaultCredential credential;
  credential.type = kCredTypeGeneric;
  credential.target_name = slot == core::KeySlot::Free ? free_target_ : paid_target_;
  credential.persist = kCredPersistLocalMachine;
  credential.user_name = base::utf8_to_utf16_lossy(kKeyUserName);
  credential.blob = SecretBytes::with_capacity(units * 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = base::decode_utf8(text, pos);
    if (c >= 0x10000) {
      // The reverse of the pairing in utf16_reading: for U+1F600 the rest is 0xF600, which gives
      // D83D and DE00.
      append_unit(credential.blob, static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      append_unit(credential.blob, static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      append_unit(credential.blob, static_cast<std::uint16_t>(c));
    }
  }
  if (!vault_->write(credential, 0)) return std::unexpected(ErrorCode::SecretStoreUnavailable);
  return {};
}

// Deleting a key that is not there succeeds, so the call can be repeated.
core::StoreOutcome CredentialStore::delete_key(core::KeySlot slot) {
  const std::u16string& target = slot == core::KeySlot::Free ? free_target_ : paid_target_;
  const auto removed = vault_->remove(target.c_str(), kCredTypeGeneric, 0);
  if (!removed && removed.error() != kErrorNotFound) {
    return std::unexpected(ErrorCode::SecretStoreUnavailable);
  }
  return {};
}

// Answers by a full read, so a blank blob counts as no key and a rejected one gives an error, not
// false.
core::StoreResult<bool> CredentialStore::has_key(core::KeySlot slot) {
  auto key = read_key(slot);
  if (!key) return std::unexpected(key.error());
  return key->has_value();  // the copy is zeroed as it goes
}

}  // namespace quorel::store
