#pragma once
// Starting and stopping translation from the tray or the shortcut, without looking at a page.

#include "quorel/core/engine/snapshot.hpp"

namespace quorel::desktop {

// Whether a start asked from outside cannot succeed as things are, so the user must see the main
// window instead: onboarding, the key, the language pair, then what the mode needs.
bool start_needs_main_window(const core::EngineSnapshot& snapshot);

}  // namespace quorel::desktop
