#pragma once
// The desktop the program runs on.

#include <memory>

#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::desktop {

// `automation`: the views may be driven by WebKit's WebDriver (the desktop tests' start only).
std::shared_ptr<platform::desktop::Desktop> make_system_desktop(bool automation = false);

}  // namespace quorel::desktop
