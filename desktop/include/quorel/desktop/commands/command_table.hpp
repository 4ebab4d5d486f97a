/*
 * One macro list holds a row per command, and expanding it with a different X draws a different
 * piece of code from the same rows, so name, grant and run kind can't drift apart. Here it is
 * expanded once, to give the command ids their values in row order. The table and the lookup by
 * name hand out entries that join such an id with the row's other columns. The macro stays defined
 * after this header, while the helper passed to it is undefined at once.
 */
#pragma once
// The 69 commands the pages can call: each name with the windows granted it and how it runs.
// Names are compared as exact bytes; all of them are 8 to 24 bytes long.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorel::desktop {

// None is the zero value, so a value-initialised entry grants no window. Rows marked None, such as
// set_currency and toggle_translation, still take an id and count towards the total.
enum class CommandWindows : std::uint8_t { None, Main, Bubble, Both };

// An AtOnce command holds up the event loop for as long as it runs, so work that waits belongs in
// another kind: verify_and_store_api_key blocks while it fetches a page of voices, and is
// BlockingPool.
enum class RunKind : std::uint8_t {
  AtOnce,        // answered within the dispatcher's call, on the event-loop thread
  Task,          // answered by a task of the shell's runtime
  BlockingPool,  // a task that hands its work to the blocking pool
};

// X(name, windows, run kind), in byte order of the names.
#define QUOREL_COMMANDS(X)                        \
  X(app_icon, Main, BlockingPool)                 \
  X(bubble_room, Bubble, AtOnce)                  \
  X(cable_setup_status, Main, BlockingPool)       \
  X(clear_api_key, Main, AtOnce)                  \
  X(discard_recording, Main, AtOnce)              \
  X(dismiss_usage_reset, Main, AtOnce)            \
  X(finish_try_voice, Main, AtOnce)               \
  X(fit_bubble, Bubble, AtOnce)                   \
  X(fit_main, Main, AtOnce)                       \
  X(get_snapshot, Both, AtOnce)                   \
  X(install_cable, Main, BlockingPool)            \
  X(install_update, Main, AtOnce)                 \
  X(language_catalog, Both, AtOnce)               \
  X(leave_try_voice, Main, AtOnce)                \
  X(onboarding_entry, Main, AtOnce)               \
  X(open_api_key_page, Main, AtOnce)              \
  X(open_cable_page, Main, AtOnce)                \
  X(open_recording_folder, Main, AtOnce)          \
  X(open_settings, Main, Task)                    \
  X(play_voice_preview, Main, BlockingPool)       \
  X(postpone_onboarding, Main, AtOnce)            \
  X(postpone_update, Main, AtOnce)                \
  X(save_recording, Main, BlockingPool)           \
  X(select_api_key, Main, BlockingPool)           \
  X(select_call_app, Main, AtOnce)                \
  X(select_headphones, Main, AtOnce)              \
  X(select_listen_app, Main, AtOnce)              \
  X(select_microphone, Main, AtOnce)              \
  X(set_bubble_style, Main, AtOnce)               \
  X(set_call_scope, Both, AtOnce)                 \
  X(set_check_updates, Main, AtOnce)              \
  X(set_close_action, Main, AtOnce)               \
  X(set_consent_accepted, Main, AtOnce)           \
  X(set_currency, None, AtOnce)                   \
  X(set_daily_cap, Main, AtOnce)                  \
  X(set_favorite_languages, Both, AtOnce)         \
  X(set_favorite_voices, Main, AtOnce)            \
  X(set_hear_own_translation, None, AtOnce)       \
  X(set_languages, Both, AtOnce)                  \
  X(set_levels_subscribed, Both, AtOnce)          \
  X(set_mode, Both, AtOnce)                       \
  X(set_monthly_cap, Main, AtOnce)                \
  X(set_notify_spending, Main, AtOnce)            \
  X(set_onboarding_done, Main, AtOnce)            \
  X(set_original_volume, Main, AtOnce)            \
  X(set_pill_visible, None, AtOnce)               \
  X(set_speak_echo_guard, Main, AtOnce)           \
  X(set_speak_output, Main, AtOnce)               \
  X(set_speak_playback, Main, AtOnce)             \
  X(set_speaker_mode, Main, AtOnce)               \
  X(set_start_mode, Main, AtOnce)                 \
  X(set_stop_at_cap, Main, AtOnce)                \
  X(set_theme, Main, AtOnce)                      \
  X(set_toggle_shortcut, Main, Task)              \
  X(set_translation_enabled, Both, AtOnce)        \
  X(set_translation_volume, Main, AtOnce)         \
  X(set_ui_language, Main, AtOnce)                \
  X(set_voice, Main, BlockingPool)                \
  X(show_bubble_window, Main, Task)               \
  X(show_main_window, Both, Task)                 \
  X(stop_voice_preview, Main, AtOnce)             \
  X(suspend_toggle_shortcut, Main, Task)          \
  X(take_settings_section, Main, AtOnce)          \
  X(take_start_refusal, Main, AtOnce)             \
  X(toggle_shortcut_problem, Main, Task)          \
  X(toggle_translation, None, AtOnce)             \
  X(update_status, Main, AtOnce)                  \
  X(verify_and_store_api_key, Main, BlockingPool) \
  X(voice_list, Main, BlockingPool)

// Each value is the row's position counted from zero: app_icon is 0, bubble_room 1 and voice_list
// 68. A row inserted in byte order shifts every id after it, so the numbers hold only within one
// build.
enum class CommandId : std::uint8_t {
#define QUOREL_COMMAND_ID(name, windows, runs) name,
  QUOREL_COMMANDS(QUOREL_COMMAND_ID)
#undef QUOREL_COMMAND_ID
};

// The name is a view and owns no text, so the characters it points to must outlive every copy of
// the entry.
struct CommandEntry {
  std::string_view name;
  CommandId id;
  CommandWindows windows;
  RunKind runs;
};

// Written by hand, not derived from the list: adding or removing a row means changing this number
// too.
inline constexpr std::size_t kCommandCount = 69;
// Reached by app_icon, fit_main and set_mode; a shorter new name must lower it.
inline constexpr std::size_t kMinCommandName = 8;
// Reached by set_hear_own_translation and verify_and_store_api_key; a longer new name must raise
// it.
inline constexpr std::size_t kMaxCommandName = 24;

// The length is part of the return type, so an array of any other size does not convert to it and
// a miscount stops the build.
std::span<const CommandEntry, kCommandCount> command_table();

// The entry of exactly this name; none for any other text.
std::optional<CommandEntry> find_command(std::string_view name);

}  // namespace quorel::desktop
