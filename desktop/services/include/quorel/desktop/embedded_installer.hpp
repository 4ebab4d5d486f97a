#pragma once
// The installer documents compiled into the program.

#include <string_view>

namespace quorel::desktop {

// installer/vb-cable.json, byte for byte.
std::string_view embedded_cable_descriptor();

}  // namespace quorel::desktop
