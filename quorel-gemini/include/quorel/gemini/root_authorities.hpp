#pragma once
// The compiled-in public root certification authorities for TLS server authentication, generated
// at build time from the system's root bundle. The websocket and the HTTP agents trust these and
// nothing else.

#include <cstdint>
#include <span>
#include <string_view>

namespace quorel::gemini {

struct RootAuthority {
  std::string_view name;              // the subject's common name (or organisation)
  std::span<const std::uint8_t> der;  // the whole certificate
};

std::span<const RootAuthority> public_root_authorities();

}  // namespace quorel::gemini
