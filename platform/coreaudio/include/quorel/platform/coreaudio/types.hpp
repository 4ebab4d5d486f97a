#pragma once
// Plain values that cross the Core Audio stand-in: flows, roles, states, stream and buffer flags,
// wave formats and property values. Texts are UTF-16 as the platform gives them, and may hold
// lone surrogates: the audio layer checks them itself.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/platform/coreaudio/hresult.hpp"

namespace quorel::platform::coreaudio {

// The platform's data-flow numbers (render 0, capture 1).
enum class DataFlow : std::uint32_t { Render = 0, Capture = 1, All = 2 };
enum class Role : std::uint32_t { Console = 0, Multimedia = 1, Communications = 2 };

// Endpoint states, as a mask for enumeration.
inline constexpr std::uint32_t kDeviceStateActive = 0x1;
inline constexpr std::uint32_t kDeviceStateDisabled = 0x2;
inline constexpr std::uint32_t kDeviceStateNotPresent = 0x4;
inline constexpr std::uint32_t kDeviceStateUnplugged = 0x8;
inline constexpr std::uint32_t kDeviceStateMaskAll = 0xF;

enum class ShareMode : std::uint32_t { Shared = 0, Exclusive = 1 };

// Stream flags of AudioClient::initialize.
inline constexpr std::uint32_t kStreamFlagsLoopback = 0x00020000;
inline constexpr std::uint32_t kStreamFlagsEventCallback = 0x00040000;
inline constexpr std::uint32_t kStreamFlagsSrcDefaultQuality = 0x08000000;
inline constexpr std::uint32_t kStreamFlagsAutoConvertPcm = 0x80000000;

// Flags of a captured packet.
inline constexpr std::uint32_t kBufferFlagsDataDiscontinuity = 0x1;
inline constexpr std::uint32_t kBufferFlagsSilent = 0x2;
inline constexpr std::uint32_t kBufferFlagsTimestampError = 0x4;

// Durations of the audio client in units of 100 ns.
using ReferenceTime = std::int64_t;

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// Sub-formats of an extensible wave format.
inline constexpr Guid kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kSubtypeIeeeFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// The size of the extensible part that follows the 18-byte base record.
inline constexpr std::uint16_t kWaveFormatExtensibleExtra = 22;
inline constexpr std::size_t kWaveFormatBaseBytes = 18;

// A wave format: the base record, and the extensible part when `cb_size` is at least 22.
struct WaveFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samples_per_sec = 0;
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t cb_size = 0;
  std::uint16_t valid_bits_per_sample = 0;
  std::uint32_t channel_mask = 0;
  Guid sub_format{};
  friend constexpr bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

// The record as the platform lays it out in memory and in a device-format blob: little-endian,
// 18 bytes, then the 22 extensible bytes when `cb_size` says so (never more than 22 are filled).
std::vector<std::uint8_t> wave_format_bytes(const WaveFormat& format);

// The properties the audio layer reads from an endpoint's property store.
enum class PropertyKey : std::uint8_t {
  FriendlyName,      // the endpoint's friendly name
  MatchingDeviceId,  // the driver's matching device id
  EnumeratorName,    // the bus enumerator ("ROOT", "USB", ...)
  DeviceFormat,      // the engine's device format, a wave-format blob
};

// Property value types, with the platform's numbers.
enum class VarType : std::uint16_t { Empty = 0, UInt32 = 19, WideText = 31, Blob = 65 };

// A property value. Owns its data, so clearing it is releasing it.
struct PropVariant {
  VarType type = VarType::Empty;
  std::u16string text;             // WideText
  std::vector<std::uint8_t> blob;  // Blob
  std::uint32_t number = 0;        // UInt32

  static PropVariant wide_text(std::u16string t) {
    PropVariant v;
    v.type = VarType::WideText;
    v.text = std::move(t);
    return v;
  }
  static PropVariant bytes(std::vector<std::uint8_t> b) {
    PropVariant v;
    v.type = VarType::Blob;
    v.blob = std::move(b);
    return v;
  }
  friend bool operator==(const PropVariant&, const PropVariant&) = default;
};

// The value as text into `out` (zero-terminated). Too long for `out` gives the truncated text and
// kInsufficientBuffer; a blob gives kTypeMismatch; an empty value gives "".
HResult prop_variant_to_string(const PropVariant& value, std::span<char16_t> out);
// The value as a newly made text; a blob gives kTypeMismatch.
Result<std::u16string> prop_variant_to_string_alloc(const PropVariant& value);

// The parameters of a process-loopback activation, as the 12-byte record the platform takes.
inline constexpr std::uint32_t kActivationTypeProcessLoopback = 1;
inline constexpr std::uint32_t kLoopbackModeIncludeTargetProcessTree = 0;
struct ProcessLoopbackParams {
  std::uint32_t activation_type = kActivationTypeProcessLoopback;
  std::uint32_t target_process_id = 0;
  std::uint32_t loopback_mode = kLoopbackModeIncludeTargetProcessTree;
};
std::vector<std::uint8_t> process_loopback_bytes(const ProcessLoopbackParams& params);
std::optional<ProcessLoopbackParams> process_loopback_from_bytes(std::span<const std::uint8_t> b);

// The virtual device that per-process loopback capture is activated on.
inline constexpr std::u16string_view kProcessLoopbackDevicePath = u"VAD\\Process_Loopback";

}  // namespace quorel::platform::coreaudio
