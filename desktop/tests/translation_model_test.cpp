// The translation model service: the model chosen at start and what a downloaded document changes
// (the cache file, the log, the slot's name and its refusal mark).
#include "quorel/desktop/translation_model.hpp"

#include <gtest/gtest.h>

#include "desktop_world.hpp"
#include "quorel/store/failing_files.hpp"
#include "quorel/testing/captured_log.hpp"
#include "quorel/testing/fake_clock.hpp"
#include "remote_documents.hpp"

namespace quorel::desktop {
namespace {

using base::log::Level;
using testing::LogLine;

constexpr std::string_view kServiceTarget = "quorel_desktop::translation_model::service";
// At namespace scope, so that a view of it given to a service stays valid. The dates in the cases
// below are earlier or later than this one on purpose.
const std::string kShipped = docs::model("2026-12-15", "models/shipped-live");

// The expected lines carry level and target as well as the message, so a change of any of the
// three fails the comparison.
LogLine info(std::string m) { return {Level::Info, std::string(kServiceTarget), std::move(m)}; }
LogLine warn(std::string m) { return {Level::Warn, std::string(kServiceTarget), std::move(m)}; }

class TranslationModelTest : public ::testing::Test {
 protected:
  std::filesystem::path cache() const { return store::model_file_path(data_.path); }
  std::unique_ptr<TranslationModelService> service(
      std::string_view shipped = kShipped, std::optional<std::string> cached = std::nullopt) {
    // The cases of one test share the folder, so the file left by the previous case has to go
    // first. The cache is written before the service is built, because the constructor reads it.
    std::filesystem::remove(cache());
    if (cached) docs::write_file(cache(), *cached);
    auto s = std::make_unique<TranslationModelService>(
        cache(), TranslationModelService::Options{.shipped = shipped});
    // Drops what the constructor logged, such as a refused shipped file, so that the tests see the
    // lines of the adoption alone.
    log_.clear();
    return s;
  }
  // Takes the slot's refusal mark.
  bool take_mark(TranslationModelService& s) {
    // With no time to wait, the answer comes at once: true if a mark was there, false if not.
    return s.model_slot()->wait_rejected(clock_, base::Duration::zero());
  }

  world::TempFolder data_;
  testing::CapturedLog log_;
  testing::FakeClock clock_;
};

TEST_F(TranslationModelTest, StartTakesTheNewerDocumentOrTheDefault) {
  struct Case {
    std::string name;
    std::string shipped;
    std::optional<std::string> cached;
    std::string model;
    bool document;
  };
  // The later date wins and a tie goes to the cache. A cache with a bad name or of too many bytes
  // counts as none, however new it is: the blanks added to the large one leave its content valid,
  // so the size alone refuses it. With no usable document, a built-in name is taken.
  const Case cases[] = {
      {"shipped only", kShipped, std::nullopt, "models/shipped-live", true},
      {"newer cache", kShipped, docs::model("2027-01-01", "models/cached-live"),
       "models/cached-live", true},
      {"tie", kShipped, docs::model("2026-12-15", "models/cached-live"), "models/cached-live",
       true},
      {"older cache", kShipped, docs::model("2026-01-01", "models/cached-live"),
       "models/shipped-live", true},
      {"refused cache", kShipped, docs::model("2027-01-01", "Models/Cached"), "models/shipped-live",
       true},
      {"cache too large", kShipped,
       docs::model("2027-01-01", "models/cached-live") + std::string(16'385, ' '),
       "models/shipped-live", true},
      {"neither", docs::model("2026-12-15", "bad"), std::nullopt, "models/gemini-4-live-translate",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(cache());
    if (c.cached) docs::write_file(cache(), *c.cached);
    log_.clear();
    TranslationModelService s(cache(), {.shipped = c.shipped});
    EXPECT_EQ(s.model_slot()->current(), c.model);
    EXPECT_EQ(s.in_use().has_value(), c.document);
    EXPECT_FALSE(take_mark(s));
    // A cache that is refused or too large is passed over in silence.
    EXPECT_EQ(log_.lines().size(), c.document ? 0u : 1u);  // only a refused shipped file
  }
  // The log is cleared at the start of each case, so it now holds the lines of the last one. The
  // case "neither" must stay last.
  EXPECT_EQ(log_.lines(),
            (std::vector<LogLine>{{Level::Error, "quorel_desktop::translation_model::embedded",
                                   "model: shipped file refused (InvalidName)"}}));
}

TEST_F(TranslationModelTest, TheProgramsOwnDocumentNamesTheDefaultModel) {
  TranslationModelService s(cache());
  EXPECT_EQ(s.model_slot()->current(), "models/gemini-4-live-translate");
  // The built-in default has the same name, so the name alone would not show that the program's
  // own document was accepted.
  ASSERT_TRUE(s.in_use().has_value());
  EXPECT_EQ(s.in_use()->retrieved, "2026-12-15");
}

TEST_F(TranslationModelTest, AdoptionComparesWithTheShippedDocumentOnly) {
  struct Case {
    std::string name;
    std::string shipped;
    std::optional<std::string> cached;
    std::string download;
    bool taken;
    std::string model;  // the slot's name afterwards
    std::vector<LogLine> log;
  };
  // A download is taken if it is valid and not older than the shipped document: 2026-12-14 is one
  // day too early. The cached date is not compared, so 2027-02-01 replaces a cache of 2027-03-01.
  // When the shipped document is refused there is no date to compare with, and even 2001 is taken.
  const Case cases[] = {
      {"refused",
       kShipped,
       std::nullopt,
       docs::model("2027-01-01", "gemini"),
       false,
       "models/shipped-live",
       {warn("model: downloaded file refused (InvalidName)")}},
      {"older than shipped",
       kShipped,
       std::nullopt,
       docs::model("2026-12-14", "models/other"),
       false,
       "models/shipped-live",
       {info("model: downloaded file older than the shipped one")}},
      // Later than the shipped document though earlier than the cached one in use.
      {"between shipped and cache",
       kShipped,
       docs::model("2027-03-01", "models/cached-live"),
       docs::model("2027-02-01", "models/other"),
       true,
       "models/other",
       {info("model: models/other of 2027-02-01 in use")}},
      {"shipped refused",
       "{}",
       std::nullopt,
       docs::model("2001-01-01", "models/old-one"),
       true,
       "models/old-one",
       {info("model: models/old-one of 2001-01-01 in use")}},
      {"no document at all",
       "{}",
       std::nullopt,
       docs::model("2027-01-01", "models/first"),
       true,
       "models/first",
       {info("model: models/first of 2027-01-01 in use")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = service(c.shipped, c.cached);
    EXPECT_EQ(s->adopt_download(c.download), c.taken);
    EXPECT_EQ(s->model_slot()->current(), c.model);
    EXPECT_EQ(log_.lines(), c.log);
    // A document that is taken is cached byte for byte; a refused one leaves the file as it was,
    // or absent.
    EXPECT_EQ(docs::read_file(cache()), c.taken ? std::optional(c.download) : c.cached);
  }
}

TEST_F(TranslationModelTest, IdenticalDownloadChangesNothing) {
  auto s = service(kShipped);
  s->model_slot()->mark_rejected("models/shipped-live");
  // True although nothing is done: the document counts as taken because it is already in use.
  // Writing or logging it again would repeat itself at each download.
  EXPECT_TRUE(s->adopt_download(kShipped));
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(cache()));
  EXPECT_TRUE(take_mark(*s));  // the slot was not touched
}

TEST_F(TranslationModelTest, SameModelWithALaterDateIsCachedButKeepsAPendingRefusal) {
  auto s = service(kShipped);
  s->model_slot()->mark_rejected("models/shipped-live");
  const auto later = docs::model("2027-01-01", "models/shipped-live");
  EXPECT_TRUE(s->adopt_download(later));
  EXPECT_EQ(docs::read_file(cache()), later);
  EXPECT_EQ(log_.lines(), std::vector{info("model: models/shipped-live of 2027-01-01 in use")});
  EXPECT_EQ(s->model_slot()->current(), "models/shipped-live");
  // The mark speaks of the model's name, and the name has not changed. Clearing it here would lose
  // a refusal that nobody has handled yet.
  EXPECT_TRUE(take_mark(*s));
  EXPECT_EQ(s->in_use()->retrieved, "2027-01-01");
}

TEST_F(TranslationModelTest, AnotherModelClearsTheRefusalAndAFailedCacheWriteIsOnlyLogged) {
  store::FailingFiles files;
  // The cache write starts by creating a new file, so this failure stops it before anything is on
  // the disk.
  files.fail_always(store::FileOp::CreateNew, std::make_error_code(std::errc::no_space_on_device));
  TranslationModelService s(cache(), {.shipped = kShipped, .files = &files});
  s.model_slot()->mark_rejected("models/shipped-live");
  log_.clear();

  // The model is taken all the same. What is lost is the copy for the next start.
  EXPECT_TRUE(s.adopt_download(docs::model("2027-01-01", "models/next-live")));
  // The write is tried before the model is announced, hence the order of the lines.
  EXPECT_EQ(log_.lines(),
            (std::vector{warn("model: downloaded file not cached (Io(SettingsUnavailable))"),
                         info("model: models/next-live of 2027-01-01 in use")}));
  EXPECT_EQ(s.model_slot()->current(), "models/next-live");
  // The refusal was about the previous model, so changing the name drops it.
  EXPECT_FALSE(take_mark(s));
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

}  // namespace
}  // namespace quorel::desktop
