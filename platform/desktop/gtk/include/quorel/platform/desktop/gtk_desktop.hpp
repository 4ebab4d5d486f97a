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
  // Where the GPU's render nodes are: without one the pages are composited without GL.
  std::string dri_folder = "/dev/dri";
};

// Opens the display (GTK's init) on the calling thread, which must be the first one; null when
// there is no display to open.
std::unique_ptr<Desktop> make_gtk_desktop(GtkDesktopOptions options = {});

// After `make_gtk_desktop`: the window icon size the desktop uses (GTK's dialog icon size), and
// the icon of every window that sets none of its own.
int window_icon_size();
void set_default_window_icon(const Image& icon);

// Whether GL would be drawn by a GPU: not when Mesa is told to draw in software
// (LIBGL_ALWAYS_SOFTWARE, given here) nor when `dri_folder` holds no render node we may open.
// WebKit composites the pages through GL only then (a translucent page excepted, which is then
// painted on the CPU and only composited through GL): under software GL compositing the web
// process takes a core or more for these pages, a third of that without.
bool gl_runs_on_gpu(const char* always_software, const std::string& dri_folder);

// Accelerator text for keybinder ("<Ctrl><Alt>T"); empty for a key it cannot name.
std::string gtk_accelerator(const Shortcut& shortcut);

// A JavaScript string literal of `text` (double quotes), safe inside any script: quotes,
// backslashes, controls, U+2028 and U+2029 escaped, and "<" so that no "</script" can form.
std::string js_string_literal(std::string_view text);

}  // namespace quorel::platform::desktop
