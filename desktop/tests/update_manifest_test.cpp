// The update feed's manifest, version precedence and the installer's format.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorel/desktop/updater/manifest.hpp"

namespace quorel::desktop::updater {
namespace {

// Neighbours are compared both ways round, so a comparison that is right in one direction but not
// its mirror also fails. Three rungs carry the traps: "alpha.1" precedes "alpha.beta" because
// numeric identifiers rank below alphanumeric ones, "beta.2" precedes "beta.11" and "0.2.2"
// precedes "0.10.0" because numbers compare by value, where a text comparison would put 11 before
// 2.
TEST(UpdateManifest, VersionPrecedence) {
  // Each version ranks below the next (the semantic-versioning ladder, plus build metadata).
  const std::vector<std::string> ladder = {
      "0.2.0",      "0.2.1-alpha",  "0.2.1-alpha.1", "0.2.1-alpha.beta",
      "0.2.1-beta", "0.2.1-beta.2", "0.2.1-beta.11", "0.2.1-rc.1",
      "0.2.1",      "0.2.2",        "0.10.0",        "1.0.0",
  };
  for (std::size_t i = 0; i + 1 < ladder.size(); ++i) {
    SCOPED_TRACE(ladder[i] + " < " + ladder[i + 1]);
    const auto a = parse_semantic_version(ladder[i]);
    const auto b = parse_semantic_version(ladder[i + 1]);
    // Stops before the dereferences below, which need both texts to have parsed.
    ASSERT_TRUE(a && b);
    EXPECT_LT(compare_precedence(*a, *b), 0);
    EXPECT_GT(compare_precedence(*b, *a), 0);
  }
  // Build metadata takes no part in precedence, so the two versions tie instead of one ranking
  // above the other.
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+build.5"),
                               *parse_semantic_version("1.0.0")),
            0);
  EXPECT_TRUE(is_newer("0.3.0", "0.2.1"));
  EXPECT_FALSE(is_newer("0.2.1", "0.2.1"));
  // A tie is not newer: a rebuild that differs just in its metadata must not be offered as an
  // update.
  EXPECT_FALSE(is_newer("0.2.1+later", "0.2.1"));
  EXPECT_FALSE(is_newer("0.3.0-rc.1", "0.3.0"));
  EXPECT_FALSE(is_newer("0.2.0", "0.2.1"));
}

// Most texts bend one grammar rule each: the number of parts, leading zeros, empty identifiers, a
// foreign character or surrounding space. The last has a 20-digit major number, beyond the 64-bit
// maximum of about 1.8e19, and must be refused rather than wrapped.
TEST(UpdateManifest, VersionTextsThatAreNotSemanticVersions) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3-a_b", " 1.2.3", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semantic_version(text));
  }
  // The counterpart to "1.2.3-01": a leading zero is allowed once the identifier holds a letter,
  // as in "0a", and hyphens may stand inside identifiers.
  EXPECT_TRUE(parse_semantic_version("1.2.3-0a.x-y+sha.5-1"));
}

TEST(UpdateManifest, ReadsTheEntryOfItsTargetOrSaysWhy) {
  const std::string good =
      R"({"schema": 1, "version": "0.3.0", "installers": {)"
      R"("linux-x86_64": {"url": "https://updates.example/q-0.3.0", "signature": "c2ln"},)"
      R"("windows-x86_64": {"url": "https://updates.example/q.exe", "signature": "d2lu"}}})";
  const auto linux = parse_manifest(good, kLinuxTarget);
  ASSERT_TRUE(linux);
  EXPECT_EQ(linux->version, "0.3.0");
  EXPECT_EQ(linux->url, "https://updates.example/q-0.3.0");
  EXPECT_EQ(linux->signature, "c2ln");
  EXPECT_EQ(parse_manifest(good, kWindowsTarget)->signature, "d2lu");

  struct Case {
    const char* name;
    std::string text;
    ManifestError expected;
  };
  // Wraps one Linux entry in an otherwise valid manifest, so a case can fail through its entry
  // alone. The closing "}}" ends the installers object and then the document.
  const auto entry = [](std::string body) {
    return R"({"schema": 1, "version": "0.3.0", "installers": {"linux-x86_64": )" + body + "}}";
  };
  // Several cases have more than one defect and so pin the order of the checks: schema 2 with
  // empty installers is BadSchema, and version "0.3" with empty installers is BadVersion, neither
  // being NoEntry. The oversized text is valid JSON behind leading spaces, so its length is the
  // sole ground for refusal.
  const std::vector<Case> cases = {
      {"over 64 KiB", std::string(kManifestMaxBytes - 1, ' ') + good, ManifestError::TooLarge},
      {"not JSON", "{\"schema\": 1,", ManifestError::NotJson},
      {"an array", "[]", ManifestError::NotJson},
      {"a repeated key", R"({"schema": 1, "schema": 1, "version": "0.3.0"})",
       ManifestError::NotJson},
      {"a repeated key deep inside",
       entry(R"({"url": "https://a/b", "url": "https://c/d", "signature": "s"})"),
       ManifestError::NotJson},
      {"no schema", R"({"version": "0.3.0", "installers": {}})", ManifestError::BadSchema},
      {"schema 2", R"({"schema": 2, "version": "0.3.0", "installers": {}})",
       ManifestError::BadSchema},
      {"schema 1.0", R"({"schema": 1.0, "version": "0.3.0", "installers": {}})",
       ManifestError::BadSchema},
      {"a version that is no semantic version",
       R"({"schema": 1, "version": "0.3", "installers": {}})", ManifestError::BadVersion},
      {"a number as version", R"({"schema": 1, "version": 3, "installers": {}})",
       ManifestError::BadVersion},
      {"no installers", R"({"schema": 1, "version": "0.3.0"})", ManifestError::NoEntry},
      {"another target only",
       R"({"schema": 1, "version": "0.3.0", "installers": {"linux-aarch64": {}}})",
       ManifestError::NoEntry},
      {"no signature", entry(R"({"url": "https://a/b"})"), ManifestError::BadEntry},
      {"an entry that is a text", entry(R"("https://a/b")"), ManifestError::BadEntry},
      {"plain HTTP", entry(R"({"url": "http://a/b", "signature": "s"})"), ManifestError::NotHttps},
      {"HTTPS in capitals only", entry(R"({"url": "HTTPS://a/b", "signature": "s"})"),
       ManifestError::NotHttps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_manifest(c.text, kLinuxTarget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected) << manifest_error_name(r.error());
  }
}

// Builds a 64-byte ELF header with the fields the check needs: byte 4 is the class (1 for 32-bit,
// 2 for 64-bit), byte 5 marks little-endian, and bytes 18 and 19 hold the machine, low byte first.
// Machine 62 is x86-64.
std::vector<std::uint8_t> elf(std::uint8_t klass, std::uint16_t machine) {
  std::vector<std::uint8_t> b(64, 0);
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = klass, b[5] = 1;
  b[18] = machine & 0xff, b[19] = machine >> 8;
  return b;
}

// Builds a PE image: the four bytes at 0x3c give the little-endian offset of the "PE" signature,
// and the machine follows four bytes after it. For 0x8664 the bytes are 0x64, 0x86.
std::vector<std::uint8_t> pe(std::uint16_t machine, std::uint32_t offset = 0x80) {
  std::vector<std::uint8_t> b(0x100, 0);
  b[0] = 'M', b[1] = 'Z';
  b[0x3c] = offset & 0xff, b[0x3d] = (offset >> 8) & 0xff, b[0x3e] = (offset >> 16) & 0xff,
  b[0x3f] = offset >> 24;
  // With offset 0xfffffff0 the sum is 0xfffffff6, far above 0x100, so no header is written and the
  // image keeps a pointer past its end.
  if (offset + 6 <= b.size()) {
    b[offset] = 'P', b[offset + 1] = 'E';
    b[offset + 4] = machine & 0xff, b[offset + 5] = machine >> 8;
  }
  return b;
}

TEST(UpdateManifest, InstallerMustBeAnExecutableOfItsTarget) {
  EXPECT_TRUE(is_executable_for(elf(2, 62), kLinuxTarget));
  EXPECT_FALSE(is_executable_for(elf(1, 62), kLinuxTarget));   // 32-bit
  EXPECT_FALSE(is_executable_for(elf(2, 183), kLinuxTarget));  // aarch64
  EXPECT_FALSE(is_executable_for(elf(2, 62), kWindowsTarget));
  EXPECT_TRUE(is_executable_for(pe(0x8664), kWindowsTarget));
  EXPECT_FALSE(is_executable_for(pe(0x14c), kWindowsTarget));  // x86
  EXPECT_FALSE(
      is_executable_for(pe(0x8664, 0xfffffff0u), kWindowsTarget));  // header beyond the end
  EXPECT_FALSE(is_executable_for(pe(0x8664), kLinuxTarget));
  // The magic alone is right here, but the input ends before the class and machine bytes, so the
  // length has to be checked before they are read.
  EXPECT_FALSE(is_executable_for(std::vector<std::uint8_t>{0x7f, 'E', 'L', 'F'}, kLinuxTarget));
  EXPECT_FALSE(is_executable_for({}, kLinuxTarget));
}

}  // namespace
}  // namespace quorel::desktop::updater
