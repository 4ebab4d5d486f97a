/*
 * Splits a service URL into the pieces the resolver, the TLS client and the upgrade request need,
 * and sets up TLS to check the server's identity against the same host. parse_address() decides
 * whether the host is a name or an IP address, and prepare_tls_client() relies on that flag to
 * choose the kind of check.
 */
#include "address.hpp"

#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/url/parse.hpp>

#include "quorel/base/text.hpp"

namespace quorel::gemini {

namespace {

// What TLS accepts as a server name: labels of letters, digits, hyphens and underscores, 1 to 63
// bytes each, not starting or ending with a hyphen, at most 253 bytes, not all digits at the end.
bool is_valid_server_name(std::string_view name) {
  // One trailing dot is allowed: "a.example." passes, while "a.example.." keeps an empty last
  // label and fails.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::is_ascii_digit(c) ||
                      c == '-' || c == '_';
      if (!ok) return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    name = name.substr(dot + 1);
    if (name.empty()) return false;  // an empty last label
  }
  // `last` is never empty here, so all_of cannot succeed on nothing. "host.42" is refused,
  // "host.4a" is accepted.
  return !std::all_of(last.begin(), last.end(), [](char c) { return base::is_ascii_digit(c); });
}

}  // namespace

std::optional<Address> parse_address(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  if (!u.has_authority()) return std::nullopt;
  Address a;
  a.scheme = base::ascii_lowercase(u.scheme());
  switch (u.host_type()) {
    case boost::urls::host_type::name:
      a.host = u.host();
      break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      a.host = u.host_address();
      a.host_is_ip = true;
      break;
    default:
      return std::nullopt;
  }
  if (a.host.empty()) return std::nullopt;
  if (u.has_port() && !u.port().empty()) {
    const std::string_view port = u.port();  // digits only, by the grammar
    // The length is tested first, so std::stoul never sees a number too large for it. 65535
    // passes, 65536 does not.
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return std::nullopt;
    a.port = std::string(port);
  } else {
    a.port = a.scheme == "wss" || a.scheme == "https" ? "443" : "80";
  }
  a.host_header = u.encoded_host_and_port();
  // A request target cannot be empty, so a missing path becomes "/", and "?b" alone gives "/?b". A
  // fragment is not carried over.
  a.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) {
    a.target.push_back('?');
    a.target.append(u.encoded_query());
  }
  return a;
}

// Must run before the handshake. An IP address gets only the certificate check, since the TLS
// server name extension carries no address literals.
bool prepare_tls_client(SSL* ssl, const Address& address) {
  const char* host = address.host.c_str();
  if (address.host_is_ip) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  }
  if (!is_valid_server_name(address.host)) return false;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

}  // namespace quorel::gemini
