#include "quorel/audio/audio_error.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;

ErrorCode error_code_from_hresult(HResult hr) {
  if (hr == ca::kNotFound) return ErrorCode::DeviceNotFound;
  if (hr == ca::kDeviceInvalidated) return ErrorCode::DeviceLost;
  return ErrorCode::DeviceUnavailable;
}

ErrorCode error_code_from_audio_error(const AudioError& error) {
  switch (error.kind) {
    case AudioError::Kind::NotFound:
      return ErrorCode::DeviceNotFound;
    case AudioError::Kind::Platform:
      return error_code_from_hresult(error.hr);
    case AudioError::Kind::EventTimeout:
      return ErrorCode::DeviceUnavailable;
    case AudioError::Kind::Internal:
      break;
  }
  return ErrorCode::Internal;
}

}  // namespace quorel::audio
