#include "quorel/audio/audio_error.hpp"

#include <gtest/gtest.h>

namespace quorel::audio {
namespace {

namespace ca = platform::coreaudio;

TEST(AudioErrorTest, PlatformStatusesMapByTheOneRule) {
  const struct {
    HResult hr;
    ErrorCode code;
  } cases[] = {
      {ca::kNotFound, ErrorCode::DeviceNotFound},
      {ca::hresult(0x88890004), ErrorCode::DeviceLost},
      {ca::hresult(0x8889000A), ErrorCode::DeviceUnavailable},  // in use
      {ca::kFail, ErrorCode::DeviceUnavailable},
      {ca::kPointer, ErrorCode::DeviceUnavailable},  // a call that handed back nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_code_from_hresult(c.hr), c.code) << ca::hresult_text(c.hr);
    EXPECT_EQ(error_code_from_audio_error(AudioError::platform(c.hr)), c.code);
  }
  EXPECT_EQ(error_code_from_audio_error(AudioError::not_found()), ErrorCode::DeviceNotFound);
  EXPECT_EQ(error_code_from_audio_error({AudioError::Kind::EventTimeout, 0}),
            ErrorCode::DeviceUnavailable);
  EXPECT_EQ(error_code_from_audio_error(AudioError::internal()), ErrorCode::Internal);
}

}  // namespace
}  // namespace quorel::audio
