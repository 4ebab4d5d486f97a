/*
 * Checks the readers of the model document and the language catalog, the texts and bytes of their
 * errors, and the cache files that hold both documents. Small builders make a valid document with
 * one part changed, and tables pair such documents with the error they must give. The embedded
 * documents go through the same readers as downloaded ones. The cache tests then store and load
 * through a scratch folder, with FailingFiles standing in where a disk call has to fail.
 */
#include "quorel/store/catalog_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorel/store/embedded_documents.hpp"
#include "quorel/store/failing_files.hpp"
#include "store_test_support.hpp"

namespace quorel::store {
namespace {

using core::CatalogError;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// `schema` is inserted without quotes, so a case can pass a number such as 1.0 or 4294967296; the
// other two arguments become JSON strings. The members "source" and "note" are there in every
// document built here, which shows that the reader accepts members it has no use for.
std::string model_doc(std::string_view retrieved = "2026-12-15",
                      std::string_view model = "models/abc", std::string_view schema = "1") {
  return fmt::format(
      R"({{"schema": {}, "source": "s", "retrieved": "{}", "note": [1], "model": "{}"}})", schema,
      retrieved, model);
}

// A valid document padded with blanks to exactly `size` bytes.
std::string padded(std::string doc, std::size_t size) {
  // The blanks go right after the opening brace, where JSON allows them, so the document keeps its
  // meaning. `size` must not be below the length of `doc`, or the unsigned subtraction wraps
  // round.
  doc.insert(1, size - doc.size(), ' ');
  return doc;
}

// ---- the model document
// ---------------------------------------------------------------------------

TEST(ModelFile, Table) {
  using E = ModelFileError;
  // No error means the document must be accepted. The date check looks at the ranges of month and
  // day but not at the length of the month: 2026-02-31 passes, 2026-13-01 does not. Size is judged
  // before content, so an oversized document with the date "x" is TooLarge. 4294967296 is one past
  // the largest 32-bit unsigned value and is Malformed, not an unsupported schema. "[2]" shows
  // that a document may be given by position and that its schema is judged before the missing
  // items. The longest name is 100 characters: "models/" is 7, so 93 letters pass and 94 fail.
  const std::pair<std::string, std::optional<E>> cases[] = {
      {model_doc(), std::nullopt},
      {model_doc() + "\n   ", std::nullopt},
      {model_doc("2026-02-31"), std::nullopt},
      {model_doc("2026-12-15", "models/a-1.5"), std::nullopt},
      {padded(model_doc(), kModelFileMaxBytes), std::nullopt},
      {padded(model_doc(), kModelFileMaxBytes + 1), E::TooLarge},
      {padded(model_doc("x"), kModelFileMaxBytes + 1), E::TooLarge},
      {model_doc("2026-12-15", "models/abc", "2"), E::UnsupportedSchema},
      {model_doc("2026-12-15", "models/abc", "4294967296"), E::Malformed},
      {model_doc("2026-12-15", "models/abc", "1.0"), E::Malformed},
      {R"({"retrieved": "2026-12-15", "model": "models/abc"})", E::Malformed},
      {R"({"schema": 1, "schema": 1, "retrieved": "2026-12-15", "model": "models/abc"})",
       E::Malformed},
      {R"({"schema": 1, "retrieved": "2026-12-15", "model": "models/abc", "model": "models/abd"})",
       E::Malformed},
      {R"({"schema": 1, "retrieved": "2026-12-15"})", E::Malformed},
      {R"({"schema": 1, "retrieved": 20261215, "model": "models/abc"})", E::Malformed},
      {model_doc() + " x", E::Malformed},
      {"[2]", E::UnsupportedSchema},
      {"[1]", E::Malformed},
      {R"([1, "2026-12-15", "models/abc"])", E::Malformed},
      {"", E::Malformed},
      {model_doc("2026-13-01"), E::InvalidDate},
      {model_doc("26-01-2026"), E::InvalidDate},
      {model_doc("2026-12-15", "models/"), E::InvalidName},
      {model_doc("2026-12-15", "models/ABC"), E::InvalidName},
      {model_doc("2026-12-15", "models/a_b"), E::InvalidName},
      {model_doc("2026-12-15", "Models/abc"), E::InvalidName},
      {model_doc("2026-12-15", "models/" + std::string(94, 'a')), E::InvalidName},
      {model_doc("2026-12-15", "models/" + std::string(93, 'a')), std::nullopt},
  };
  for (const auto& [bytes, error] : cases) {
    const auto read = read_model_file(bytes);
    if (error) {
      // The message is cut to 120 bytes because the padded cases are as long as the size limit.
      EXPECT_EQ(read.error(), *error) << bytes.substr(0, 120);
    } else {
      EXPECT_TRUE(read) << bytes.substr(0, 120);
    }
  }
  EXPECT_EQ(read_model_file(model_doc()).value(), (ModelFileV1{"2026-12-15", "models/abc"}));
}

TEST(ModelFile, TheShippedDocument) {
  // A shipped document that its own reader refuses fails here. The exact values are pinned too, so
  // changing the embedded document means changing this test.
  const auto shipped = read_model_file(embedded_model_document());
  ASSERT_TRUE(shipped) << error_text(shipped.error());
  EXPECT_EQ(*shipped, (ModelFileV1{"2026-12-15", "models/gemini-4-live-translate"}));
}

// ---- the language catalog -----------------------------------------------------------------------

std::string catalog_doc(std::string_view languages, std::string_view extra = "") {
  // `languages` lands inside the brackets, so callers bring their own quotes, and an empty string
  // gives an empty list. `extra` follows the closing bracket directly and must therefore start
  // with a comma.
  return fmt::format(R"({{"schema": 1, "retrieved": "2026-12-12", "languages": [{}]{}}})",
                     languages, extra);
}

// Builds n different codes by counting in base 26 behind a fixed "a": number 0 is "aaaa", 27 is
// "aabb" and 500 is "aatg". The codes repeat only after 17576, so a refusal at 501 is about the
// count and not about a duplicate.
std::string many_languages(std::size_t n) {
  std::string list;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) list += ", ";
    const auto letter = [](std::size_t k) { return static_cast<char>('a' + k % 26); };
    list += fmt::format("\"a{}{}{}\"", letter(i / 676), letter(i / 26), letter(i));
  }
  return list;
}

TEST(LanguageCatalogFile, Refusals) {
  using K = CatalogFileError::Kind;
  const auto invalid = [](CatalogError p) { return CatalogFileError{K::Invalid, p}; };
  // Codes are compared without regard to case, so "en" and "EN" are duplicates. An alias may not
  // be a listed language, and its target must be listed. A broken rule inside a well-formed
  // document is Invalid with its cause; a wrong JSON shape, a repeated "regions" or "languages"
  // key or a missing schema is Malformed and has no cause.
  const std::pair<std::string, CatalogFileError> cases[] = {
      {catalog_doc(R"("en", "EN")"), invalid(CatalogError::Duplicate)},
      {catalog_doc(""), invalid(CatalogError::Empty)},
      {catalog_doc(many_languages(501)), invalid(CatalogError::TooLarge)},
      {catalog_doc(R"("en", "no")", R"(, "aliases": {"en": "no"})"),
       invalid(CatalogError::Duplicate)},
      {catalog_doc(R"("en")", R"(, "aliases": {"nb": "no"})"),
       invalid(CatalogError::UnknownLanguage)},
      {catalog_doc(R"("en")", R"(, "regions": {"en": "Us"})"),
       invalid(CatalogError::MalformedRegion)},
      {catalog_doc(R"("en")", R"(, "regions": {"en": "USA"})"),
       invalid(CatalogError::MalformedRegion)},
      {catalog_doc(R"("en")", R"(, "regions": {"fr": "FR"})"),
       invalid(CatalogError::UnknownLanguage)},
      // An unlisted region comes first, so it is what the check reports.
      {catalog_doc(R"("en")", R"(, "regions": {"en": "us", "zz": "ZZ"})"),
       invalid(CatalogError::UnknownLanguage)},
      {catalog_doc(R"("en_US")"), invalid(CatalogError::MalformedCode)},
      {R"({"schema": 1, "retrieved": "2026-12", "languages": ["en"]})",
       invalid(CatalogError::MalformedDate)},
      {padded(catalog_doc(R"("en")"), kLanguagesFileMaxBytes + 1), {K::TooLarge}},
      {R"({"schema": 2, "retrieved": "2026-12-12", "languages": ["en"]})", {K::UnsupportedSchema}},
      {R"({"retrieved": "2026-12-12", "languages": ["en"]})", {K::Malformed}},
      {catalog_doc(R"("en", 5)"), {K::Malformed}},
      {catalog_doc(R"("en")", R"(, "aliases": {"nb": 5})"), {K::Malformed}},
      {catalog_doc(R"("en")", R"(, "regions": ["en", "US"])"), {K::Malformed}},
      {catalog_doc(R"("en")", R"(, "regions": {}, "regions": {})"), {K::Malformed}},
      {catalog_doc(R"("en")", R"(, "languages": ["en"])"), {K::Malformed}},
  };
  for (const auto& [bytes, error] : cases) {
    const auto read = read_languages_catalog(bytes);
    // Stops the test if the document was accepted, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(read) << bytes.substr(0, 160);
    EXPECT_EQ(error_text(read.error()), error_text(error)) << bytes.substr(0, 160);
  }
  // Both limits are inclusive: exactly the largest size and exactly 500 languages are still
  // accepted, one more of either is refused above.
  EXPECT_TRUE(read_languages_catalog(padded(catalog_doc(R"("en")"), kLanguagesFileMaxBytes)));
  EXPECT_TRUE(read_languages_catalog(catalog_doc(many_languages(500))));
}

TEST(LanguageCatalogFile, AliasesAndRegionsTakeTheListsSpellingAndOrder) {
  const auto read = read_languages_catalog(catalog_doc(
      R"("fr", "en", "no", "pt-BR")",
      R"(, "aliases": {"nb": "nn", "iw": "en", "nb": "NO"},)"
      R"( "regions": {"en": "GB", "PT-br": "BR", "fr": "FR", "en": "US"}, "extra": null)"));
  ASSERT_TRUE(read) << error_text(read.error());
  EXPECT_EQ(read->retrieved, "2026-12-12");
  EXPECT_EQ(read->languages, (std::vector<std::string>{"fr", "en", "no", "pt-BR"}));
  // The last "nb" wins, so its first target "nn", which is not in the list, does no harm. "NO"
  // takes the list's spelling "no", and "iw" comes before "nb" although the document has them the
  // other way round.
  EXPECT_EQ(read->aliases, (Pairs{{"iw", "en"}, {"nb", "no"}}));
  // Regions follow the order of the languages, not their own: "fr" comes first as it does in the
  // list. "PT-br" becomes "pt-BR", the later "US" replaces "GB" for "en", and "no" has no region
  // and gets no entry.
  EXPECT_EQ(read->regions, (Pairs{{"fr", "FR"}, {"en", "US"}, {"pt-BR", "BR"}}));

  const auto bare = read_languages_catalog(catalog_doc(R"("en")"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->aliases.empty() && bare->regions.empty());
}

TEST(LanguageCatalogFile, TheShippedDocument) {
  const auto shipped = read_languages_catalog(embedded_languages_document());
  ASSERT_TRUE(shipped) << error_text(shipped.error());
  EXPECT_EQ(shipped->retrieved, "2026-12-12");
  ASSERT_EQ(shipped->languages.size(), 78u);
  EXPECT_EQ(shipped->languages.front(), "af");
  EXPECT_EQ(shipped->languages.back(), "zu");
  EXPECT_EQ(shipped->aliases, (Pairs{{"nb", "no"}}));
  // Both sizes are asserted because the loop below indexes the two lists side by side; it shows
  // that each language has a region, in the same order.
  ASSERT_EQ(shipped->regions.size(), 78u);
  for (std::size_t i = 0; i < 78; ++i) EXPECT_EQ(shipped->regions[i].first, shipped->languages[i]);
  const Pairs some = {
      {"zh-Hant", "TW"}, {"pt-PT", "PT"}, {"en", "US"}, {"eu", "ES"}, {"fil", "PH"}};
  for (const auto& pair : some) {
    EXPECT_NE(std::find(shipped->regions.begin(), shipped->regions.end(), pair),
              shipped->regions.end())
        << pair.first;
  }
}

TEST(CatalogErrorTexts, ForLogLines) {
  using K = CatalogFileError::Kind;
  EXPECT_EQ(error_text(CatalogFileError{K::Invalid, CatalogError::Empty}), "Invalid(Empty)");
  EXPECT_EQ(error_text(CatalogFileError{K::UnsupportedSchema}), "UnsupportedSchema");
  // The texts nest: the outer Invalid is the cache's, the inner one is the catalog reader's, and
  // the cause stands innermost.
  EXPECT_EQ(error_text(CatalogCacheError{CatalogCacheError::Kind::Invalid,
                                         {K::Invalid, CatalogError::UnknownLanguage}}),
            "Invalid(Invalid(UnknownLanguage))");
  EXPECT_EQ(
      error_text(ModelCacheError{ModelCacheError::Kind::Invalid, ModelFileError::InvalidName}),
      "Invalid(InvalidName)");
  // A default-made cache error is the Io kind, with SettingsUnavailable as its code.
  EXPECT_EQ(error_text(ModelCacheError{}), "Io(SettingsUnavailable)");
  // One byte carries both levels: Invalid takes a number from its cause, here 6, and kinds without
  // a cause have their own, here 7 and 9. A renumbering shows up here.
  EXPECT_EQ((CatalogFileError{K::Invalid, CatalogError::MalformedRegion}.to_byte()), 6);
  EXPECT_EQ((CatalogFileError{K::TooLarge}.to_byte()), 7);
  EXPECT_EQ((CatalogFileError{K::UnsupportedSchema}.to_byte()), 9);
}

// ---- the cache files
// ------------------------------------------------------------------------------

class CatalogCache : public testing::ScratchFolder {};

TEST_F(CatalogCache, PathsInTheDataFolder) {
  EXPECT_EQ(model_file_path(dir_), dir_ / "model.json");
  EXPECT_EQ(languages_file_path(dir_), dir_ / "languages.json");
}

TEST_F(CatalogCache, StoringKeepsTheDownloadedBytesExactly) {
  const fs::path model = model_file_path(dir_);
  // Old contents are put in place first, to show that a refused document leaves the cached file
  // untouched.
  write_bytes(model, "previous");
  const auto refused = store_model_file(model, model_doc("2026-12-15", "models/BAD"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (ModelCacheError{ModelCacheError::Kind::Invalid, ModelFileError::InvalidName}));
  EXPECT_EQ(read_bytes(model), "previous");

  // The line breaks and blanks around the document would be lost if the store wrote its parsed
  // form instead of the bytes it was given.
  const std::string downloaded = fmt::format("\n{}  \n", model_doc("2026-12-20"));
  EXPECT_EQ(store_model_file(model, downloaded).value(), (ModelFileV1{"2026-12-20", "models/abc"}));
  EXPECT_EQ(read_bytes(model), downloaded);
  EXPECT_EQ(load_cached_model_file(model), (ModelFileV1{"2026-12-20", "models/abc"}));

  const fs::path languages = languages_file_path(dir_);
  const std::string catalog = catalog_doc(R"("en",   "fr")");
  EXPECT_TRUE(store_languages_file(languages, catalog));
  EXPECT_EQ(read_bytes(languages), catalog);
  EXPECT_EQ(load_cached_languages(languages).value().languages,
            (std::vector<std::string>{"en", "fr"}));
  EXPECT_FALSE(store_languages_file(languages, catalog_doc("")));
  EXPECT_EQ(read_bytes(languages), catalog);
}

TEST_F(CatalogCache, AFailedWriteIsIo) {
  FailingFiles files;
  // The rename is the step that puts the finished file under its final name, so by then a
  // temporary file has been written.
  files.fail(FileOp::RenameReplace, std::make_error_code(std::errc::permission_denied));
  const auto stored =
      store_languages_file(languages_file_path(dir_), catalog_doc(R"("en")"), files);
  ASSERT_FALSE(stored);
  EXPECT_EQ(error_text(stored.error()), "Io(SettingsUnavailable)");
  // An empty folder shows that the temporary file was removed after the failure.
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(CatalogCache, UnusableCachesGiveNothingAndStay) {
  const fs::path model = model_file_path(dir_);
  const fs::path languages = languages_file_path(dir_);
  // Neither file exists yet: a missing cache gives nothing, just like an unusable one.
  EXPECT_FALSE(load_cached_model_file(model));
  EXPECT_FALSE(load_cached_languages(languages));

  write_bytes(model, padded(model_doc(), kModelFileMaxBytes + 1));
  write_bytes(languages, catalog_doc(""));
  EXPECT_FALSE(load_cached_model_file(model));
  EXPECT_FALSE(load_cached_languages(languages));
  // Loading refuses both files but does not delete them.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"languages.json", "model.json"}));

  // The same file first loads at exactly the size limit, so the failure that follows can only come
  // from the read error.
  write_bytes(model, padded(model_doc(), kModelFileMaxBytes));
  EXPECT_TRUE(load_cached_model_file(model));
  FailingFiles files;
  files.fail(FileOp::Read, std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(load_cached_model_file(model, files));
}

}  // namespace
}  // namespace quorel::store
