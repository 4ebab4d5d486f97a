// On a Linux desktop the program runs on GTK; without a display to open, on the fake desktop,
// where nothing shows (a warning says so).
#include <cstdio>

#include "quorel/desktop/config/generated_context.hpp"
#include "quorel/desktop/machine_audio.hpp"
#include "quorel/desktop/shell/setup.hpp"
#include "quorel/platform/desktop_entry_icons.hpp"
#include "quorel/platform/desktop/fake_desktop.hpp"
#include "quorel/platform/desktop/gtk_desktop.hpp"
#include "system_desktop.hpp"

namespace quorel::desktop {

std::shared_ptr<platform::desktop::Desktop> make_system_desktop(bool automation) {
  std::shared_ptr<platform::desktop::Desktop> desktop =
      platform::desktop::make_gtk_desktop({.automation = automation});
  if (!desktop) {
    std::fputs("quorel: no display to open; running without windows\n", stderr);
    return std::make_shared<platform::desktop::FakeDesktop>();
  }
  set_machine_icons(std::make_shared<platform::icons::DesktopEntryIcons>(machine_stream_names()));
  const int size = platform::desktop::window_icon_size();
  config::set_reported_icon_size(size);
  if (auto icon = config::default_window_icon(size)) {
    platform::desktop::set_default_window_icon({icon->width, icon->height, std::move(icon->rgba)});
  }
  return desktop;
}

}  // namespace quorel::desktop
