// The generator's output read back, and the serving rules over it.
#include "quorel/shell/assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorel/desktop/config/generated_context.hpp"
#include "quorel/testing/captured_log.hpp"

namespace quorel::desktop::config::testing {
shell::AssetSet fixture_assets();
}

namespace quorel::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Keys are matched exactly, so these must follow the fixture folder's file names to the letter;
// the mixed case also serves the case-sensitivity check in LookupIsExact.
constexpr std::string_view kBundle = "/assets/index-Tq9z3K_w.js";
constexpr std::string_view kStyles = "/assets/index-Fx7a2Q-b.css";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Works out the policy's hash source from the bytes themselves, so the tests compare the recorded
// hash with an independent one. Base64 of 32 bytes is 44 characters plus a terminating null, which
// fits the 64-byte buffer.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  char b64[64] = {};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), digest, 32);
  return std::string("'sha256-") + b64 + "'";
}

// Built on first use and shared by the tests as a constant; a test that needs damaged entries
// copies them first.
const AssetSet& fixture() {
  static const AssetSet set = desktop::config::testing::fixture_assets();
  return set;
}

// Walks the source folder and looks each file up in the set. The count at the end closes the other
// direction: with every file found, an equal number of entries leaves no room for one that has no
// file behind it.
TEST(EmbeddedAssets, EveryFileOfTheFolderReadsBackUnderItsKey) {
  const fs::path root = QUOREL_FIXTURE_PAGES;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes on any platform, and the leading slash makes the
    // relative path a key, as in "/assets/index-Tq9z3K_w.js".
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    SCOPED_TRACE(key);
    const EmbeddedAsset* found = fixture().find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, key);
    auto decoded = fixture().get(key);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(text(*decoded), read_file(entry.path()));
    // The stored form must be smaller than the file, except that very small files get a limit of
    // 64 bytes: one of 10 bytes may take up to 63.
    EXPECT_LT(found->stored.size(), std::max<std::size_t>(decoded->size(), 64));
  }
  EXPECT_EQ(fixture().entries().size(), files);
  EXPECT_TRUE(std::is_sorted(fixture().entries().begin(), fixture().entries().end(),
                             [](auto& a, auto& b) { return a.key < b.key; }));
}

// Near misses that a lenient lookup would accept: other letter case, no leading slash, a shortened
// extension, a trailing space, a bundle name in lower case, and the empty key.
TEST(EmbeddedAssets, LookupIsExact) {
  for (std::string_view key : {"/INDEX.html", "/Index.html", "index.html", "/index.htm",
                               "/index.html ", "/assets/index-tq9z3k_w.js", ""}) {
    EXPECT_EQ(fixture().find(key), nullptr) << key;
  }
}

TEST(EmbeddedAssets, AStreamOfAnotherSizeOrDamagedIsAbsent) {
  const EmbeddedAsset* good = fixture().find("/assets/FR-Qa1_b2C3.svg");
  ASSERT_NE(good, nullptr);
  const std::vector<std::uint8_t> stored(good->stored.begin(), good->stored.end());
  std::vector<std::uint8_t> flipped = stored;
  // XOR with a non-zero value is certain to change the byte, and the middle of the stream is away
  // from both its ends.
  flipped[flipped.size() / 2] ^= 0x5a;
  const std::vector<std::uint8_t> cut(stored.begin(), stored.begin() + stored.size() / 2);
  // The first three cases keep the stream whole and misstate its size by one either way or as
  // zero; the others keep the size right and spoil or drop the stream. Either kind must give no
  // result, not a partial one.
  struct Case {
    const char* what;
    std::span<const std::uint8_t> stream;
    std::size_t size;
  } cases[] = {
      {"one byte shorter than recorded", stored, good->decoded_size + 1},
      {"one byte longer than recorded", stored, good->decoded_size - 1},
      {"recorded as empty", stored, 0},
      {"cut in half", cut, good->decoded_size},
      {"a flipped byte", flipped, good->decoded_size},
      {"no stream at all", {}, good->decoded_size},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_capped(c.stream, c.size).has_value()) << c.what;
  }
  // The same stream with its true size decodes, so the failures above come from the changes and
  // not from the sample.
  EXPECT_TRUE(decode_capped(stored, good->decoded_size).has_value());
}

TEST(AssetPath, CutsQueryFragmentAndSlashesThenDecodes) {
  struct Case {
    std::string_view address;
    std::string_view path;
  } cases[] = {
      {"quorel://app/index.html?view=bubble", "index.html"},
      {"quorel://app/", ""},
      {"quorel://app", ""},
      {"quorel://app?view=bubble", ""},
      {"quorel://app/guide/", "guide"},
      {"quorel://app/assets/index%2DFx7a2Q-b.css", "assets/index-Fx7a2Q-b.css"},
      {"quorel://app/a%20b#frag?x", "a b"},
      {"quorel://app/bad%zzescape%4", "bad%zzescape%4"},
      {"quorel://application/index.html", ""},
      {"https://example.com/index.html", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_path(c.address), c.path) << c.address;
}

struct ServeCase {
  std::string_view address;
  std::string_view key;
};

// Each address stops at a different step of the search: "about" is found as about.html, "guide"
// only as guide/index.html, and "ABOUT" matches nothing and ends at the single page. The address
// on another host yields no path, so it gets the index page and not about.html.
TEST(ServeAsset, FollowsThePathThenHtmlThenIndexThenTheSinglePage) {
  const ServeCase cases[] = {
      {"quorel://app/index.html?view=bubble", "/index.html"},
      {"quorel://app/", "/index.html"},
      {"quorel://app", "/index.html"},
      {"quorel://app/no/such/page", "/index.html"},
      {"quorel://app/assets/index%2DFx7a2Q-b.css", kStyles},
      {"quorel://app/about", "/about.html"},
      {"quorel://app/guide", "/guide/index.html"},
      {"quorel://app/guide/", "/guide/index.html"},
      {"quorel://app/ABOUT", "/index.html"},
      {"quorel://elsewhere/about", "/index.html"},
  };
  for (const ServeCase& c : cases) {
    auto r = serve_asset(fixture(), desktop::config::kProductionPolicy, c.address);
    ASSERT_TRUE(r.has_value()) << c.address;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->key, c.key) << c.address;
    // Comparing the bodies as well shows that the reported key and the bytes sent belong to the
    // same asset.
    EXPECT_EQ(text(r->body), text(*fixture().get(c.key))) << c.address;
    EXPECT_EQ(r->header("Access-Control-Allow-Origin"), "quorel://app");
  }
}

// "nope" matches no asset, so one request passes through all the fallbacks. Each message names the
// candidate that failed and the next one, and the counts of one show that no step is repeated.
TEST(ServeAsset, EachMissIsLoggedAtDebugAndTheLastOneAsAnError) {
  testing::CapturedLog log;
  auto r = serve_asset(fixture(), desktop::config::kProductionPolicy, "quorel://app/nope");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->key, "/index.html");
  EXPECT_EQ(log.count("asset nope not found, trying nope.html"), 1u);
  EXPECT_EQ(log.count("asset nope.html not found, trying nope/index.html"), 1u);
  EXPECT_EQ(log.count("asset nope/index.html not found, trying index.html"), 1u);

  // Without a page of its own the set cannot answer at all.
  const EmbeddedAsset only[] = {*fixture().find(kBundle)};
  // Drops the first request's lines, so the last line checked below comes from the set that holds
  // nothing but the bundle.
  log.clear();
  EXPECT_FALSE(
      serve_asset(AssetSet(only, {}), desktop::config::kProductionPolicy, "quorel://app/nope")
          .has_value());
  // Has to be an ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), (testing::LogLine{base::log::Level::Error, "quorel_shell::assets",
                                                  "asset not found: nope"}));
}

// A key that exists but does not decode must behave like a missing one: the request moves on to
// the index page, and fails once that is damaged too.
TEST(ServeAsset, ADamagedStreamFallsBackToTheSinglePageOrFails) {
  // A copy, so the damage does not reach the fixture shared with the other tests.
  std::vector<EmbeddedAsset> entries(fixture().entries().begin(), fixture().entries().end());
  auto damage = [&](std::string_view key) {
    for (EmbeddedAsset& e : entries) {
      // Leaves the stream alone and records one byte too many. The entry is still found by its
      // key, but decoding it fails on the size.
      if (e.key == key) e.decoded_size += 1;
    }
  };
  damage("/about.html");
  const CspHash hashes[] = {{CspHashKind::script, "'sha256-x'"}};
  AssetSet set(entries, hashes);
  auto r = serve_asset(set, desktop::config::kProductionPolicy, "quorel://app/about.html");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->key, "/index.html");

  damage("/index.html");
  // Built anew after the second damage, so the check holds whether or not a set copies its
  // entries.
  AssetSet broken(entries, hashes);
  EXPECT_FALSE(serve_asset(broken, desktop::config::kProductionPolicy, "quorel://app/about.html"));
  // The root address asks for the index page directly, so there is nothing left to fall back to.
  EXPECT_FALSE(serve_asset(broken, desktop::config::kProductionPolicy, "quorel://app/"));
}

// Follows the bundle's hash from the file to the header: computed here, compared with the one
// recorded for the page, then expected at the end of the policy. The configured policy has no
// script-src, so the whole directive is appended after the configured ones.
TEST(ServeAsset, ThePagePolicyCarriesTheBundleHashAndScriptsAndStylesNone) {
  auto page = serve_asset(fixture(), desktop::config::kProductionPolicy, "quorel://app/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->header("Content-Type"), "text/html");
  const std::string hash = sha256_source(*fixture().get(kBundle));
  EXPECT_EQ(fixture().page_hashes("/index.html").at(0).source, hash);
  EXPECT_EQ(page->header("Content-Security-Policy"),
            "default-src 'self'; connect-src ipc: http://cmd.localhost; img-src 'self' data:; "
            "style-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'; "
            "script-src 'self' " +
                hash);

  struct Case {
    std::string_view key;
    std::string_view type;
  } assets[] = {{kBundle, "text/javascript"},
                {kStyles, "text/css"},
                {"/assets/FR-Qa1_b2C3.svg", "image/svg+xml"}};
  // These answers carry their own content type but no policy header, which belongs to pages.
  for (const Case& c : assets) {
    auto r = serve_asset(fixture(), desktop::config::kProductionPolicy,
                         "quorel://app" + std::string(c.key));
    ASSERT_TRUE(r.has_value()) << c.key;
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->header("Content-Type"), c.type) << c.key;
    EXPECT_FALSE(r->header("Content-Security-Policy").has_value()) << c.key;
  }
}

// Uses a policy with a style-src but no script-src, which covers both ways a nonce gets in: the
// style nonce extends the existing directive, while the script nonces go into an added one.
TEST(ServeAsset, NoncePlaceholdersBecomeFreshNumbersInThePolicy) {
  std::uint64_t next = 41;
  // The counter replaces the default number source, so the nonces are known in advance: 42 and 43
  // for the scripts, 44 for the style.
  auto r = serve_asset(fixture(),
                       "default-src 'self'; style-src 'self' data:", "quorel://app/nonce.html",
                       [&] { return ++next; });
  ASSERT_TRUE(r.has_value());
  const std::string body = text(r->body);
  // No placeholder may remain in the body, since an unfilled one would match no nonce in the
  // policy.
  EXPECT_THAT(body, Not(HasSubstr("__QUOREL_")));
  EXPECT_THAT(body, HasSubstr("nonce=\"42\""));
  EXPECT_THAT(body, HasSubstr("nonce=\"43\""));
  EXPECT_THAT(body, HasSubstr("nonce=\"44\""));
  const std::string hash = sha256_source(*fixture().get(kBundle));
  // Script placeholders are filled first, then the style one.
  EXPECT_EQ(r->header("Content-Security-Policy"),
            "default-src 'self'; style-src 'self' data: 'nonce-44'; script-src 'self' 'nonce-42' "
            "'nonce-43' " +
                hash);

  // Two answers never share a nonce.
  auto a = serve_asset(fixture(), desktop::config::kProductionPolicy, "quorel://app/nonce.html");
  // Neither call passes a number source, so both use the default one; on this page differing
  // policies mean differing nonces.
  auto b = serve_asset(fixture(), desktop::config::kProductionPolicy, "quorel://app/nonce.html");
  EXPECT_NE(a->header("Content-Security-Policy"), b->header("Content-Security-Policy"));
}

// Runs on the pages built into the program and not on the fixture, so it catches a real page set
// that does not fit the served policy.
TEST(ServeAsset, TheProgramsOwnPagesServeUnderTheProductionPolicy) {
  const AssetSet pages = desktop::config::embedded_assets();
  ASSERT_FALSE(pages.entries().empty());
  auto r =
      serve_asset(pages, desktop::config::kProductionPolicy, "quorel://app/index.html?view=bubble");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->key, "/index.html");
  const auto policy = r->header("Content-Security-Policy");
  ASSERT_TRUE(policy.has_value());
  EXPECT_THAT(std::string(*policy), HasSubstr(std::string(desktop::config::kProductionPolicy)));
  EXPECT_THAT(std::string(*policy), Not(HasSubstr("unsafe-inline")));
  // 1420 is the development server's port, which only the development policy names.
  EXPECT_THAT(std::string(*policy), Not(HasSubstr("1420")));
  // The one hash is the bundle's.
  for (const EmbeddedAsset& e : pages.entries()) {
    // The bundle's file name is not fixed here, so it is found by folder and extension, and its
    // hash is computed from the decoded bytes.
    if (e.key.starts_with("/assets/") && e.key.ends_with(".js")) {
      EXPECT_THAT(std::string(*policy),
                  HasSubstr("script-src 'self' " + sha256_source(*pages.get(e.key))));
    }
  }
}

// The generator refuses folders the served policy could not show.
TEST(EmbedAssetsProgram, RefusesFoldersItCannotServe) {
  // Each case has one reason to be refused. The style attribute follows a quoted ">" so that a
  // scan ending the tag at the first ">" would miss it, the style element is in upper case, and
  // the event handler sits in a subfolder, which shows that pages below the root are checked too.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* message;
  } cases[] = {
      {"no bundle", {{"index.html", "<p>x</p>"}}, "no script bundle"},
      {"two bundles",
       {{"index.html", "<p>x</p>"}, {"assets/a-1.js", "1"}, {"assets/b-2.js", "2"}},
       "two script bundles"},
      {"inline script",
       {{"index.html", "<script>alert(1)</script>"}, {"assets/a-1.js", "1"}},
       "inline <script>"},
      {"script with a source and a body",
       {{"index.html", "<script src=\"/assets/a-1.js\">alert(1)</script>"}, {"assets/a-1.js", "1"}},
       "inline <script>"},
      {"style element",
       {{"index.html", "<STYLE>p{}</STYLE>"}, {"assets/a-1.js", "1"}},
       "<style> element"},
      {"style attribute",
       {{"index.html", "<p data-x='>' style=\"color:red\">x</p>"}, {"assets/a-1.js", "1"}},
       "style attribute"},
      {"event handler",
       {{"sub/page.html", "<img src=x onerror=alert(1)>"}, {"assets/a-1.js", "1"}},
       "event handler onerror"},
  };
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path base =
      fs::temp_directory_path() / ("embed_assets_test_" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's input and output; a leftover bundle would change the count of
    // bundles, and a leftover out.cpp would spoil the last check.
    fs::remove_all(base);
    for (const auto& [name, content] : c.files) {
      fs::create_directories((base / "in" / name).parent_path());
      std::ofstream(base / "in" / name) << content;
    }
    // Arguments are the input folder, the output file, and "ns" and "f"; the error stream goes to
    // a file so that the message can be read back.
    const std::string command = std::string(QUOREL_EMBED_ASSETS) + " " + (base / "in").string() +
                                " " + (base / "out.cpp").string() + " ns f 2>" +
                                (base / "err").string();
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_THAT(read_file(base / "err"), HasSubstr(c.message));
    // A refusal must leave no output file, or a later build step could pick up a partial one.
    EXPECT_FALSE(fs::exists(base / "out.cpp"));
  }
  // A comment and a script with only a source pass.
  fs::remove_all(base);
  // The counterpart to the refusals: a script inside an HTML comment is ignored, and unquoted and
  // single-quoted attributes are understood, so the check is not merely refusing everything.
  fs::create_directories(base / "in" / "assets");
  std::ofstream(base / "in" / "index.html")
      << "<!-- <script>x</script> --><script type=module src='/assets/a-1.js'></script>";
  std::ofstream(base / "in" / "assets" / "a-1.js") << "1";
  EXPECT_EQ(std::system((std::string(QUOREL_EMBED_ASSETS) + " " + (base / "in").string() + " " +
                         (base / "out.cpp").string() + " ns f >/dev/null")
                            .c_str()),
            0);
  EXPECT_TRUE(fs::exists(base / "out.cpp"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace quorel::shell
