#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "quorel/gemini/root_authorities.hpp"
#include "quorel/gemini/transport.hpp"

namespace quorel::gemini {

namespace {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};

bool add_root(X509_STORE* store, std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, CertFree> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  return cert && p == der.data() + der.size() && X509_STORE_add_cert(store, cert.get()) == 1;
}

}  // namespace

std::shared_ptr<const TlsProvider> tls_provider() {
  // TLS 1.3 first, then ECDHE for ECDSA and for RSA server keys, each with AES-256-GCM,
  // AES-128-GCM and ChaCha20-Poly1305.
  static const auto provider = std::make_shared<const TlsProvider>(TlsProvider{
      .tls13_suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256",
      .tls12_suites = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                      "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305",
      .groups = "X25519:P-256:P-384",
  });
  return provider;
}

std::shared_ptr<TlsSettings> TlsSettings::build(
    const TlsProvider& provider, std::span<const std::vector<std::uint8_t>> extra_roots) {
  std::shared_ptr<TlsSettings> settings(new TlsSettings());
  SSL_CTX* ctx = settings->context_.native_handle();
  // The context's constructor sets none of these: versions, verification and the suites are ours.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, provider.tls13_suites.c_str()) != 1 ||
      SSL_CTX_set_cipher_list(ctx, provider.tls12_suites.c_str()) != 1 ||
      SSL_CTX_set1_groups_list(ctx, provider.groups.c_str()) != 1) {
    return nullptr;
  }
  settings->context_.set_verify_mode(boost::asio::ssl::verify_peer);
  // No renegotiation: nothing but the answer is read once the upgrade request has gone out.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);

  // Only these roots: never the system's default paths.
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return nullptr;
  for (const RootAuthority& root : public_root_authorities()) {
    if (!add_root(store.get(), root.der)) return nullptr;
  }
  for (const auto& der : extra_roots) {
    if (!add_root(store.get(), der)) return nullptr;
  }
  SSL_CTX_set_cert_store(ctx, store.release());
  return settings;
}

std::shared_ptr<TlsSettings> live_tls_settings() {
  static std::once_flag once;
  static std::shared_ptr<TlsSettings> settings;
  std::call_once(once, [] { settings = TlsSettings::build(*tls_provider()); });
  return settings;
}

}  // namespace quorel::gemini
