/*
 * Replaces the language catalog in use with a downloaded one and renders the catalog as JSON for
 * the pages. The download thread fetches a body, adopt_download parses, compares and caches it,
 * and the thread then emits what was adopted to the windows. The mutex guards the catalog pointer
 * and its origin as a pair. The catalog behind the pointer is const, so readers copy the pointer
 * under the lock and go on using it after a swap.
 */
#include <utility>

#include "quorel/base/log.hpp"
#include "quorel/desktop/language_catalog.hpp"
#include "quorel/desktop/remote_catalogs.hpp"
#include "quorel/gemini/catalog_download.hpp"

namespace quorel::desktop {

namespace {
constexpr std::string_view kServiceTarget = "quorel_desktop::language_catalog::service";
constexpr std::string_view kAppTarget = "quorel_desktop::app";

std::string_view origin_name(CatalogOrigin origin) {
  switch (origin) {
    case CatalogOrigin::Embedded:
      return "embedded";
    case CatalogOrigin::Cache:
      return "cache";
    // Download lands here, as would a value outside the enum.
    default:
      return "download";
  }
}
}  // namespace

CatalogView catalog_view(const core::LanguageCatalog& catalog, CatalogOrigin origin) {
  CatalogView view;
  view.retrieved = catalog.retrieved;
  view.languages = catalog.languages;
  view.aliases.insert(catalog.aliases.begin(), catalog.aliases.end());
  view.regions.insert(catalog.regions.begin(), catalog.regions.end());
  view.origin = origin;
  return view;
}

base::json::OrderedJson catalog_state_value(const CatalogView& view) {
  using base::json::OrderedJson;
  // Members appear in the text in the order they are first assigned below, so moving a line
  // changes the output.
  OrderedJson out = OrderedJson::object();
  out["retrieved"] = view.retrieved;
  out["origin"] = origin_name(view.origin);
  // Assigned before the loop so that an empty list still gives an empty array.
  out["languages"] = OrderedJson::array();
  for (const auto& code : view.languages) out["languages"].push_back(code);
  // std::map keeps its keys in byte order, which the ordered object keeps as inserted.
  out["aliases"] = OrderedJson::object();
  for (const auto& [alias, code] : view.aliases) out["aliases"][alias] = code;
  out["regions"] = OrderedJson::object();
  for (const auto& [code, country] : view.regions) out["regions"][code] = country;
  return out;
}

std::string catalog_state_json(const CatalogView& view) {
  return base::json::to_compact_text(catalog_state_value(view));
}

// Gives the adopted catalog, or null when the body is refused or older. Parsing comes before the
// lock, so a bad body never holds up a reader.
SharedCatalog LanguageCatalogService::adopt_download(std::string_view body) {
  auto parsed = store::read_languages_catalog(body);
  if (!parsed) {
    base::log::warn(kServiceTarget, "languages: downloaded catalog refused ({})",
                    store::error_text(parsed.error()));
    return nullptr;
  }
  // Held from the comparison to the swap, the cache write included, so a reader sees either the
  // old catalog or the new one, each with its own origin.
  std::lock_guard lock(mutex_);
  // Only a strictly later date in use turns the download away. An equal date is adopted again,
  // which rewrites the cache and sets the origin to Download.
  if (catalog_ && catalog_->retrieved.compare(parsed->retrieved) > 0) {
    base::log::info(kServiceTarget, "languages: downloaded catalog older than the one in use");
    return nullptr;
  }
  // A failed write is only logged: the new catalog still serves this run, but the next start
  // cannot count on finding it in the cache.
  if (auto cached = store::store_languages_file(cache_path_, body, *files_); !cached) {
    base::log::warn(kServiceTarget, "languages: downloaded catalog not cached ({})",
                    store::error_text(cached.error()));
  }
  // `parsed` is moved from here, so the log line below reads the new catalog instead.
  catalog_ = std::make_shared<const core::LanguageCatalog>(std::move(*parsed));
  origin_ = CatalogOrigin::Download;
  base::log::info(kServiceTarget, "languages: catalog of {} in use ({} languages)",
                  catalog_->retrieved, catalog_->languages.size());
  return catalog_;
}

std::pair<SharedCatalog, CatalogOrigin> LanguageCatalogService::in_use() const {
  std::lock_guard lock(mutex_);
  return {catalog_, origin_};
}

std::optional<CatalogView> language_catalog_body(const LanguageCatalogService& service) {
  const auto [catalog, origin] = service.in_use();
  if (!catalog) return std::nullopt;
  return catalog_view(*catalog, origin);
}

void languages_download_thread(const EmitToAllWindows& emit, LanguageCatalogService& service,
                               const LanguagesDownload& download) {
  const gemini::CatalogRequest request{
      remote_catalog_url(download.host, kLanguagesPath), kLanguagesLabel,
      gemini::build_http_agent(kCatalogDownloadTimeout, download.agent)};
  auto body = gemini::download_catalog(request);
  if (!body) return;  // logged by the download
  const auto adopted = service.adopt_download(*body);
  // Nothing changed, so the pages get no event.
  if (!adopted) return;
  const std::string payload = catalog_state_json(catalog_view(*adopted, CatalogOrigin::Download));
  if (!emit || !emit(kLanguagesEvent, payload)) {
    base::log::debug(kAppTarget, "language catalog not delivered");
  }
}

std::expected<void, base::SpawnError> spawn_languages_thread(
    EmitToAllWindows emit, std::shared_ptr<LanguageCatalogService> service,
    LanguagesDownload download) {
  // The thread owns everything it uses. Its shared pointer keeps the service alive even when the
  // caller lets go first, which matters because the thread is detached.
  auto thread = base::spawn(
      std::string(kLanguagesThreadName), 0,
      [emit = std::move(emit), service = std::move(service), download = std::move(download)] {
        languages_download_thread(emit, *service, download);
      });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

}  // namespace quorel::desktop
