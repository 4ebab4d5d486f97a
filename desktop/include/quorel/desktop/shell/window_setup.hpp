#pragma once
// The windows' part of the set-up hook (the tray, the toggle shortcut, the window places and the
// main window, in that order) and of the shutdown (the window places).

#include "quorel/audio/context.hpp"
#include "quorel/desktop/shell/setup.hpp"

namespace quorel::desktop {

// `audio` is the context whose application list leaves the web view's process out.
void add_window_services(SetupServices& services, audio::ContextRef audio);

}  // namespace quorel::desktop
