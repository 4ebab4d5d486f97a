// The language catalog service: which copy is in use at start, which download replaces it and
// what lands in the cache, the download thread against a loopback raw-file host, and the view the
// pages read (checked byte for byte on the shipped catalog).
#include "quorel/desktop/language_catalog.hpp"

#include <gtest/gtest.h>

#include "desktop_world.hpp"
#include "quorel/store/failing_files.hpp"
#include "quorel/testing/captured_log.hpp"
#include "remote_documents.hpp"

namespace quorel::desktop {
namespace {

using base::log::Level;
using testing::LogLine;

// Log targets are part of the compared lines. A refused shipped catalog is reported under the
// first, and what happens to a download under the second.
constexpr std::string_view kEmbeddedTarget = "quorel_desktop::language_catalog::embedded";
constexpr std::string_view kServiceTarget = "quorel_desktop::language_catalog::service";

// Each test gets its own data folder and log. The cache file does not exist until a test calls
// `put_cache` or a download is adopted, so the starting state is that of a first run.
class LanguageCatalogTest : public ::testing::Test {
 protected:
  std::filesystem::path cache() const { return store::languages_file_path(data_.path); }
  void put_cache(std::string_view bytes) const { docs::write_file(cache(), bytes); }

  // The choice between the shipped copy and the cache is made in the constructor, so `put_cache`
  // has to come before this call to have an effect.
  LanguageCatalogService service(std::string_view shipped) const {
    return LanguageCatalogService(cache(), {.shipped = shipped});
  }

  // Gives the date as the pages would see it, or nothing when no catalog is in use.
  static std::optional<std::string> retrieved(const LanguageCatalogService& s) {
    auto view = language_catalog_body(s);
    if (!view) return std::nullopt;
    return view->retrieved;
  }

  world::TempFolder data_;
  testing::CapturedLog log_;
};

TEST_F(LanguageCatalogTest, StartTakesTheNewerCopyAndTheCacheOnATie) {
  const std::string shipped = docs::catalog("2026-12-12");
  struct Case {
    std::string name;
    std::string shipped;
    std::optional<std::string> cached;
    CatalogOrigin origin;
    std::optional<std::string> retrieved;
  };
  // The oversized cache is a valid, newer catalog followed by 65,537 spaces. Trailing spaces are
  // legal JSON, so its size is what rules it out. The refused one is newer too but has an empty
  // language list, which shows that a late date does not help an invalid copy.
  const Case cases[] = {
      {"shipped only", shipped, std::nullopt, CatalogOrigin::Embedded, "2026-12-12"},
      {"newer cache", shipped, docs::catalog("2026-12-13"), CatalogOrigin::Cache, "2026-12-13"},
      {"tie", shipped, docs::catalog("2026-12-12"), CatalogOrigin::Cache, "2026-12-12"},
      {"older cache", shipped, docs::catalog("2026-11-30"), CatalogOrigin::Embedded, "2026-12-12"},
      {"cache too large", shipped,
       docs::catalog("2027-01-01", R"(["en","fr"])") + std::string(65'537, ' '),
       CatalogOrigin::Embedded, "2026-12-12"},
      {"cache refused", shipped, docs::catalog("2027-01-01", "[]"), CatalogOrigin::Embedded,
       "2026-12-12"},
      {"neither", docs::catalog("2026-12-12", "[]"), std::nullopt, CatalogOrigin::None,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is shared by all the cases of the loop. A file left by the case before would be
    // read as this case's cache.
    std::filesystem::remove(cache());
    if (c.cached) put_cache(*c.cached);
    log_.clear();
    const auto s = service(c.shipped);
    EXPECT_EQ(s.in_use().second, c.origin);
    EXPECT_EQ(retrieved(s), c.retrieved);
    // The catalog pointer is null exactly when the origin is `None`, and callers may rely on
    // either.
    EXPECT_EQ(s.in_use().first == nullptr, c.origin == CatalogOrigin::None);
    // An unusable cache is ignored silently; only a refused shipped catalog is worth a line.
    const bool shipped_refused = c.origin == CatalogOrigin::None;
    EXPECT_EQ(log_.lines().size(), shipped_refused ? 1u : 0u);
  }
}

TEST_F(LanguageCatalogTest, RefusedShippedCatalogIsLoggedAndTheCacheServes) {
  put_cache(docs::catalog("2020-01-01"));
  // The last argument is the schema number, and 2 is refused. Dates play no part then: the cache
  // of 2020 serves although the shipped document is dated 2026.
  const auto s = service(docs::catalog("2026-12-12", R"(["en"])", 2));
  EXPECT_EQ(s.in_use().second, CatalogOrigin::Cache);
  EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{Level::Error, std::string(kEmbeddedTarget),
                                                 "languages: shipped catalog refused "
                                                 "(UnsupportedSchema)"}}));
}

// A download is measured against whatever is in use, which may be the cache and not the shipped
// copy. It is adopted when its date is equal or later, and an adopted one replaces the cache file
// as well.
TEST_F(LanguageCatalogTest, AdoptionComparesWithTheCatalogInUse) {
  struct Case {
    std::string name;
    std::optional<std::string> cached;  // with the shipped "2026-12-12"
    std::string download;
    bool adopted;
    std::vector<LogLine> log;
  };
  const auto warn = [](std::string m) {
    return LogLine{Level::Warn, std::string(kServiceTarget), m};
  };
  const auto info = [](std::string m) {
    return LogLine{Level::Info, std::string(kServiceTarget), m};
  };
  // The equal-date case has the shipped date but three languages instead of two. The count in the
  // log line shows that the downloaded list, and not the old one, is in use.
  const Case cases[] = {
      {"empty list",
       std::nullopt,
       docs::catalog("2027-01-01", "[]"),
       false,
       {warn("languages: downloaded catalog refused (Invalid(Empty))")}},
      {"schema 2",
       std::nullopt,
       docs::catalog("2027-01-01", R"(["en"])", 2),
       false,
       {warn("languages: downloaded catalog refused (UnsupportedSchema)")}},
      // Newer than the shipped copy but older than the cached one in use.
      {"older than the cache",
       docs::catalog("2027-02-01"),
       docs::catalog("2027-01-15"),
       false,
       {info("languages: downloaded catalog older than the one in use")}},
      {"equal date",
       std::nullopt,
       docs::catalog("2026-12-12", R"(["de","en","fr"])"),
       true,
       {info("languages: catalog of 2026-12-12 in use (3 languages)")}},
      {"newer",
       docs::catalog("2027-01-01"),
       docs::catalog("2027-01-02"),
       true,
       {info("languages: catalog of 2027-01-02 in use (2 languages)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(cache());
    if (c.cached) put_cache(*c.cached);
    // Built after the cache file is in place, so that `before` holds the winner of the start. In
    // the "older than the cache" case that is the copy of 2027-02-01.
    auto s = service(docs::catalog("2026-12-12"));
    const auto before = s.in_use();
    // Drops anything logged while the service was built, so the comparison below covers the
    // adoption alone.
    log_.clear();

    // The result is the adopted catalog, or null when the download was refused or too old. On
    // success it is the same object that `in_use()` hands out, which the pointer comparison below
    // checks.
    const auto adopted = s.adopt_download(c.download);
    EXPECT_EQ(adopted != nullptr, c.adopted);
    EXPECT_EQ(log_.lines(), c.log);
    if (c.adopted) {
      EXPECT_EQ(s.in_use().first, adopted);
      EXPECT_EQ(s.in_use().second, CatalogOrigin::Download);
      EXPECT_EQ(docs::read_file(cache()), c.download);
    } else {
      // The pair compares the pointer as well as the origin, so replacing the catalog with an
      // equal copy would also fail.
      EXPECT_EQ(s.in_use(), before);
      EXPECT_EQ(docs::read_file(cache()), c.cached);  // nothing written
    }
  }
}

// An empty language list makes the shipped copy unusable, and there is no cache. With no date to
// compare against, even a catalog of 1999 is taken, since an old list is better than none.
TEST_F(LanguageCatalogTest, WithoutACatalogAnyValidDownloadIsAdopted) {
  auto s = service(docs::catalog("2026-12-12", "[]"));
  ASSERT_EQ(language_catalog_body(s), std::nullopt);
  ASSERT_NE(s.adopt_download(docs::catalog("1999-01-01")), nullptr);
  EXPECT_EQ(retrieved(s), "1999-01-01");
}

TEST_F(LanguageCatalogTest, CacheHoldsTheReceivedBytesUnchanged) {
  // The odd spacing, the unknown `note` member and the trailing newline would be lost if the
  // catalog were parsed and written out again. Finding them in the file shows that the received
  // bytes are stored.
  const std::string body =
      "{ \"note\": \"kept\",\n\t\"schema\" : 1, \"retrieved\":\"2027-03-01\",\n"
      "\"languages\":[\"fr\",\"en\"], \"regions\":{\"en\":\"GB\"} }\n";
  auto s = service(docs::catalog("2026-12-12"));
  ASSERT_NE(s.adopt_download(body), nullptr);
  EXPECT_EQ(docs::read_file(cache()), body);
}

TEST_F(LanguageCatalogTest, FailedCacheWriteLeavesTheDownloadInUseForThisRunOnly) {
  // Declared before the service, which is given a pointer to it, so that it is destroyed after the
  // service.
  store::FailingFiles files;
  // Creating a new file fails on every attempt, so the cache cannot be written, while reading is
  // left alone.
  files.fail_always(store::FileOp::CreateNew, std::make_error_code(std::errc::permission_denied));
  LanguageCatalogService s(cache(),
                           {.shipped = store::embedded_languages_document(), .files = &files});
  ASSERT_EQ(s.in_use().second, CatalogOrigin::Embedded);
  log_.clear();

  // A failed write does not undo the adoption: the call still returns the catalog, and the pages
  // get it for this run.
  ASSERT_NE(s.adopt_download(docs::catalog("2027-06-01")), nullptr);
  EXPECT_EQ(s.in_use().second, CatalogOrigin::Download);
  EXPECT_EQ(retrieved(s), "2027-06-01");
  const auto lines = log_.lines();
  // The order matters: the cache failure is logged first, then the catalog is announced as in use.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            (LogLine{Level::Warn, std::string(kServiceTarget),
                     "languages: downloaded catalog not cached (Io(SettingsUnavailable))"}));
  EXPECT_EQ(lines[1].message, "languages: catalog of 2027-06-01 in use (2 languages)");

  // The next start does not see it.
  EXPECT_EQ(LanguageCatalogService(cache()).in_use().second, CatalogOrigin::Embedded);
}

TEST_F(LanguageCatalogTest, ShippedCatalogViewMatchesTheGoldenFile) {
  // Without options the service takes the document compiled into the program, the one the golden
  // file describes.
  const LanguageCatalogService s(cache());
  const auto view = language_catalog_body(s);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->languages.size(), 78u);
  const auto golden = docs::read_file(std::filesystem::path(QUOREL_DESKTOP_TESTS_DIR) /
                                      "golden/language_catalog.json");
  ASSERT_TRUE(golden.has_value());
  // The whole text is compared, so a change to the shipped catalog, to the member order or to the
  // spacing needs a matching change in the golden file.
  EXPECT_EQ(catalog_state_json(*view), *golden);
}

TEST_F(LanguageCatalogTest, ViewOrdersTheMapsByKeyBytesAndNamesEachOrigin) {
  // The languages keep the order of the catalog, here zu, af, zh-Hant, while the maps are written
  // in key order whatever their insertion order. By bytes `zh-Hant` comes before `zu`, because h
  // is lower than u.
  core::LanguageCatalog catalog{"2027-01-01",
                                {"zu", "af", "zh-Hant"},
                                {{"zz", "af"}, {"aa", "zu"}},
                                {{"zu", "ZA"}, {"af", "ZA"}, {"zh-Hant", "TW"}}};
  const std::pair<CatalogOrigin, std::string> origins[] = {
      {CatalogOrigin::Embedded, "embedded"},
      {CatalogOrigin::Cache, "cache"},
      {CatalogOrigin::Download, "download"},
  };
  for (const auto& [origin, name] : origins) {
    EXPECT_EQ(catalog_state_json(catalog_view(catalog, origin)),
              "{\"retrieved\":\"2027-01-01\",\"origin\":\"" + name +
                  "\",\"languages\":[\"zu\",\"af\",\"zh-Hant\"],\"aliases\":{\"aa\":\"zu\",\"zz\":"
                  "\"af\"},\"regions\":{\"af\":\"ZA\",\"zh-Hant\":\"TW\",\"zu\":\"ZA\"}}");
  }
  // Empty lists and maps are still written, as `[]` and `{}`, so the pages find all five members.
  EXPECT_EQ(
      catalog_state_json(
          catalog_view(core::LanguageCatalog{"2027-01-01", {}, {}, {}}, CatalogOrigin::Cache)),
      R"({"retrieved":"2027-01-01","origin":"cache","languages":[],"aliases":{},"regions":{}})");
}

// ---- the download thread against a loopback raw-file host ----------------------------------

class LanguagesDownloadTest : public LanguageCatalogTest {
 protected:
  struct Emitted {
    std::string event;
    std::string payload;
  };

  // Runs the thread's body once against a peer giving `answer`.
  std::vector<Emitted> run(LanguageCatalogService& s, std::string answer, bool deliver = true) {
    // The peer gives the same answer to any request. Its certificate comes from `ca_`, which the
    // download is told to trust below, so the real TLS path is used.
    testing::RecordingHttpsPeer peer(
        ca_, [&](const testing::HttpRequest&, std::size_t) { return answer; });
    std::vector<Emitted> emitted;
    // Takes the place of the windows. It records the event and then reports `deliver`, so a test
    // can act out windows that refuse it.
    const EmitToAllWindows emit = [&](std::string_view event, std::string_view payload) {
      emitted.push_back({std::string(event), std::string(payload)});
      return deliver;
    };
    // The body is called directly, not on a thread of its own, so the work is finished when it
    // returns and no waiting is needed.
    languages_download_thread(emit, s, {docs::host_of(peer), docs::trusting(ca_)});
    // Copied out because the peer ends with this function, while the tests look at the requests
    // afterwards.
    requests_ = peer.requests();
    return emitted;
  }

  testing::TestCa ca_;
  std::vector<testing::HttpRequest> requests_;
};

TEST_F(LanguagesDownloadTest, AdoptedDownloadGoesToEveryWindowWithOriginDownload) {
  auto s = service(docs::catalog("2026-12-12"));
  const auto emitted = run(s, docs::ok(docs::catalog("2027-01-01")));

  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method(), boost::beast::http::verb::get);
  EXPECT_EQ(requests_[0].target(), "/quorel-app/quorel/main/data/languages.json");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "languages:catalog");
  const auto view = language_catalog_body(s);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->origin, CatalogOrigin::Download);
  // The event carries the same text a page gets by asking for the catalog, so a page can treat
  // both alike.
  EXPECT_EQ(emitted[0].payload, catalog_state_json(*view));
  EXPECT_NE(emitted[0].payload.find("\"origin\":\"download\""), std::string::npos);
}

// The three cases fail at different stages: the server's answer, the comparison of dates and the
// parsing. In all of them the windows hear nothing and the embedded copy stays in use.
TEST_F(LanguagesDownloadTest, NothingIsSentForAFailedOrOlderDownload) {
  const std::pair<std::string, std::string> cases[] = {
      {"server error", testing::http_answer(500, "Internal Server Error", "")},
      {"older", docs::ok(docs::catalog("2026-01-01"))},
      {"refused", docs::ok("not json")},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    auto s = service(docs::catalog("2026-12-12"));
    EXPECT_TRUE(run(s, answer).empty());
    // One request per run: a failed download is not tried again by the thread's body.
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_EQ(s.in_use().second, CatalogOrigin::Embedded);
  }
}

TEST_F(LanguagesDownloadTest, RefusedDeliveryIsLoggedAtDebug) {
  auto s = service(docs::catalog("2026-12-12"));
  // The event is offered once and not repeated after the refusal.
  EXPECT_EQ(run(s, docs::ok(docs::catalog("2027-01-01")), false).size(), 1u);
  // Only the last line is checked, because the adoption has already logged its own line before the
  // delivery is tried.
  EXPECT_EQ(log_.lines().back(),
            (LogLine{Level::Debug, "quorel_desktop::app", "language catalog not delivered"}));
  EXPECT_EQ(s.in_use().second, CatalogOrigin::Download);  // adopted all the same
}

}  // namespace
}  // namespace quorel::desktop
