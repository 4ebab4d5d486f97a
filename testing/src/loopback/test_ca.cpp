/*
 * Builds a certificate authority in memory with OpenSSL and issues server certificates from it.
 * The constructor makes a self-signed root and keeps its DER form, while issue_server makes a
 * fresh key and a certificate signed by the root's key, both returned as PEM. Each certificate
 * goes through make_cert, then add_ext, then sign; the signature covers the extensions, so signing
 * comes last.
 */
#include "quorel/testing/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quorel::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

// The value uses OpenSSL's configuration syntax, where a "critical," prefix marks the extension
// critical. The context supplies the subject and issuer certificates from which the key
// identifiers are derived.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "bad extension");
  // Stores a copy at the end of the list, so the original is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// An unsigned certificate for `key` named `cn`, issued by `issuer` (or by itself).
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, Validity validity = {}) {
  Cert cert(X509_new());
  require(cert != nullptr, "no memory");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit cleared, 0x9c becoming 0x1c, the serial is a positive DER integer that needs
  // no extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Both limits are offsets in seconds from now, so a negative one lies in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.not_before_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.not_after_s);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  // X509_sign returns the signature's size, and 0 on failure.
  require(X509_sign(cert, key, EVP_sha256()) > 0, "signing failed");
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(len));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

struct TestCa::Impl {
  Key key;
  Cert cert;
};

TestCa::TestCa(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = make_cert(impl_->key.get(), common_name, nullptr);
  X509* c = impl_->cert.get();
  add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issued certificates copy this identifier into their authority key identifier, so the root must
  // carry it.
  add_ext(c, c, NID_subject_key_identifier, "hash");
  sign(c, impl_->key.get());
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
  const int len = i2d_X509(c, &der);
  require(len > 0, "cannot encode the root");
  root_der_.assign(der, der + len);
  OPENSSL_free(der);
}

TestCa::~TestCa() = default;

ServerIdentity TestCa::issue_server(const std::vector<std::string>& dns_names,
                                    const std::vector<std::string>& ip_addresses,
                                    Validity validity) const {
  Key key = new_key();
  // With both lists empty, at(0) throws std::out_of_range, so at least one name or address is
  // required.
  const std::string cn = dns_names.empty() ? ip_addresses.at(0) : dns_names.front();
  Cert cert = make_cert(key.get(), cn, impl_->cert.get(), validity);
  std::string alt;
  // The names "a.test" and "b.test" give "DNS:a.test,DNS:b.test"; addresses follow in the same way
  // with "IP:".
  for (const auto& d : dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) alt += (alt.empty() ? "IP:" : ",IP:") + ip;
  X509* c = cert.get();
  add_ext(c, impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(c, impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(c, impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(c, impl_->cert.get(), NID_subject_alt_name, alt);
  add_ext(c, impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  sign(c, impl_->key.get());
  // The server's own certificate comes first and the root after it, the order a TLS certificate
  // chain needs.
  return ServerIdentity{pem_of(c) + pem_of(impl_->cert.get()), pem_of(key.get())};
}

}  // namespace quorel::testing
