#pragma once
// The desktop on Linux: GTK 3 with WebKitGTK 4.1 views, an AppIndicator tray, keybinder shortcuts
// (X11), libnotify notifications, GTK dialogs, the opener over GIO and the single-instance guard
// of a GtkApplication. GTK runs on the process's first thread, in `run`; other threads reach it
// through its main context.

#include <memory>
#include <string>

#include "quorel/platform/desktop/desktop.hpp"

namespace quorel::platform::desktop {

struct GtkDesktopOptions {
  // The folder for files the tray hands to the system by name (its icon); empty: the user's
  // runtime folder.
  std::string runtime_folder = {};
  // Lets WebKit's WebDriver drive the views (only the desktop tests ask for it): the views are
  // made controlled by automation, a session gets the main window's view, and a view that asks to
  // close destroys its window.
  bool automation = false;
};

// Opens the display (GTK's init) on the calling thread, which must be the first one; null when
// there is no display to open.
std::unique_ptr<Desktop> make_gtk_desktop(GtkDesktopOptions options = {});

// After `make_gtk_desktop`: the window icon size the desktop uses (GTK's dialog icon size), and
// the icon of every window that sets none of its own.
int window_icon_size();
void set_default_window_icon(const Image& icon);

// Accelerator text for keybinder ("<Ctrl><Alt>T"); empty for a key it cannot name.
std::string gtk_accelerator(const Shortcut& shortcut);

// A JavaScript string literal of `text` (double quotes), safe inside any script: quotes,
// backslashes, controls, U+2028 and U+2029 escaped, and "<" so that no "</script" can form.
std::string js_string_literal(std::string_view text);

}  // namespace quorel::platform::desktop
