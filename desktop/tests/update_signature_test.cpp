// Update signatures: ours and Debian's minisign agree on the format, and every way a signature
// can be wrong is refused.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "minisign_test_key.hpp"
#include "quorel/desktop/updater/minisign.hpp"

namespace quorel::desktop::updater {
namespace {

namespace fs = std::filesystem;

// A view without a copy: the characters behind s have to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kInstaller = "an installer's bytes\x7f\x00\x01";
// Only the version field is compared with the announced version; the other fields are covered by
// the signature but not looked at.
constexpr std::string_view kTrusted = "timestamp:1767225600\tfile:quorel-0.3.0\tversion:0.3.0";

// Base64 turns three bytes into four characters, so the 152 characters are 38 groups, for a file
// of at most 114 bytes.
TEST(UpdateSignature, SettingOfThePublicKeyIsBase64OfTheTwoLineFile) {
  const TestKey key;
  const auto setting = b64(key.public_file());
  EXPECT_EQ(setting.size(), 152u);
  const auto parsed = parse_public_key_setting(setting);
  ASSERT_TRUE(parsed);
  // std::equal walks the length of the test key, so the parsed array must be at least as long.
  EXPECT_TRUE(std::equal(key.id.begin(), key.id.end(), parsed->id.begin()));
  EXPECT_TRUE(std::equal(key.pk.begin(), key.pk.end(), parsed->key.begin()));
}

TEST(UpdateSignature, BothAlgorithmsPassWithTheAnnouncedVersion) {
  const TestKey key;
  const auto pk = parse_public_key_file(key.public_file());
  ASSERT_TRUE(pk);
  // The two letters are the signature's algorithm mark: "ED" signs a hash of the file, the older
  // "Ed" the file itself. Both are accepted.
  for (std::string_view algorithm : {"ED", "Ed"}) {
    SCOPED_TRACE(algorithm);
    const auto sig = b64(key.signature_file(kInstaller, kTrusted, algorithm));
    EXPECT_TRUE(verify_installer(*pk, sig, "0.3.0", bytes_of(kInstaller)));
  }
}

// Takes one good signature and departs from it in one respect per case, so that a single reason
// fits. The test relies on the two keys being different.
TEST(UpdateSignature, EveryWrongSignatureIsRefusedWithItsReason) {
  const TestKey key;
  const TestKey other;
  const auto pk = *parse_public_key_file(key.public_file());
  const auto good = key.signature_file(kInstaller, kTrusted);

  // Rebuilds the good signature file with one line replaced. Counted from 0, the lines are the
  // untrusted comment, the signature, the trusted comment and the global signature. The index is
  // not checked, so it must name an existing line.
  auto with_line = [&](std::size_t index, std::string replacement) {
    std::vector<std::string> lines;
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines[index] = std::move(replacement);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // Same signature bytes, another trusted comment: the global signature no longer holds.
  const auto swapped_comment = with_line(2, "trusted comment: version:0.3.0");
  std::string altered(kInstaller);
  // Flips one bit, which changes the content but not the length.
  altered[0] ^= 1;

  struct Case {
    const char* name;
    // Owned, because the settings are built from temporaries. The version and the file are views,
    // so altered has to live as long as the cases.
    std::string signature_setting;
    std::string_view version;
    std::string_view file;
    SignatureError expected;
  };
  // Some of these signatures are genuine and still refused: one names no version, one names 0.3.0
  // while 0.3.1 is announced, and one names 0.3.0x, which shows that the whole field is compared
  // and not its beginning.
  const std::vector<Case> cases = {
      {"another key", b64(other.signature_file(kInstaller, kTrusted)), "0.3.0", kInstaller,
       SignatureError::OtherKey},
      {"a changed byte", b64(good), "0.3.0", altered, SignatureError::VerificationFailed},
      {"a changed trusted comment", b64(swapped_comment), "0.3.0", kInstaller,
       SignatureError::VerificationFailed},
      {"not base64", "%%%" + b64(good), "0.3.0", kInstaller, SignatureError::BadEncoding},
      {"base64 of three lines", b64(with_line(3, "")), "0.3.0", kInstaller,
       SignatureError::BadEncoding},
      {"another algorithm", b64(key.signature_file(kInstaller, kTrusted, "EE")), "0.3.0",
       kInstaller, SignatureError::UnknownAlgorithm},
      {"no signed version", b64(key.signature_file(kInstaller, "timestamp:1\tfile:x")), "0.3.0",
       kInstaller, SignatureError::NoSignedVersion},
      {"another signed version", b64(good), "0.3.1", kInstaller, SignatureError::OtherVersion},
      {"a version that only starts alike", b64(key.signature_file(kInstaller, "version:0.3.0x")),
       "0.3.0", kInstaller, SignatureError::OtherVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = verify_installer(pk, c.signature_setting, c.version, bytes_of(c.file));
    // Fatal on purpose: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected) << signature_error_name(r.error());
  }
}

TEST(UpdateSignature, SignedVersionIsTheTabSeparatedField) {
  EXPECT_EQ(signed_version("version:1.2.3"), "1.2.3");
  EXPECT_EQ(signed_version("timestamp:5\tversion:1.2.3\tfile:a"), "1.2.3");
  // A space does not separate fields, so this text is one field that starts with timestamp and
  // holds no version.
  EXPECT_EQ(signed_version("timestamp:5 version:1.2.3"), std::nullopt);
  EXPECT_EQ(signed_version(""), std::nullopt);
}

// Debian's minisign: its signatures pass our check and ours pass its check.
class MinisignInterop : public ::testing::Test {
 protected:
  // Skips instead of failing where the tool is absent. The skip returns before dir_ is set, and
  // TearDown() still runs afterwards.
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
    }
    // The process id and the test's name keep tests that run side by side apart. Process ids come
    // round again, so a leftover directory is removed first.
    dir_ = fs::temp_directory_path() /
           ("quorel-minisign-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("installer", kInstaller);
  }
  void TearDown() override {
    // dir_ is empty after a skip, when there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void write(const std::string& name, std::string_view text) {
    // Binary, so the bytes that were signed are the bytes on disk. The temporary stream closes at
    // the end of the statement, before minisign reads the file.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Runs in dir_, so the callers use bare file names. The arguments go through the shell as they
  // are, so a caller has to quote what contains blanks. Empty standard input keeps the tool from
  // waiting for an answer.
  int run(const std::string& args) {
    const auto cmd =
        "cd '" + dir_.string() + "' && minisign " + args + " >/dev/null 2>&1 </dev/null";
    const int status = std::system(cmd.c_str());
    // -1 stands for a command that did not exit by itself, so it cannot pass for an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(MinisignInterop, ItsSignaturesPassOurCheck) {
  // -W makes a key without a password, since nobody is there to type one.
  ASSERT_EQ(run("-G -W -p key.pub -s key.sec"), 0);
  const auto pk = parse_public_key_file(read("key.pub"));
  ASSERT_TRUE(pk);
  // Without a flag minisign signs the hash of the file, with -l the file itself. Each round writes
  // installer.minisig anew, so it is read inside the loop.
  for (std::string flags : {"", "-l"}) {
    SCOPED_TRACE(flags.empty() ? "prehashed" : "legacy");
    ASSERT_EQ(run("-S " + flags + " -s key.sec -m installer -t 'timestamp:1\tversion:0.3.0'"), 0);
    // minisign turns the tab into itself: the field separator survives.
    const auto sig = read("installer.minisig");
    EXPECT_TRUE(verify_installer(*pk, b64(sig), "0.3.0", bytes_of(kInstaller)));
  }
  const TestKey other;
  // Checks the last signature of the loop against a key that did not make it: the refusal names
  // the key, not a failed verification.
  const auto other_pk = *parse_public_key_file(other.public_file());
  EXPECT_EQ(
      verify_installer(other_pk, b64(read("installer.minisig")), "0.3.0", bytes_of(kInstaller))
          .error(),
      SignatureError::OtherKey);
}

TEST_F(MinisignInterop, OurSignaturesPassItsCheck) {
  const TestKey key;
  write("key.pub", key.public_file());
  for (std::string_view algorithm : {"ED", "Ed"}) {
    SCOPED_TRACE(algorithm);
    // The name matters: minisign looks for the signature beside the file, under the file's name
    // plus .minisig.
    write("installer.minisig", key.signature_file(kInstaller, kTrusted, algorithm));
    EXPECT_EQ(run("-V -p key.pub -m installer"), 0);
  }
  // The counter-check: a signature by a fresh key against the key.pub written above. Without it, a
  // command that succeeds whatever it is given would pass the loop.
  write("installer.minisig", TestKey().signature_file(kInstaller, kTrusted));
  EXPECT_NE(run("-V -p key.pub -m installer"), 0);
}

}  // namespace
}  // namespace quorel::desktop::updater
