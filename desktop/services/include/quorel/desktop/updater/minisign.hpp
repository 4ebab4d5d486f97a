#pragma once
// Update signatures in minisign's key and signature format, checked with libsodium (Ed25519; the
// "ED" form signs the BLAKE2b-512 digest of the file, the legacy "Ed" form the file itself).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorel::desktop::updater {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

enum class Algorithm : std::uint8_t { Legacy, Prehashed };  // "Ed", "ED"

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, kSignatureBytes> global_signature{};
};

// Every way a signature check fails; all of them count as an untrusted update.
enum class SignatureError : std::uint8_t {
  BadEncoding,         // not base64, wrong length, wrong line layout
  UnknownAlgorithm,    // neither "Ed" nor "ED"
  OtherKey,            // made with a key of another identifier
  VerificationFailed,  // the file's or the comment's signature does not hold
  NoSignedVersion,     // the trusted comment names no version
  OtherVersion,        // signed for another version than the one announced
};

std::string_view signature_error_name(SignatureError e);

// The updater's "pubkey" setting: base64 of a two-line public-key file (an untrusted comment,
// then base64 of "Ed", the key identifier and the key).
std::expected<PublicKey, SignatureError> parse_public_key_setting(std::string_view setting);
// The key line's file on its own (what `minisign -G` writes to its .pub file).
std::expected<PublicKey, SignatureError> parse_public_key_file(std::string_view text);

// A signature file of four lines: untrusted comment; base64 of algorithm, key identifier and
// signature; "trusted comment: " and its text; base64 of the global signature.
std::expected<Signature, SignatureError> parse_signature_file(std::string_view text);
// The manifest's "signature": base64 of that file.
std::expected<Signature, SignatureError> parse_signature_setting(std::string_view text);

// Checks the file's signature and the global signature over the signature and the trusted
// comment.
std::expected<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                           std::span<const std::uint8_t> file);

// The trusted comment's tab-separated "version:" field.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// The whole check an installer passes: a good signature by our key that states the announced
// version.
std::expected<void, SignatureError> verify_installer(const PublicKey& key,
                                                     std::string_view signature_setting,
                                                     std::string_view announced_version,
                                                     std::span<const std::uint8_t> file);

}  // namespace quorel::desktop::updater
