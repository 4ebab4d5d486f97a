/*
 * Publishes recordings into a scratch folder and checks them from three sides: the raw bytes, the
 * samples that Python's wave module reads back, and the names left in the folder. FailingFiles
 * stands in for the file layer where a test needs to count calls, make one fail, or act in the
 * middle of a publish. After failures, the tests look for the right error as well as a folder
 * without a temporary file and an old target left whole. The name rule, the size limits, the
 * proposed names and the error codes are checked against fixed values.
 */
#include "quorel/recording/recording_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>

#include "quorel/base/log.hpp"
#include "quorel/store/failing_files.hpp"
#include "store_test_support.hpp"

namespace quorel::recording {
namespace {

namespace fs = std::filesystem;
using store::FailingFiles;
using store::FileOp;
using store::testing::names_in;
using store::testing::read_bytes;
using store::testing::write_bytes;
using Samples = std::vector<std::int16_t>;

// Reads a little-endian number from its highest byte down. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended into the result. Four bytes must exist from `at` on.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// 7919 is odd, so the first 65,536 samples all differ and a lost, doubled or swapped piece shows
// up in a comparison. The values start at -32768, -24849.
Samples ramp(std::size_t n) {
  Samples s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i * 7919 % 65536 - 32768);
  return s;
}

// What Python's own WAV reader makes of a file: its format and its samples.
struct PythonWav {
  int channels = 0;
  // In bytes, so 2 for 16-bit samples.
  int sample_width = 0;
  int rate = 0;
  Samples samples;
};

// Prints the four format numbers on one line and the samples as decimals on the next, the order in
// which read_with_python parses them. The array holds samples in the host's byte order, hence the
// swap on big-endian machines.
constexpr const char* kPythonReader = R"(import array, sys, wave
with wave.open(sys.argv[1], "rb") as w:
    frames = w.readframes(w.getnframes())
    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
a = array.array("h")
a.frombytes(frames)
if sys.byteorder == "big":
    a.byteswap()
print(" ".join(map(str, a)))
)";

// Gives nothing when the pipe cannot be opened, when the script fails, or when the number of
// samples differs from the frame count Python reports. Callers assert the result before using it.
std::optional<PythonWav> read_with_python(const fs::path& wav) {
  const fs::path script = wav.parent_path() / "read_wav.py";
  write_bytes(script, kPythonReader);
  const std::string command = fmt::format("python3 '{}' '{}'", script.string(), wav.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  // The output is drained before pclose waits; otherwise a long sample list could fill the pipe
  // and leave both sides waiting.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // Removed before the result is judged, so a later listing of the folder shows only what
  // publishing left there.
  fs::remove(script);
  // Also the way out when python3 is not installed, since the shell then exits with a nonzero
  // status.
  if (status != 0) return std::nullopt;
  std::istringstream in(out);
  PythonWav result;
  std::size_t frames = 0;
  in >> result.channels >> result.sample_width >> result.rate >> frames;
  // Read as int so that the text is parsed as numbers; each value printed from a 16-bit array fits
  // the cast.
  for (int v; in >> v;) result.samples.push_back(static_cast<std::int16_t>(v));
  if (result.samples.size() != frames) return std::nullopt;
  return result;
}

class Recording : public store::testing::ScratchFolder {};

// ---- the file ---------------------------------------------------------------------------------

TEST_F(Recording, AnEmptyRecordingIsTheHeaderAlone) {
  const fs::path target = dir_ / "empty.wav";
  ASSERT_TRUE(publish_recording(target, std::vector<Samples>{}, kRecordingSampleRate, false));
  const std::string bytes = read_bytes(target);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // With no data, the RIFF size is the 36 header bytes after its first 8.
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  const auto python = read_with_python(target);
  ASSERT_TRUE(python);
  EXPECT_TRUE(python->samples.empty());
  // The listing also proves that the temporary name is gone after success.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"empty.wav"});
}

TEST_F(Recording, OneSecondAt24kHz) {
  const fs::path target = dir_ / "one.wav";
  const Samples second = ramp(24'000);
  ASSERT_TRUE(publish_recording(target, std::vector<Samples>{second}, kRecordingSampleRate, false));
  const std::string bytes = read_bytes(target);
  ASSERT_EQ(bytes.size(), 48'044u);
  // The explicit lengths keep the zero bytes, at which a plain literal would end. The RIFF size is
  // 48,000 + 36 = 48,036, or 0xBBA4, stored as A4 BB 00 00; the rate 24,000 is 0x5DC0, stored as
  // C0 5D 00 00.
  const std::string expected_header = std::string("RIFF") + std::string("\xa4\xbb\x00\x00", 4) +
                                      "WAVEfmt " + std::string("\x10\0\0\0\1\0\1\0", 8) +
                                      std::string("\xc0\x5d\0\0\x80\xbb\0\0\2\0\x10\0", 12) +
                                      "data" + std::string("\x80\xbb\x00\x00", 4);
  EXPECT_EQ(bytes.substr(0, 44), expected_header);
  EXPECT_EQ(u32_at(bytes, 28), 48'000u);

  const auto python = read_with_python(target);
  ASSERT_TRUE(python);
  EXPECT_EQ(python->channels, 1);
  EXPECT_EQ(python->sample_width, 2);
  EXPECT_EQ(python->rate, 24'000);
  EXPECT_EQ(python->samples, second);
}

TEST_F(Recording, SamplesGoOutInPiecesThroughOneBuffer) {
  const fs::path target = dir_ / "long.wav";
  // Longer than two full pieces of 32,768, so the third is a partial one. The extreme values at
  // both ends check that the sign survives the unsigned cast in write_wav.
  Samples big = ramp(70'000);
  big[0] = std::numeric_limits<std::int16_t>::min();
  big[69'999] = std::numeric_limits<std::int16_t>::max();
  // The empty block in the middle must cause no write, and the short one after it must start a
  // write of its own.
  const std::vector<Samples> blocks = {big, {}, {-1, 0, 1}};
  FailingFiles files;
  ASSERT_TRUE(publish_recording(target, blocks, kRecordingSampleRate, false, files));
  // The header in one write, then 32,768, 32,768 and 4,464 samples, then the next block's 3.
  EXPECT_EQ(files.write_sizes(), (std::vector<std::size_t>{44, 65'536, 65'536, 8'928, 6}));

  const auto python = read_with_python(target);
  ASSERT_TRUE(python);
  Samples all = big;
  all.insert(all.end(), {-1, 0, 1});
  EXPECT_EQ(python->samples, all);
  // Counts all blocks together: 70,000 + 0 + 3 samples, so 140,006 bytes.
  EXPECT_EQ(u32_at(read_bytes(target), 40), 70'003u * 2);
}

TEST_F(Recording, TheTemporaryFileIsHiddenBesideTheTarget) {
  FailingFiles files;
  ASSERT_TRUE(publish_recording(dir_ / "a.wav", std::vector<Samples>{{1}}, 24'000, false, files));
  // The first call left a.wav in place, so this one needs `replace` to get as far as creating a
  // file.
  ASSERT_TRUE(publish_recording(dir_ / "a.wav", std::vector<Samples>{{2}}, 24'000, true, files));
  const auto created = files.created();
  ASSERT_EQ(created.size(), 2u);
  const std::string prefix = fmt::format(".a.wav.{}.", ::getpid());
  EXPECT_EQ(created[0].parent_path(), dir_);
  const std::string first = created[0].filename().string();
  const std::string second = created[1].filename().string();
  ASSERT_TRUE(first.starts_with(prefix) && first.ends_with(".tmp")) << first;
  ASSERT_TRUE(second.starts_with(prefix)) << second;
  const auto counter = [&](const std::string& name) {
    // Cuts off the prefix and the four characters of ".tmp", leaving the digits.
    return std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4));
  };
  // The counter is shared by the whole process and other tests may have advanced it, so only the
  // difference can be checked.
  EXPECT_EQ(counter(second), counter(first) + 1);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"a.wav"});
}

// ---- the checks before anything touches the disk ---------------------------------------------

TEST(RecordingName, Rule) {
  // Several accepted names sit just beside the rule: "console" merely begins like a device name,
  // "CONIN" lacks its dollar sign, "COM0" is not in the list and ".wav" has an empty stem. The
  // refused ones cover case, blanks before the dot, a second extension and each kind of forbidden
  // character.
  const std::pair<std::string, bool> cases[] = {
      {"speech.wav", true},
      {"console.wav", true},
      {".wav", true},
      {"CONIN.wav", true},
      {"COM0.wav", true},
      {"Quorel 05-03 09h07 (2).wav", true},
      {"\u00e9t\u00e9.wav", true},
      {"aux.wav", false},
      {"Lpt3.wav", false},
      {"CONOUT$.wav", false},
      {"conin$", false},
      {"nul .wav", false},
      {"con.wav", false},
      {"CON .wav", false},
      {"Com\u00b9.txt.wav", false},
      {"lpt\u00b3", false},
      {"a:b.wav", false},
      {"x?.wav", false},
      {"a\tb.wav", false},
      {"a\\b.wav", false},
      {"a*.wav", false},
      {"a|b.wav", false},
      {"<a>.wav", false},
      {"\"a\".wav", false},
      {"a\u0085.wav", false},  // a C1 control character
      {"a\x7f.wav", false},
      {". .", false},
      {"...", false},
      {"  ", false},
      {std::string("a\xff.wav"), false},  // not valid Unicode
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(is_valid_recording_name(fs::path("/tmp/folder") / name), valid) << name;
  }
  // A trailing slash leaves an empty file name.
  EXPECT_FALSE(is_valid_recording_name(fs::path("/tmp/folder/")));
  // The length of 14 keeps the NUL inside the path. The file name itself, "x.wav", would pass, so
  // this shows that the folders are searched too.
  EXPECT_FALSE(is_valid_recording_name(fs::path(std::string("/tmp/a\0b/x.wav", 14))));
}

TEST_F(Recording, RefusalsComeBeforeAnyFile) {
  FailingFiles files;
  EXPECT_EQ(
      publish_recording(dir_ / "aux.wav", std::vector<Samples>{{1}}, 24'000, false, files).error(),
      PublishError::InvalidName);
  EXPECT_EQ(publish_recording(dir_ / "a.wav", std::vector<Samples>{{1}}, 0, false, files).error(),
            PublishError::InvalidSampleRate);
  // 2,147,483,629 samples fit the header's sizes; one more does not. The views share one buffer.
  const Samples chunk(65'536, 0);
  const std::span<const std::int16_t> view(chunk);
  std::vector<std::span<const std::int16_t>> too_long(32'767, view);
  // 32,767 * 65,536 + 65,518 = 2,147,483,630 samples, one above the limit.
  too_long.push_back(view.first(65'518));
  EXPECT_EQ(publish_recording(dir_ / "a.wav", too_long, 24'000, false, files).error(),
            PublishError::TooLong);
  // Each refusal has to come before the temporary file is created, not merely clean up after it.
  EXPECT_EQ(files.calls(FileOp::CreateNew), 0u);
  EXPECT_TRUE(names_in(dir_).empty());
  EXPECT_EQ(kMaxWavDataBytes / 2, 32'767u * 65'536 + 65'517);
  // The largest RIFF size is 36 + 4,294,967,258 = 4,294,967,294, one below the 32-bit maximum.
  EXPECT_LE(36 + 2 * (kMaxWavDataBytes / 2), std::uint64_t{UINT32_MAX});
}

TEST_F(Recording, AnExistingTargetIsReplacedOnlyWhenAllowed) {
  const fs::path target = dir_ / "taken.wav";
  write_bytes(target, "mine");
  EXPECT_EQ(publish_recording(target, std::vector<Samples>{{1, 2}}, 24'000, false).error(),
            PublishError::Exists);
  EXPECT_EQ(read_bytes(target), "mine");
  // A folder under the target's name counts as an existing entry just like a file.
  fs::create_directory(dir_ / "folder.wav");
  EXPECT_EQ(publish_recording(dir_ / "folder.wav", std::vector<Samples>{}, 24'000, false).error(),
            PublishError::Exists);

  ASSERT_TRUE(publish_recording(target, std::vector<Samples>{{1, 2}}, 24'000, true));
  // 44 header bytes and two samples of two bytes.
  EXPECT_EQ(read_bytes(target).size(), 48u);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"folder.wav", "taken.wav"}));
}

TEST_F(Recording, ATargetThatAppearsWhileWritingIsNeverOverwritten) {
  const fs::path target = dir_ / "race.wav";
  FailingFiles files;
  // The flush comes after the early existence check and all the writes but before the move, so
  // only the move that refuses to replace can notice the new file.
  files.set_hook([&](FileOp op, const store::Path*) {
    if (op == FileOp::Flush) write_bytes(target, "someone else's");
  });
  EXPECT_EQ(
      publish_recording(target, std::vector<Samples>{{1, 2, 3}}, 24'000, false, files).error(),
      PublishError::Exists);
  EXPECT_EQ(read_bytes(target), "someone else's");
  // The losing recording's temporary file has been removed too.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"race.wav"});
}

TEST_F(Recording, AMissingFolderIsNotFound) {
  // With the folder missing, the early lookup does not stop the publish whether it fails or finds
  // no entry; the error comes from creating the temporary file.
  EXPECT_EQ(
      publish_recording(dir_ / "gone" / "a.wav", std::vector<Samples>{{1}}, 24'000, false).error(),
      PublishError::NotFound);
  EXPECT_TRUE(names_in(dir_).empty());
}

// ---- faults while writing
// -------------------------------------------------------------------------

TEST_F(Recording, FaultsLeaveNoTemporaryFile) {
  using std::errc;
  // `nth` counts the calls of that one operation from 1, so a fault can be placed at a later write
  // or lookup.
  struct Case {
    FileOp op;
    std::optional<errc> error;  // none: the write accepts nothing
    PublishError expected;
    std::size_t nth = 1;
  };
  // Write 1 is the header and writes 2 to 4 are the pieces of 70,000 samples. Lookup 1 is the
  // early check, whose failure would be ignored, so the fault goes to lookup 2. An io_error has no
  // PublishError of its own and ends as Other.
  const Case cases[] = {
      {FileOp::CreateNew, errc::permission_denied, PublishError::IoDenied},
      {FileOp::Write, errc::no_space_on_device, PublishError::DiskFull},     // the header
      {FileOp::Write, errc::no_space_on_device, PublishError::DiskFull, 3},  // a later piece
      {FileOp::Write, std::nullopt, PublishError::Other, 2},
      {FileOp::Write, errc::io_error, PublishError::Other},
      {FileOp::Flush, errc::io_error, PublishError::Other},
      {FileOp::Close, errc::io_error, PublishError::Other},
      {FileOp::EntryKind, errc::permission_denied, PublishError::IoDenied, 2},  // inside the move
      {FileOp::RenameNoReplace, errc::permission_denied, PublishError::IoDenied},
      {FileOp::RenameNoReplace, errc::file_exists, PublishError::Exists},
      {FileOp::RenameNoReplace, errc::no_space_on_device, PublishError::DiskFull},
  };
  const std::vector<Samples> blocks = {ramp(70'000)};
  for (const Case& c : cases) {
    // A new object for each case, so the calls are counted from the start again.
    FailingFiles files;
    if (c.error) {
      files.fail(c.op, std::make_error_code(*c.error), c.nth);
    } else {
      files.accept_nothing(c.op, c.nth);
    }
    const auto outcome = publish_recording(dir_ / "a.wav", blocks, 24'000, false, files);
    // Must stop the test here, because error() may not be called on a success.
    ASSERT_FALSE(outcome) << static_cast<int>(c.op);
    EXPECT_EQ(outcome.error(), c.expected) << static_cast<int>(c.op);
    // Covers faults before the file exists, while it is open and after it was closed: none may
    // leave a name behind.
    EXPECT_TRUE(names_in(dir_).empty()) << static_cast<int>(c.op);
  }
  // With replacing, a failed move leaves the old target whole.
  write_bytes(dir_ / "a.wav", "old");
  FailingFiles files;
  // Replacing takes the other rename call, so the fault has to be set on that one.
  files.fail(FileOp::RenameReplace, std::make_error_code(errc::permission_denied));
  EXPECT_EQ(publish_recording(dir_ / "a.wav", blocks, 24'000, true, files).error(),
            PublishError::IoDenied);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"a.wav"});
  EXPECT_EQ(read_bytes(dir_ / "a.wav"), "old");
}

// Keeps each log record as a line "level target: message", so a test can check both how many were
// written and their text.
class WarningLines : public base::log::Logger {
 public:
  // Lets every level and target through, so an unexpected line would be counted as well.
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void log(const base::log::Record& r) override {
    lines.push_back(fmt::format("{} {}: {}", base::log::level_name(r.level), r.target, r.message));
  }
  void flush() override {}
  std::vector<std::string> lines;
};

TEST_F(Recording, ATemporaryFileThatCannotBeRemovedIsLogged) {
  auto logger = std::make_shared<WarningLines>();
  ASSERT_TRUE(base::log::set_logger(logger));  // this test's process has no other logger
  base::log::set_max_level(base::log::LevelFilter::Trace);
  FailingFiles files;
  // Two faults together: the flush makes the publish fail, and the removal makes its cleanup fail.
  // The outcome must come from the first, although the second would have given IoDenied.
  files.fail(FileOp::Flush, std::make_error_code(std::errc::io_error));
  files.fail(FileOp::RemoveFile, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(
      publish_recording(dir_ / "a.wav", std::vector<Samples>{{1}}, 24'000, false, files).error(),
      PublishError::Other);  // the first failure's
  ASSERT_EQ(logger->lines.size(), 1u);
  // Skips the first word, the level's name, so the check covers only the target and the message.
  EXPECT_EQ(logger->lines[0].substr(logger->lines[0].find(' ') + 1),
            "quorel_recording::publish: temporary recording file not removed: PermissionDenied");

  // A temporary file that is already gone is not worth a line.
  files.fail(FileOp::Flush, std::make_error_code(std::errc::io_error));
  files.fail(FileOp::RemoveFile, std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(publish_recording(dir_ / "b.wav", std::vector<Samples>{{1}}, 24'000, false, files));
  // Still the one line from the first publish.
  EXPECT_EQ(logger->lines.size(), 1u);
}

// ---- the proposed name
// ------------------------------------------------------------------------------

TEST_F(Recording, TheProposedNameCountsUpWhileTaken) {
  EXPECT_EQ(suggest_recording_name(dir_, 5, 3, 9, 7), "Quorel 05-03 09h07.wav");
  write_bytes(dir_ / "Quorel 05-03 09h07.wav", "");
  // A folder blocks a proposed name as much as a file does, so the count moves on to 3.
  fs::create_directory(dir_ / "Quorel 05-03 09h07 (2).wav");
  EXPECT_EQ(suggest_recording_name(dir_, 5, 3, 9, 7), "Quorel 05-03 09h07 (3).wav");
  EXPECT_EQ(suggest_recording_name(dir_, 31, 12, 23, 59), "Quorel 31-12 23h59.wav");
  // The numbers are not checked for range. Two digits are a minimum width: 0 is padded to "00",
  // while 255 and 100 keep all three.
  EXPECT_EQ(suggest_recording_name(dir_, 255, 0, 100, 0), "Quorel 255-00 100h00.wav");

  FailingFiles failing;
  // Every lookup fails, so the first name is proposed although a file with that name exists; the
  // search must end rather than count on forever.
  failing.fail_always(FileOp::EntryKind, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(suggest_recording_name(dir_, 5, 3, 9, 7, failing), "Quorel 05-03 09h07.wav");
}

TEST_F(Recording, PublishErrorCodes) {
  // Ties each enumerator to its text, which would catch a table whose order no longer follows the
  // enum.
  const std::pair<PublishError, std::string_view> cases[] = {
      {PublishError::Exists, "exists"},
      {PublishError::IoDenied, "io_denied"},
      {PublishError::NotFound, "not_found"},
      {PublishError::DiskFull, "disk_full"},
      {PublishError::InvalidSampleRate, "invalid_sample_rate"},
      {PublishError::TooLong, "too_long"},
      {PublishError::InvalidName, "invalid_name"},
      {PublishError::Other, "other"},
  };
  for (const auto& [e, code] : cases) EXPECT_EQ(publish_error_code(e), code);
  // The empty braces make an outcome that holds success.
  EXPECT_EQ(publish_outcome_byte({}), 255);
  // The byte is the enumerator's own value, so renumbering PublishError would change what
  // receivers of the byte see.
  EXPECT_EQ(publish_outcome_byte(std::unexpected(PublishError::TooLong)), 5);
}

}  // namespace
}  // namespace quorel::recording
