/*
 * Checks an installer against its minisign signature and the version it was announced as. The
 * settings hold whole minisign files in base64, so a setting is decoded to text, split into lines,
 * and the key or signature lines are decoded again. verify_installer runs the chain: parse, verify
 * the file and the trusted comment, and only then read the version from that comment. The first
 * failing step ends the chain with its error.
 */
#include "quorel/desktop/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quorel::desktop::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kPrehashBytes = 64;

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads arriving together, and remembers a
  // failure for the rest of the run. An answer of 1 means that the library was already
  // initialised, hence the test for not negative.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Base64 of the original alphabet with padding; the whole text must decode to exactly `size`
// bytes.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
  if (!sodium_ready()) return std::nullopt;
  // The spare bytes let a slightly longer text decode and then fail the length test; a much longer
  // one overruns the buffer limit and fails in the decoder. Both give nullopt.
  std::vector<std::uint8_t> out(size + 3);
  std::size_t len = 0;
  // The first null means that no characters are skipped, so a space or line break inside the text
  // is an error. The last one makes the decoder refuse text left over after the base64.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != size) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<std::string> decode_text(std::string_view text) {
  if (!sodium_ready() || text.empty()) return std::nullopt;
  // Base64 shrinks when decoded, 8 characters giving at most 6 bytes, so the text's own length is
  // always room enough. The resize below cuts the rest.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Lines split on "\n" (a "\r" before it is dropped); one final line feed is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, so callers copy out what they keep. "a\nb\n" gives two lines,
  // while a second final line feed adds an empty third one, which the parsers' exact line counts
  // refuse.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string_view signature_error_name(SignatureError e) {
  switch (e) {
    case SignatureError::BadEncoding:
      return "bad encoding";
    case SignatureError::UnknownAlgorithm:
      return "unknown algorithm";
    case SignatureError::OtherKey:
      return "other key";
    case SignatureError::VerificationFailed:
      return "verification failed";
    case SignatureError::NoSignedVersion:
      return "no signed version";
    case SignatureError::OtherVersion:
      return "other version";
  }
  return "unknown";
}

std::expected<PublicKey, SignatureError> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Exactly two lines: the untrusted comment, whose content is ignored, and the key.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(SignatureError::BadEncoding);
  }
  const auto bytes = decode_exact(lines[1], 2 + kKeyIdBytes + kPublicKeyBytes);
  if (!bytes) return std::unexpected(SignatureError::BadEncoding);
  // The bytes are laid out as two for the algorithm, then the key id, then the key. A key is
  // marked "Ed" even when it verifies prehashed signatures, which carry "ED".
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(SignatureError::UnknownAlgorithm);
  }
  PublicKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdBytes, kPublicKeyBytes);
  return key;
}

// Two layers of base64: the setting wraps the whole key file, and the key line inside it is base64
// again.
std::expected<PublicKey, SignatureError> parse_public_key_setting(std::string_view setting) {
  const auto file = decode_text(setting);
  if (!file) return std::unexpected(SignatureError::BadEncoding);
  return parse_public_key_file(*file);
}

std::expected<Signature, SignatureError> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(SignatureError::BadEncoding);
  }
  const auto main = decode_exact(lines[1], 2 + kKeyIdBytes + kSignatureBytes);
  const auto global = decode_exact(lines[3], kSignatureBytes);
  if (!main || !global) return std::unexpected(SignatureError::BadEncoding);

  Signature sig;
  const auto* b = main->data();
  // Only the case of the second letter differs: "Ed" signs the file itself, "ED" signs its hash.
  if (b[0] == 'E' && b[1] == 'd') {
    sig.algorithm = Algorithm::Legacy;
  } else if (b[0] == 'E' && b[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else {
    return std::unexpected(SignatureError::UnknownAlgorithm);
  }
  std::memcpy(sig.key_id.data(), b + 2, kKeyIdBytes);
  std::memcpy(sig.signature.data(), b + 2 + kKeyIdBytes, kSignatureBytes);
  // Copied because `lines` only points into `text`. The prefix is dropped since the global
  // signature covers just the words after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(sig.global_signature.data(), global->data(), kSignatureBytes);
  return sig;
}

std::expected<Signature, SignatureError> parse_signature_setting(std::string_view text) {
  const auto file = decode_text(text);
  if (!file) return std::unexpected(SignatureError::BadEncoding);
  return parse_signature_file(*file);
}

std::expected<void, SignatureError> verify(const PublicKey& key, const Signature& signature,
                                           std::span<const std::uint8_t> file) {
  if (!sodium_ready()) return std::unexpected(SignatureError::VerificationFailed);
  // The id only tells a signature by another key from a bad one; the proof lies in the checks
  // below.
  if (signature.key_id != key.id) return std::unexpected(SignatureError::OtherKey);

  int file_ok = -1;
  if (signature.algorithm == Algorithm::Prehashed) {
    std::array<std::uint8_t, kPrehashBytes> digest{};
    // Unkeyed BLAKE2b with 64 bytes of output, the hash minisign signs for "ED". Another length
    // would give a different digest and fail every such signature.
    crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
    file_ok = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                          key.key.data());
  } else {
    file_ok = crypto_sign_verify_detached(signature.signature.data(), file.data(), file.size(),
                                          key.key.data());
  }
  if (file_ok != 0) return std::unexpected(SignatureError::VerificationFailed);

  // The global signature binds the trusted comment to this signature.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The signature's bytes come first and the comment follows with nothing between, exactly as the
  // signer joined them.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(SignatureError::VerificationFailed);
  }
  return {};
}

// Fields are separated by tabs and the first match wins: "timestamp:1\tversion:1.4.0" gives
// "1.4.0". A bare "version:" gives empty text, not nullopt. The result points into the argument.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    const auto end = trusted_comment.find('\t');
    const auto field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

std::expected<void, SignatureError> verify_installer(const PublicKey& key,
                                                     std::string_view signature_setting,
                                                     std::string_view announced_version,
                                                     std::span<const std::uint8_t> file) {
  auto sig = parse_signature_setting(signature_setting);
  if (!sig) return std::unexpected(sig.error());
  // Must come before the version is read: until the global signature holds, the trusted comment is
  // just unproven text.
  if (auto ok = verify(key, *sig, file); !ok) return ok;
  const auto version = signed_version(sig->trusted_comment);
  if (!version) return std::unexpected(SignatureError::NoSignedVersion);
  // Compared as exact text, so "1.4.0" and "1.4.0+b" differ although they rank equal. This keeps a
  // validly signed installer of another version from passing as the announced one.
  if (*version != announced_version) return std::unexpected(SignatureError::OtherVersion);
  return {};
}

}  // namespace quorel::desktop::updater
