// The compiled-in configuration and the default window icon.
#include "quorel/desktop/config/generated_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "quorel/base/thread.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::desktop::config::testing {
shell::AssetSet fixture_assets();
}

namespace quorel::desktop::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reduces a policy to its directive names, each followed by a comma: "default-src 'self'; base-uri
// 'none'" gives "default-src,base-uri,". The last directive has no "; " after it, so npos takes
// the whole rest and then empties the view, which ends the loop.
std::string directive_names(std::string_view policy) {
  std::string names;
  while (!policy.empty()) {
    std::size_t end = policy.find("; ");
    std::string_view d = policy.substr(0, end);
    names += std::string(d.substr(0, d.find(' '))) + ",";
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 2);
  }
  return names;
}

// Builds the context on a thread with the 8 MiB stack and checks the result field by field after
// the join.
TEST(GeneratedContext, HoldsTheConstantsBuiltOnTheContextThread) {
  const shell::AssetSet assets = testing::fixture_assets();
  std::optional<ApplicationContext> context;
  std::size_t stack = 0;
  // The stack size is read from inside the thread, since pthread_self names the calling thread.
  auto thread = base::spawn("quorel-context", base::kStack8MiB, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    context = create_generated_context(assets, 48);
  });
  ASSERT_TRUE(thread.has_value());
  // The join must come before the reads below: the thread writes stack and context without a lock.
  ASSERT_TRUE(thread->join());
  EXPECT_GE(stack, base::kStack8MiB);
  ASSERT_TRUE(context.has_value());

  const ConfigRecord& c = context->config;
  EXPECT_EQ(c.product_name, "Quorel");
  EXPECT_EQ(c.identifier.size(), 25u);
  EXPECT_EQ(c.production_policy, kProductionPolicy);
  EXPECT_EQ(directive_names(c.production_policy),
            "default-src,connect-src,img-src,style-src,base-uri,form-action,object-src,");
  // The two policies may differ in their values but must list the same directives in the same
  // order.
  EXPECT_EQ(directive_names(c.development_policy), directive_names(c.production_policy));
  EXPECT_THAT(c.production_policy, HasSubstr("connect-src ipc: http://cmd.localhost;"));
  EXPECT_THAT(c.bundle_icons, ElementsAre("icons/32x32.png", "icons/128x128.png",
                                          "icons/128x128@2x.png", "icons/icon.ico"));
  EXPECT_TRUE(c.policy_changes_allowed);
  EXPECT_FALSE(c.freeze_prototype);

  // The updater: one HTTPS endpoint, a minisign public key, signed versions required, in order.
  const base::json::OrderedJson& updater = c.plugins.at("updater");
  EXPECT_EQ(c.plugins.size(), 1u);
  std::vector<std::string> keys;
  // Walks the object instead of looking keys up, because the order of insertion is part of what is
  // checked.
  for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("endpoints", "pubkey", "requireSignedVersion"));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/quorel/releases/latest/download/latest.json"));
  EXPECT_EQ(updater["requireSignedVersion"], true);
  const std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  // Decoded base64 is shorter than its text, so a buffer of the text's length is large enough; it
  // is cut to the decoded length below.
  std::string file(pubkey.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                        pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  file.resize(length);
  ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  // The decoded file has two lines, a comment and the key, and the second is base64 again.
  const std::string key_line = file.substr(file.find('\n') + 1);
  std::string key(64, '\0');
  // The length leaves out the newline that ends the key line, which strict base64 decoding would
  // refuse.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                              key_line.data(), key_line.size() - 1, nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // 2 bytes, 8 and 32 make the 42.
  EXPECT_EQ(length, 42u);  // "Ed", the key id and the 32-byte key
  EXPECT_EQ(key.substr(0, 2), "Ed");

  EXPECT_EQ(context->package.name, "Quorel");
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 2, 1}));
  // create_generated_context does not set the authors, so the field stays empty.
  EXPECT_EQ(context->package.authors, "");
  EXPECT_EQ(context->package.package_name, "quorel-desktop");
  // One sentence of 72 characters.
  EXPECT_EQ(context->package.description,
            "Quorel desktop native commands, event bridge, window, tray icon and logs");

  ASSERT_TRUE(context->default_window_icon.has_value());
  // There is a 48 px image, so this size comes straight from its PNG without scaling.
  EXPECT_EQ(context->default_window_icon->width, 48u);
  // The shell gets the same icon, for the tray.
  const shell::Context handed = shell_context(*context, {});
  ASSERT_TRUE(handed.default_window_icon.has_value());
  EXPECT_EQ(handed.default_window_icon->width, 48u);
  EXPECT_EQ(handed.default_window_icon->rgba, context->default_window_icon->rgba);
  EXPECT_EQ(context->assets.entries().size(), assets.entries().size());
  // Compares pointers, not contents: the context's copy of the set must lead to the same entry,
  // which means the pages are not duplicated.
  EXPECT_EQ(context->assets.find("/index.html"), assets.find("/index.html"));
}

TEST(GeneratedContext, TheIdentifierIsAValidApplicationId) {
  // Reverse-domain: at least two elements of letters, digits, "_" or "-", none starting with a
  // digit, at most 255 characters.
  std::string_view id = kIdentifier;
  std::size_t elements = 0;
  // Takes one element per pass and leaves after the one with no dot behind it, so
  // "io.github.quorelhq.quorel" counts four.
  while (true) {
    std::size_t dot = id.find('.');
    std::string_view e = id.substr(0, dot);
    // Catches a leading, trailing or doubled dot, and must stop the test, since the next line
    // reads the first character.
    ASSERT_FALSE(e.empty());
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(e[0])));
    for (char ch : e)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-');
    ++elements;
    if (dot == std::string_view::npos) break;
    id = id.substr(dot + 1);
  }
  EXPECT_GE(elements, 2u);
}

// The refused texts cover too few and too many parts, a leading zero, suffixes, letters, an empty
// part and a leading space.
TEST(SemanticVersion, ParsesOnlyPlainTriples) {
  EXPECT_EQ(parse_version("0.2.1"), (SemanticVersion{0, 2, 1}));
  EXPECT_EQ(parse_version("10.20.30"), (SemanticVersion{10, 20, 30}));
  for (std::string_view bad :
       {"", "0.2", "0.2.1.0", "0.02.1", "0.2.1-rc1", "a.b.c", "0..1", " 0.2.1", "1.2.3+x"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

// Covers each way a size is settled: 0 and -3 fall back to 32; 16, 48 and 256 match an image; 20
// is scaled from 24 and 100 from 128; 400 gets the 256 px image unchanged.
TEST(WindowIcon, LoadsAtTheReportedSize) {
  struct Case {
    int reported;
    std::uint32_t size;
  } cases[] = {{0, 32}, {-3, 32}, {16, 16}, {20, 20}, {48, 48}, {100, 100}, {256, 256}, {400, 256}};
  for (const Case& c : cases) {
    auto icon = load_window_icon(application_icon_images(), c.reported);
    ASSERT_TRUE(icon.has_value()) << c.reported << ": " << icon.error();
    EXPECT_EQ(icon->width, c.size) << c.reported;
    EXPECT_EQ(icon->height, c.size) << c.reported;
    EXPECT_EQ(icon->rgba.size(), std::size_t{c.size} * c.size * 4);
    // Transparent corners, an opaque middle: the image is the icon, not noise.
    EXPECT_EQ(icon->rgba[3], 0) << c.reported;
    // Offset of the centre pixel: at size 20 it is (10 × 20 + 10) × 4 = 840, and its alpha lies
    // three bytes on.
    const std::size_t middle = (std::size_t{c.size / 2} * c.size + c.size / 2) * 4;
    EXPECT_EQ(icon->rgba[middle + 3], 255) << c.reported;
  }
}

TEST(WindowIcon, ADamagedImageGivesOneWarningAndNoIcon) {
  std::vector<std::uint8_t> damaged(application_icon_images()[2].png.begin(),
                                    application_icon_images()[2].png.end());
  // Half of the 32 px PNG, so the stream breaks off part way.
  damaged.resize(damaged.size() / 2);
  const std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a'};
  // A sound 16 px PNG declared as 32: it decodes, and only the comparison of dimensions turns it
  // down.
  const IconImage wrong_size[] = {{32, application_icon_images()[0].png}};
  const IconImage cut[] = {{32, damaged}};
  const IconImage garbage[] = {{32, not_png}};
  // Size 0 asks for 32 px, which the three entries declare, so each is chosen and fails in its own
  // way; the empty list fails before any choice.
  for (std::span<const IconImage> images :
       {std::span<const IconImage>(cut), std::span<const IconImage>(garbage),
        std::span<const IconImage>(wrong_size), std::span<const IconImage>()}) {
    // A new capture for each pass, so that exactly one warning is counted per image list.
    quorel::testing::CapturedLog log;
    EXPECT_FALSE(default_window_icon(0, images).has_value());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, base::log::Level::Warn);
    EXPECT_EQ(log.lines()[0].target, "quorel_shell");
    EXPECT_THAT(
        log.lines()[0].message,
        HasSubstr("failed to load the default window icon from the application icon resource: "));
  }
}

}  // namespace
}  // namespace quorel::desktop::config
