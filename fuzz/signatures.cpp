// Update signatures: a signature file, a public key, the signed file, and single-byte changes of
// a valid signature, its trusted comment and the file. Nothing but the valid triple verifies: a
// signature that verifies is, once read, the valid one, by our key, over the valid file. The
// first byte of the input picks what the rest is.

#include <array>
#include <string>
#include <vector>

#include "../desktop/tests/minisign_test_key.hpp"
#include "fuzz_check.hpp"
#include "quorel/desktop/updater/minisign.hpp"

namespace {

using namespace quorel::desktop::updater;
using quorel::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Valid {
  TestKey signer = TestKey::from_seed(0x42);
  std::string file =
      "installer bytes \x7f"
      "ELF";
  std::string trusted = "timestamp:1767225600\tfile:quorel-0.3.0\tversion:0.3.0";
  PublicKey key = parse_public_key_file(signer.public_file()).value();
  std::string signature_file[2] = {signer.signature_file(file, trusted, "ED"),
                                   signer.signature_file(file, trusted, "Ed")};
  Signature signature[2] = {parse_signature_file(signature_file[0]).value(),
                            parse_signature_file(signature_file[1]).value()};

  Valid() {
    for (const Signature& s : signature) {
      require(verify(key, s, bytes_of(file)).has_value(), "the valid triple verifies");
    }
  }
};

const Valid& valid() {
  static const Valid v;
  return v;
}

bool same(const Signature& a, const Signature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

bool is_valid_signature(const Signature& s) {
  return same(s, valid().signature[0]) || same(s, valid().signature[1]);
}

bool same_key(const PublicKey& a, const PublicKey& b) { return a.id == b.id && a.key == b.key; }

// Whatever the three are, they verify only as the valid triple.
void check(const PublicKey& key, const Signature& signature, std::string_view file) {
  if (!verify(key, signature, bytes_of(file))) return;
  require(same_key(key, valid().key), "only our key verifies");
  require(is_valid_signature(signature), "only the valid signature verifies");
  require(file == valid().file, "only the signed file verifies");
}

void check_installer(std::string_view setting, std::string_view file) {
  const auto ok = verify_installer(valid().key, setting, "0.3.0", bytes_of(file));
  if (!ok) return;
  const auto read = parse_signature_setting(setting);
  require(read && is_valid_signature(*read) && file == valid().file,
          "only the valid triple passes as an installer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Valid& v = valid();
  if (size == 0) return 0;
  const std::string_view rest = quorel::fuzz::as_text(data + 1, size - 1);
  const int legacy = data[0] & 1;
  switch ((data[0] >> 1) % 6) {
    case 0:  // a signature file
      if (auto sig = parse_signature_file(rest)) check(v.key, *sig, v.file);
      break;
    case 1:  // a signature setting (base64 of the file)
      if (auto sig = parse_signature_setting(rest)) check(v.key, *sig, v.file);
      check_installer(rest, v.file);
      break;
    case 2:  // a public key file, and its setting
      if (auto key = parse_public_key_file(rest)) check(*key, v.signature[legacy], v.file);
      if (auto key = parse_public_key_setting(rest)) check(*key, v.signature[legacy], v.file);
      break;
    case 3:  // the signed file
      check(v.key, v.signature[legacy], rest);
      check_installer(b64(v.signature_file[legacy]), rest);
      break;
    case 4: {  // byte changes of the signature file, at (position, byte) pairs
      std::string text = v.signature_file[legacy];
      for (std::size_t i = 0; i + 2 < rest.size(); i += 3) {
        const std::size_t at =
            (static_cast<unsigned char>(rest[i]) << 8 | static_cast<unsigned char>(rest[i + 1])) %
            text.size();
        text[at] = rest[i + 2];
      }
      if (auto sig = parse_signature_file(text)) check(v.key, *sig, v.file);
      check_installer(b64(text), v.file);
      break;
    }
    case 5: {  // byte changes of the trusted comment and of the file
      Signature sig = v.signature[legacy];
      std::string file = v.file;
      for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        const auto at = static_cast<unsigned char>(rest[i]);
        const char to = rest[i + 1];
        if (at & 0x80) {
          file[at % file.size()] = to;
        } else {
          sig.trusted_comment[at % sig.trusted_comment.size()] = to;
        }
      }
      check(v.key, sig, file);
      break;
    }
  }
  return 0;
}
