// Without a desktop binding in the build, the program runs on the fake desktop: no window shows.
#include "quorel/platform/desktop/fake_desktop.hpp"
#include "system_desktop.hpp"

namespace quorel::desktop {

std::shared_ptr<platform::desktop::Desktop> make_system_desktop(bool) {
  return std::make_shared<platform::desktop::FakeDesktop>();
}

}  // namespace quorel::desktop
