#pragma once
// The one rule by which every failure of the platform's audio calls becomes an ErrorCode.

#include <cstdint>

#include "quorel/core/error_code.hpp"
#include "quorel/platform/coreaudio/hresult.hpp"

namespace quorel::audio {

using core::ErrorCode;
using platform::coreaudio::HResult;

// "Element not found" gives device_not_found, an invalidated endpoint device_lost, any other
// failure (the endpoint in use included) device_unavailable.
ErrorCode error_code_from_hresult(HResult hr);

// A failure of the audio layer's own calls on the platform.
struct AudioError {
  enum class Kind : std::uint8_t {
    NotFound,      // no endpoint of the given name
    Platform,      // a platform call failed with `hr`
    EventTimeout,  // a wait for the audio event timed out
    Internal,      // an unexpected state, flow, format or text
  };
  Kind kind = Kind::Internal;
  HResult hr = 0;

  static AudioError not_found() { return {Kind::NotFound, 0}; }
  static AudioError platform(HResult hr) { return {Kind::Platform, hr}; }
  static AudioError internal() { return {Kind::Internal, 0}; }
  bool is_platform(HResult h) const { return kind == Kind::Platform && hr == h; }
};

ErrorCode error_code_from_audio_error(const AudioError& error);

}  // namespace quorel::audio
