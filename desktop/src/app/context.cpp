/*
 * Builds the application context together with the table of which window may call which command.
 * Three constant lists sort the command names by window, command_authority turns them into grants,
 * and create_generated_context joins these with the generated configuration, the embedded assets
 * and the icon size. A command that stands in no list gets no grant, so a new one has to be
 * entered here as well as in the dispatcher.
 */
#include "quorel/desktop/app/context.hpp"

#include <array>

namespace quorel::desktop {

namespace {

// The sizes are written out and must change with the lists. Too many names do not compile, but too
// few leave empty names at the end, which command_authority would grant as well.
constexpr std::array<std::string_view, 2> kBubbleOnly{"bubble_room", "fit_bubble"};
constexpr std::array<std::string_view, 12> kBoth{"get_snapshot",
                                                 "language_catalog",
                                                 "set_call_scope",
                                                 "set_favorite_languages",
                                                 "set_languages",
                                                 "set_levels_subscribed",
                                                 "set_mode",
                                                 "set_translation_enabled",
                                                 "show_main_window",
                                                 "plugin:event|listen",
                                                 "plugin:event|unlisten",
                                                 "plugin:window|start_dragging"};
// Closing and minimizing are granted here and dragging in the shared list, so the bubble can be
// dragged but has no grant for the other two.
constexpr std::array<std::string_view, 56> kMainOnly{
    "app_icon",
    "cable_setup_status",
    "clear_api_key",
    "discard_recording",
    "dismiss_usage_reset",
    "finish_try_voice",
    "fit_main",
    "install_cable",
    "install_update",
    "leave_try_voice",
    "onboarding_entry",
    "open_api_key_page",
    "open_cable_page",
    "open_recording_folder",
    "open_settings",
    "play_voice_preview",
    "postpone_onboarding",
    "postpone_update",
    "save_recording",
    "select_api_key",
    "select_call_app",
    "select_headphones",
    "select_listen_app",
    "select_microphone",
    "set_bubble_style",
    "set_check_updates",
    "set_close_action",
    "set_consent_accepted",
    "set_daily_cap",
    "set_favorite_voices",
    "set_monthly_cap",
    "set_notify_spending",
    "set_onboarding_done",
    "set_original_volume",
    "set_speak_echo_guard",
    "set_speak_output",
    "set_speak_playback",
    "set_speaker_mode",
    "set_start_mode",
    "set_stop_at_cap",
    "set_theme",
    "set_toggle_shortcut",
    "set_translation_volume",
    "set_ui_language",
    "set_voice",
    "show_bubble_window",
    "stop_voice_preview",
    "suspend_toggle_shortcut",
    "take_settings_section",
    "take_start_refusal",
    "toggle_shortcut_problem",
    "update_status",
    "verify_and_store_api_key",
    "voice_list",
    "plugin:window|close",
    "plugin:window|minimize",
};
// set_currency, set_hear_own_translation, set_pill_visible and toggle_translation: no window.

}  // namespace

// Each name stands in exactly one list, so no grant is entered twice: 2 + 12 + 56 names give 2 +
// 24 + 56 = 82 grants.
shell::CommandAuthority command_authority() {
  shell::CommandAuthority a;
  // A key of both windows lists the bubble's entry first.
  for (const auto k : kBubbleOnly) a.allow(std::string(k), shell::GrantEntry{"bubble"});
  for (const auto k : kBoth) {
    a.allow(std::string(k), shell::GrantEntry{"bubble"});
    a.allow(std::string(k), shell::GrantEntry{"main"});
  }
  for (const auto k : kMainOnly) a.allow(std::string(k), shell::GrantEntry{"main"});
  return a;
}

shell::Context create_generated_context() {
  return config::shell_context(
      config::create_generated_context(config::embedded_assets(), config::reported_icon_size()),
      command_authority());
}

}  // namespace quorel::desktop
