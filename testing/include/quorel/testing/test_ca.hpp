#pragma once
// A certification authority made at test time with OpenSSL: a root certificate that tests hand to
// the TLS clients as an extra trust anchor, and server certificates it issues for loopback peers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorel::testing {

// What a TLS peer presents: its certificate chain and private key, PEM.
struct ServerIdentity {
  std::string cert_chain_pem;
  std::string key_pem;
};

// When a certificate is valid, in seconds from the time it is issued.
struct Validity {
  long not_before_s = -3600;
  long not_after_s = 86400;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Quorel Test Root");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The root certificate, DER.
  const std::vector<std::uint8_t>& root_der() const { return root_der_; }

  // A server certificate for these names (subject alternative names DNS and IP), valid from an
  // hour ago for a day unless told otherwise.
  ServerIdentity issue_server(const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses,
                              Validity validity = {}) const;
  // For "localhost" and 127.0.0.1.
  ServerIdentity issue_localhost() const { return issue_server({"localhost"}, {"127.0.0.1"}); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::uint8_t> root_der_;
};

}  // namespace quorel::testing
