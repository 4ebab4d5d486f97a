#pragma once
// The desktop the program runs on.

#include <memory>

#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::desktop {

std::shared_ptr<platform::desktop::Desktop> make_system_desktop();

}  // namespace quorel::desktop
