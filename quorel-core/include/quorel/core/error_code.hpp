#pragma once
// The 30 user-facing error codes, carried between components as one byte (0xff = none).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorel::core {

enum class ErrorCode : std::uint8_t {
  ApiKeyMissing = 0,
  ApiKeyRejected = 1,
  KeyVerificationRequired = 2,
  BillingStopped = 3,
  QuotaExceeded = 4,
  BudgetReached = 5,
  ConfigurationRejected = 6,
  VoiceUnknown = 7,
  Network = 8,
  Protocol = 9,
  DeviceNotFound = 10,
  DeviceLost = 11,
  DeviceUnavailable = 12,
  AppCaptureUnsupported = 13,
  AppNotFound = 14,
  VirtualMicMissing = 15,
  VirtualMicIsDefault = 16,
  SecretStoreUnavailable = 17,
  SettingsUnavailable = 18,
  UsageUnavailable = 19,
  UsageInvalid = 20,
  KeySwitchBusy = 21,
  AppVolumeUnavailable = 22,
  VolumeJournalUnavailable = 23,
  LockedWhileLive = 24,
  RecordingFull = 25,
  RecordingUnavailable = 26,
  RecordingPending = 27,
  IdleStopped = 28,
  Internal = 29,
};

inline constexpr std::size_t kErrorCodeCount = 30;
// The byte that means success or no error wherever an ErrorCode byte travels.
inline constexpr std::uint8_t kNoError = 0xff;

// snake_case text: log messages and the command layer ("api_key_rejected").
std::string_view error_code_name(ErrorCode code);
// CamelCase text: how log records write a code ("SecretStoreUnavailable").
std::string_view error_code_camel_name(ErrorCode code);
std::optional<ErrorCode> error_code_from_name(std::string_view snake_case);

constexpr std::uint8_t to_byte(ErrorCode c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t to_byte(std::optional<ErrorCode> c) { return c ? to_byte(*c) : kNoError; }
// None for 0xff and for bytes outside the set.
constexpr std::optional<ErrorCode> error_code_from_byte(std::uint8_t b) {
  if (b >= kErrorCodeCount) return std::nullopt;
  return static_cast<ErrorCode>(b);
}

// Which stored API key is meant.
enum class KeySlot : std::uint8_t { Free = 0, Paid = 1 };

constexpr std::string_view key_slot_name(KeySlot s) { return s == KeySlot::Paid ? "paid" : "free"; }

constexpr KeySlot other_slot(KeySlot s) {
  return s == KeySlot::Free ? KeySlot::Paid : KeySlot::Free;
}

}  // namespace quorel::core
