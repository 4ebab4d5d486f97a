#pragma once
// The script installed at document start in our pages (page_bridge.js beside this file).

#include <string_view>

namespace quorel::platform::desktop {

std::string_view page_bridge_script();

}  // namespace quorel::platform::desktop
