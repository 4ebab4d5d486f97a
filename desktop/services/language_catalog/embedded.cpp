// The catalog chosen at start: the shipped copy or the cached one, whichever is newer, a tie
// going to the cache.

#include "quorel/base/log.hpp"
#include "quorel/desktop/language_catalog.hpp"
#include "quorel/desktop/remote_catalogs.hpp"

namespace quorel::desktop {

namespace {
constexpr std::string_view kEmbeddedTarget = "quorel_desktop::language_catalog::embedded";
}  // namespace

LanguageCatalogService::LanguageCatalogService(store::Path cache_path)
    : LanguageCatalogService(std::move(cache_path), Options{}) {}

LanguageCatalogService::LanguageCatalogService(store::Path cache_path, Options options)
    : cache_path_(std::move(cache_path)), files_(options.files) {
  // Stays empty when the shipped text is refused. That is logged as an error but does not end the
  // start, since a cached copy can still serve.
  std::optional<core::LanguageCatalog> shipped;
  if (auto read = store::read_languages_catalog(options.shipped)) {
    shipped = std::move(*read);
  } else {
    base::log::error(kEmbeddedTarget, "languages: shipped catalog refused ({})",
                     store::error_text(read.error()));
  }
  auto cached = store::load_cached_languages(cache_path_, *files_);

  switch (start_copy(shipped, cached)) {
    case StartCopy::Cached:
      // start_copy must answer Cached only when `cached` holds a value, and Shipped only when
      // `shipped` does: both are dereferenced here with no further test.
      catalog_ = std::make_shared<const core::LanguageCatalog>(std::move(*cached));
      origin_ = CatalogOrigin::Cache;
      break;
    case StartCopy::Shipped:
      catalog_ = std::make_shared<const core::LanguageCatalog>(std::move(*shipped));
      origin_ = CatalogOrigin::Embedded;
      break;
    // catalog_ stays null, so language_catalog_body answers nullopt until adopt_download takes a
    // first catalog, which then has no date to beat.
    case StartCopy::None:
      break;
  }
}

}  // namespace quorel::desktop
