#include <gtest/gtest.h>

#include "quorel/core/services/audio.hpp"
#include "quorel/core/services/store.hpp"

namespace quorel::core {
namespace {

TEST(AudioContract, StatusCodesFromStreamState) {
  struct Case {
    std::uint8_t state;
    std::uint8_t code;
  };
  // From 3 up the code is the state minus 3, held at 29: 14 gives 11, 32 gives 29, and 33 and 255
  // stay at 29.
  const Case cases[] = {
      {0, kStreamStarting},
      {1, kStreamRunning},
      {2, kStreamRecovering},
      {3, 0},
      {3 + 11, 11},
      {32, 29},
      {33, 29},
      {255, 29},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_code_from_stream_state(c.state), c.code) << int(c.state);
  }
  EXPECT_TRUE(stream_failed(to_byte(ErrorCode::DeviceLost)));
  EXPECT_FALSE(stream_failed(kStreamRecovering));
}

TEST(AudioContract, StandInsTouchNothing) {
  NoAppAudio apps;
  EXPECT_FALSE(apps.app_capture_supported());
  EXPECT_EQ(apps.list_apps().error(), ErrorCode::AppCaptureUnsupported);
  EXPECT_EQ(apps.open_app_capture("x").error(), ErrorCode::AppCaptureUnsupported);

  // Unlike the capture calls, these succeed with an empty result, so a caller needs no error path
  // for them.
  NoAppVolume volume;
  EXPECT_EQ(volume.read_levels("x").value(), std::nullopt);
  EXPECT_EQ(volume.apply_levels("x", {}).value(), 0);
  EXPECT_EQ(volume.apply_levels_detached("x", true, {}), detached_outcome::kNoSession);
  EXPECT_EQ(volume.restore_levels("x", {}).value(), RestoreOutcome::NoSession);
}

}  // namespace
}  // namespace quorel::core
