// The language catalog (languages.json), as downloaded, cached and read back.

#include "catalog_check.hpp"

// The checks themselves are in check_catalog. It gets the input as text, the size limit, and the
// reading, storing, cached loading and comparing of this catalog as four functions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace store = quorel::store;
  using quorel::core::LanguageCatalog;
  quorel::fuzz::check_catalog(
      quorel::fuzz::as_text(data, size), store::kLanguagesFileMaxBytes,
      [](std::string_view b) { return store::read_languages_catalog(b); },
      [](const store::Path& p, std::string_view b, store::Files& f) {
        return store::store_languages_file(p, b, f);
      },
      [](const store::Path& p, store::Files& f) { return store::load_cached_languages(p, f); },
      [](const LanguageCatalog& a, const LanguageCatalog& b) {
        // A member added to the catalog goes here too, or its differences go unseen.
        return a.retrieved == b.retrieved && a.languages == b.languages &&
               a.aliases == b.aliases && a.regions == b.regions;
      });
  return 0;
}
