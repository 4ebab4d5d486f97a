#pragma once
// The address of a service connection (the live websocket, an HTTPS request) as the networking
// calls need it, and the TLS client's names for it.

#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorel::gemini {

struct Address {
  std::string scheme;  // lower case
  std::string host;    // for the resolver and the TLS server name: no brackets, decoded
  bool host_is_ip = false;
  std::string port;         // decimal
  std::string host_header;  // the authority without user information
  std::string target;       // path and query
};

// Empty when the text is not a URI with a host. Without a port, 443 for "wss" and "https", else 80.
std::optional<Address> parse_address(std::string_view url);

// Sets the server name and the name (or address) the certificate must hold; false when the host
// is no valid TLS server name.
bool prepare_tls_client(SSL* ssl, const Address& address);

}  // namespace quorel::gemini
