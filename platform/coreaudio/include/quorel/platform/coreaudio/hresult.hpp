#pragma once
// Status values of the Core Audio stand-in. They keep the platform's numbers, so the audio layer's
// mapping to error codes reads the same against the stand-in and a real binding.

#include <cstdint>
#include <expected>
#include <string>

namespace quorel::platform::coreaudio {

// A 32-bit status: negative means failure.
using HResult = std::int32_t;

// A value, or the failing status of the call that should have produced it. A call can succeed and
// still hand back no object (a null pointer): callers check for that separately.
template <class T>
using Result = std::expected<T, HResult>;

constexpr HResult hresult(std::uint32_t bits) { return static_cast<HResult>(bits); }
constexpr bool failed(HResult hr) { return hr < 0; }
constexpr bool succeeded(HResult hr) { return hr >= 0; }

// A system error number as a status: 0 stays success, other numbers get the Win32 facility.
constexpr HResult hresult_from_win32(std::uint32_t error) {
  if (static_cast<HResult>(error) <= 0) return static_cast<HResult>(error);
  return hresult((error & 0xFFFFu) | 0x80070000u);
}

// "0x80070490": lower-case hexadecimal of the 32 bits, as log lines write a status.
std::string hresult_text(HResult hr);

inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;  // success, but nothing was done

inline constexpr HResult kFail = hresult(0x80004005);
inline constexpr HResult kNoInterface = hresult(0x80004002);
inline constexpr HResult kPointer = hresult(0x80004003);
inline constexpr HResult kOutOfMemory = hresult(0x8007000E);
inline constexpr HResult kInvalidArg = hresult(0x80070057);
inline constexpr HResult kChangedMode = hresult(0x80010106);  // apartment already set otherwise
inline constexpr HResult kTypeMismatch = hresult(0x80028CA0);
inline constexpr HResult kIllegalMethodCall = hresult(0x8000000E);  // asked too early

inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
// "Element not found": the endpoint id is unknown, or there is no default endpoint.
inline constexpr HResult kNotFound = hresult_from_win32(kErrorNotFound);  // 0x80070490
// A text did not fit the caller's buffer.
inline constexpr HResult kInsufficientBuffer = hresult_from_win32(kErrorInsufficientBuffer);

// Audio client statuses.
inline constexpr HResult kNotInitialized = hresult(0x88890001);
inline constexpr HResult kAlreadyInitialized = hresult(0x88890002);
inline constexpr HResult kWrongEndpointType = hresult(0x88890003);
inline constexpr HResult kDeviceInvalidated = hresult(0x88890004);
inline constexpr HResult kNotStopped = hresult(0x88890005);
inline constexpr HResult kBufferTooLarge = hresult(0x88890006);
inline constexpr HResult kOutOfOrder = hresult(0x88890007);
inline constexpr HResult kUnsupportedFormat = hresult(0x88890008);
inline constexpr HResult kInvalidSize = hresult(0x88890009);
inline constexpr HResult kDeviceInUse = hresult(0x8889000A);
inline constexpr HResult kEventHandleNotSet = hresult(0x88890014);

}  // namespace quorel::platform::coreaudio
