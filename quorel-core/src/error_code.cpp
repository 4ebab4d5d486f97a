/*
 * Maps error codes to two text forms and back through one constant table. A code's byte is its
 * row, so both name lookups are a plain index, while the way back scans the snake-case column and
 * casts the row found to a code.
 */
#include "quorel/core/error_code.hpp"

namespace quorel::core {

namespace {

struct Names {
  std::string_view snake;
  std::string_view camel;
};

// Rows must stand in the order of the ErrorCode values, or codes get each other's names in both
// directions. Too many rows do not compile; too few do, and leave empty names at the end.
constexpr std::array<Names, kErrorCodeCount> kNames = {{
    {"api_key_missing", "ApiKeyMissing"},
    {"api_key_rejected", "ApiKeyRejected"},
    {"key_verification_required", "KeyVerificationRequired"},
    {"billing_stopped", "BillingStopped"},
    {"quota_exceeded", "QuotaExceeded"},
    {"budget_reached", "BudgetReached"},
    {"configuration_rejected", "ConfigurationRejected"},
    {"voice_unknown", "VoiceUnknown"},
    {"network", "Network"},
    {"protocol", "Protocol"},
    {"device_not_found", "DeviceNotFound"},
    {"device_lost", "DeviceLost"},
    {"device_unavailable", "DeviceUnavailable"},
    {"app_capture_unsupported", "AppCaptureUnsupported"},
    {"app_not_found", "AppNotFound"},
    {"virtual_mic_missing", "VirtualMicMissing"},
    {"virtual_mic_is_default", "VirtualMicIsDefault"},
    {"secret_store_unavailable", "SecretStoreUnavailable"},
    {"settings_unavailable", "SettingsUnavailable"},
    {"usage_unavailable", "UsageUnavailable"},
    {"usage_invalid", "UsageInvalid"},
    {"key_switch_busy", "KeySwitchBusy"},
    {"app_volume_unavailable", "AppVolumeUnavailable"},
    {"volume_journal_unavailable", "VolumeJournalUnavailable"},
    {"locked_while_live", "LockedWhileLive"},
    {"recording_full", "RecordingFull"},
    {"recording_unavailable", "RecordingUnavailable"},
    {"recording_pending", "RecordingPending"},
    {"idle_stopped", "IdleStopped"},
    {"internal", "Internal"},
}};

}  // namespace

std::string_view error_code_name(ErrorCode code) { return kNames[to_byte(code)].snake; }

std::string_view error_code_camel_name(ErrorCode code) { return kNames[to_byte(code)].camel; }

// The match is exact and the camel form is not accepted. "device_not_found" is met at i = 10 and
// returns the code with value 10.
std::optional<ErrorCode> error_code_from_name(std::string_view snake_case) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].snake == snake_case) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

}  // namespace quorel::core
