// Every crash while a recording is published leaves the target absent (or the recording it
// replaces) or the whole new file; a hidden temporary file may stay behind.

#include <gtest/gtest.h>

#include <regex>

#include "crash_support.hpp"
#include "quorel/recording/recording_file.hpp"

namespace quorel::recording {
namespace {

using store::CrashFiles;
using store::testing::expect_old_or_new;

const Path kFolder = "/home/a/Music";

std::string wav_of(const std::vector<std::int16_t>& samples) {
  CrashFiles files;
  files.put_folder(kFolder);
  EXPECT_TRUE(publish_recording(kFolder / "x.wav", {samples}, kRecordingSampleRate, false, files));
  return files.contents(kFolder / "x.wav").value_or("");
}

bool hidden_temporary(const std::string& path) {
  static const std::regex kName(R"(/home/a/Music/\.take\.wav\.[0-9]+\.[0-9]+\.tmp)");
  return std::regex_match(path, kName);
}

TEST(CrashRecording, PublishedWholeOrNotAtAll) {
  const std::vector<std::int16_t> samples(5000, 1234);
  const std::vector<std::int16_t> earlier(300, -7);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing an earlier recording" : "a new name");
    CrashFiles files;
    files.put_file(kFolder / "other.wav", wav_of(earlier));
    if (replace) files.put_file(kFolder / "take.wav", wav_of(earlier));
    expect_old_or_new(
        files, kFolder / "take.wav", replace ? std::optional(wav_of(earlier)) : std::nullopt,
        wav_of(samples),
        [&](store::Files& f) {
          ASSERT_TRUE(publish_recording(kFolder / "take.wav", {samples}, kRecordingSampleRate,
                                        replace, f));
        },
        [](CrashFiles&, bool) {}, hidden_temporary);
  }
}

}  // namespace
}  // namespace quorel::recording
