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

// windows and settings
void show_main_window(Call& call);
void show_bubble_window(Call& call);
void open_settings(Call& call);
void take_settings_section(Call& call);
void take_start_refusal(Call& call);
// toggle shortcut
void suspend_toggle_shortcut(Call& call);
void toggle_shortcut_problem(Call& call);
void set_toggle_shortcut(Call& call);
// outside pages
inline constexpr std::string_view kApiKeyPageUrl = "https://aistudio.google.com/apikey";
inline constexpr std::string_view kCablePageUrl = "https://vb-audio.com/Cable/";
void open_api_key_page(Call& call);
void open_cable_page(Call& call);

// voices
void voice_list(Call& call);
void play_voice_preview(Call& call);
void stop_voice_preview(Call& call);
void set_voice(Call& call);

// window fits
void fit_main(Call& call);
void fit_bubble(Call& call);
void bubble_room(Call& call);
// keys
void verify_and_store_api_key(Call& call);
void select_api_key(Call& call);
void clear_api_key(Call& call);

// A JSON string of a constant name.
std::string quoted(std::string_view name);

}  // namespace quorel::desktop
