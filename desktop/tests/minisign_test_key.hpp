#pragma once
// Keys made at test time and signatures in minisign's format, for the updater's tests and the
// signatures' fuzz target (which needs the same key every run, so a key can come from a seed).

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorel::desktop::updater {

inline std::string b64(const void* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string b64(std::string_view s) { return b64(s.data(), s.size()); }

// A signer in minisign's format, over a key made for the test.
struct TestKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // The same key every time: the seed's bytes all `fill`, the identifier 1 to 8.
  static TestKey from_seed(unsigned char fill) {
    TestKey key;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(fill);
    crypto_sign_seed_keypair(key.pk.data(), key.sk.data(), seed.data());
    key.id = {1, 2, 3, 4, 5, 6, 7, 8};
    return key;
  }

  std::string public_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    std::string hex;
    for (auto it = id.rbegin(); it != id.rend(); ++it) hex += fmt::format("{:02X}", *it);
    return "untrusted comment: minisign public key " + hex + "\n" + b64(raw) + "\n";
  }

  std::string signature_file(std::string_view file, std::string_view trusted,
                             std::string_view algorithm = "ED") const {
    std::array<unsigned char, 64> sig{};
    if (algorithm == "Ed") {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(file.data()),
                           file.size(), sk.data());
    } else {
      std::array<unsigned char, 64> digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    }
    std::string global_msg(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_msg += trusted;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk.data());
    std::string main(algorithm);
    main.append(reinterpret_cast<const char*>(id.data()), id.size());
    main.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    return "untrusted comment: signature from a test key\n" + b64(main) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + b64(global.data(), global.size()) +
           "\n";
  }
};

}  // namespace quorel::desktop::updater
