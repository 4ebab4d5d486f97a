#pragma once
// The bodies of the commands that live in their own files; the dispatcher picks them by id.

#include "commands/call.hpp"

namespace quorel::desktop {

// cable
void install_cable(Call& call);
void cable_setup_status(Call& call);
// updates
void install_update(Call& call);
void postpone_update(Call& call);
void update_status(Call& call);

// recording
void save_recording(Call& call);
void discard_recording(Call& call);
void open_recording_folder(Call& call);

// A JSON string of a constant name.
std::string quoted(std::string_view name);

}  // namespace quorel::desktop
