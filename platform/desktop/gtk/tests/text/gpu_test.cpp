// Whether the pages may be composited through GL: only where a GPU would draw it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "quorel/platform/desktop/gtk_desktop.hpp"

namespace quorel::platform::desktop {
namespace {

namespace fs = std::filesystem;

// A temporary directory, named after the process id so that parallel runs do not collide, takes
// the place of the device directory that gl_runs_on_gpu() inspects.
class GlOnGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    dri_ = fs::temp_directory_path() / ("quorel-dri-" + std::to_string(getpid()));
    fs::create_directories(dri_);
  }
  void TearDown() override { fs::remove_all(dri_); }
  void node(const char* name, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    // The file is written before its mode is set, because a mode without write permission would
    // stop it from being opened for writing.
    std::ofstream(dri_ / name).put('x');
    fs::permissions(dri_ / name, perms);
  }
  fs::path dri_;
};

// Goes from a missing directory to an empty one, then a card node, then a render node; only the
// last step turns the answer to true.
TEST_F(GlOnGpu, NeedsARenderNodeWeMayOpen) {
  EXPECT_FALSE(gl_runs_on_gpu(nullptr, (dri_ / "absent").string()));
  EXPECT_FALSE(gl_runs_on_gpu(nullptr, dri_.string()));
  // A display card's primary node alone draws nothing off screen for WebKit.
  node("card0");
  EXPECT_FALSE(gl_runs_on_gpu(nullptr, dri_.string()));
  node("renderD128");
  EXPECT_TRUE(gl_runs_on_gpu(nullptr, dri_.string()));
}

TEST_F(GlOnGpu, ARenderNodeClosedToUsLeavesGlToTheCpu) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens every node whatever its mode";
  node("renderD128", fs::perms::none);
  EXPECT_FALSE(gl_runs_on_gpu(nullptr, dri_.string()));
}

TEST_F(GlOnGpu, MesaToldToDrawInSoftwareWinsOverTheNode) {
  // The node is usable in every case, so a false answer can only come from the value passed in.
  node("renderD128");
  struct Case {
    const char* value;
    bool gpu;
  } cases[] = {{"1", false}, {"true", false}, {"TRUE", false}, {"yes", false}, {"y", false},
               {"0", true},  {"false", true}, {"", true},      {"no", true}};
  for (const Case& c : cases) EXPECT_EQ(gl_runs_on_gpu(c.value, dri_.string()), c.gpu) << c.value;
}

}  // namespace
}  // namespace quorel::platform::desktop
