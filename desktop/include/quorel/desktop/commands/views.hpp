#pragma once
// The JSON views of the engine's state that the pages read: the settings view (inside the
// snapshot and in "settingsChanged") and the snapshot that `get_snapshot` answers. Keys come in
// the pages' fixed order, never in the order of the engine's members; every key is always
// written, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/base/json.hpp"
#include "quorel/base/time.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/core/settings.hpp"

namespace quorel::desktop {

// Whole milliseconds, rounded down, saturating at the largest u64.
std::uint64_t duration_ms(base::Duration d);

// The label of a remembered recording folder: its last name, else the share of a network path,
// else the whole path; invalid UTF-8 becomes U+FFFD.
std::string recording_folder_label(std::string_view path);

// What the pages see of the settings: the record with the recording folder replaced by its label.
struct SettingsView {
  core::Settings values;  // recording_folder left empty
  std::optional<std::string> recording_folder;

  static SettingsView from_settings(const core::Settings& settings);
};

base::json::OrderedJson settings_view_json(const SettingsView& view);

// The writers the event payloads share with the snapshot.
base::json::OrderedJson build_direction_view(const core::DirectionStatus& status);
base::json::OrderedJson session_state_json(core::SessionState state);
base::json::OrderedJson connection_json(core::ConnectionStatus connection);
base::json::OrderedJson last_error_json(std::uint8_t error_byte);
base::json::OrderedJson sentence_json(const core::TryVoiceState& sentence);
base::json::OrderedJson recording_json(const core::RecordingStatus& recording);
base::json::OrderedJson usage_json(const core::UsageView& usage);
base::json::OrderedJson api_keys_json(const core::ApiKeysState& keys);
base::json::OrderedJson build_assembly_view(const core::Assembly& assembly);
base::json::OrderedJson build_devices_view(const core::DeviceLists& devices);
std::string_view saved_usage_name(core::SavedUsage saved);
std::string_view direction_name(core::Direction direction);

// The `UiSnapshot` of one engine snapshot.
base::json::OrderedJson build_ui_snapshot(const core::EngineSnapshot& snapshot);

}  // namespace quorel::desktop
